/*
 * Runs a stage's jobs in order on the calling thread or on worker threads that are started and
 * joined inside one runJobs call. Workers take job numbers under mutex_workers, count finished
 * jobs in an atomic and write progress under mutex_output. The first failure is kept by record and
 * raised through fatal on the calling thread once every thread is joined.
 */
#include "modules/stage_workers.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

stage_workers::stage_workers(int n_workers_, std::string title_, std::string driver_prefix_, std::string worker_prefix_,
                             bool verbose_)
	: i_workers(0), n_workers(n_workers_), title(std::move(title_)), driver_prefix(std::move(driver_prefix_)),
	  worker_prefix(std::move(worker_prefix_)), verbose(verbose_) {
	if (n_workers > 1) id_workers.resize(static_cast<size_t>(n_workers));
}

stage_workers::~stage_workers() {
	// Every worker was joined by the run that created it.
	i_workers = 0;
	id_workers.clear();
}

void stage_workers::fatal(const std::string& text) { LOG.error(text); }

// shown holds the last count written, so work skips a count of 5 that arrives after 6.
void stage_workers::progress(const std::string& prefix, int count) {
	shown = count;
	line.show(prefix + sutils::int2str(count) + "/" + sutils::int2str(n_jobs) + "]");
}

void stage_workers::record(const std::string& text) {
	std::lock_guard<std::mutex> lock(mutex_workers);
	// Only the first failure's text is kept; setting stopped makes every worker return at its next
	// take.
	if (!stopped) failure = text;
	stopped = true;
}

void stage_workers::work() {
	while (true) {
		int j;
		{
			std::lock_guard<std::mutex> lock(mutex_workers);
			if (stopped || i_workers >= n_jobs) return;
			j = i_workers++;
		}
		try {
			// Each job draws from a stream of its own, made from the run's
			// seed and the job's number: the draws do not depend on which
			// thread takes the job or when.
			thread_local putils::stream own{1};
			own.derive(run_seed, static_cast<uint64_t>(j));
			putils::stream_scope scope(own);
			job(j);
		} catch (...) {
			record(failureText());
		}
		// Failed jobs are counted as finished too.
		const int done = ++finished;
		if (verbose) {
			std::lock_guard<std::mutex> lock(mutex_output);
			if (done > shown) progress(worker_prefix, done);
		}
	}
}

void stage_workers::runJobs(int N, void* (*body)(void*), void* self) {
	if (verbose) {
		LOG.println("");
		LOG.printlnL(title);
	}
	// Reset for each run because one stage object runs again: a leftover i_workers at n_jobs would
	// make every worker return at once.
	i_workers = 0;
	n_jobs = N;
	finished = 0;
	shown = 0;
	line.reset();
	stopped = false;
	failure.clear();

	if (n_workers < 2) {
		for (int k = 0; k < N; k++) {
			direct([&] { job(k); });
			if (verbose) progress(driver_prefix, k + 1);
		}
	} else {
		run_seed = putils::drawSeed();
		id_workers.resize(static_cast<size_t>(n_workers));
		for (int t = 0; t < n_workers; t++) {
			try {
				id_workers[t] = std::thread(body, self);
			} catch (const std::system_error& e) {
				// Stop the workers already started before reporting.
				record("Cannot create worker thread " + sutils::int2str(t + 1) + " of " + sutils::int2str(n_workers)
					+ " (" + e.what() + ")");
				// Handles not reached stay unjoinable, and stopped makes the workers already
				// started finish their current job and return.
				break;
			}
		}
		for (std::thread& t : id_workers)
			if (t.joinable()) t.join();
		if (stopped) fatal(failure);
	}

	if (verbose) {
		// Reached only when no job failed, since fatal does not return, so the final line shows
		// N/N.
		progress(driver_prefix, N);
		LOG.println("");
	}
}
