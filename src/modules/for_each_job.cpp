/*
 * Runs numbered jobs, either one after another on the calling thread or on threads that each take
 * the next number from a counter guarded by a mutex. A failure stops further jobs from being
 * taken; the failure of the lowest-numbered job is rethrown after every thread has been joined.
 * Workers update the progress line under a second mutex, and only when the count grows.
 * for_each_stage_job wraps the loop with log lines and a final count.
 */
#include "modules/for_each_job.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

job_progress::job_progress(std::string prefix_, std::string worker_prefix_, int64_t total_)
	: prefix(std::move(prefix_)), worker_prefix(std::move(worker_prefix_)), total(total_) {}

void job_progress::show(const std::string& line_prefix, int64_t count) {
	// The count is capped at the total, so with total 50, count 53 is shown as 50/50.
	line.show(line_prefix + sutils::long2str(std::min(count, total)) + "/" + sutils::long2str(total) + "]");
}

void for_each_job(int n, int threads, const std::function<void(int)>& fn, job_progress* progress, bool own_streams) {
	if (threads < 2) {
		// On the serial path an exception leaves straight from fn, and no later job runs.
		for (int k = 0; k < n; k++) {
			fn(k);
			if (progress) progress->show(progress->prefix, progress->first + k + 1);
		}
		return;
	}

	// Taken whatever the number of jobs, so that the draws after the loop
	// depend only on the thread count asked for.
	const uint64_t seed = own_streams ? putils::drawSeed() : 0;
	std::mutex mutex_jobs;    // next, stopped and the failure record
	std::mutex mutex_output;  // the progress line
	int next = 0;
	bool stopped = false;
	int failed_job = INT_MAX;
	std::exception_ptr failure;
	std::atomic<int64_t> ended{progress ? progress->first : 0};
	// Keeps only the lowest failing job number; a thread-creation failure is recorded as -1, so it
	// outranks any job's failure. Setting stopped prevents any further job from being taken.
	auto record = [&](int job, std::exception_ptr e) {
		std::lock_guard<std::mutex> lock(mutex_jobs);
		if (job < failed_job) {
			failed_job = job;
			failure = std::move(e);
		}
		stopped = true;
	};
	auto work = [&] {
		// One stream per thread, re-derived for each job from the seed and k, so a job's draws
		// depend only on its number.
		putils::stream own{1};
		while (true) {
			int k;
			{
				std::lock_guard<std::mutex> lock(mutex_jobs);
				if (stopped || next >= n) return;
				k = next++;
			}
			try {
				if (own_streams) {
					own.derive(seed, static_cast<uint64_t>(k));
					putils::stream_scope scope(own);
					fn(k);
				} else fn(k);
			} catch (...) {
				record(k, std::current_exception());
			}
			if (progress) {
				// Failed jobs are counted too. A worker whose count is not above shown writes
				// nothing, so the line never goes backwards when workers finish out of order.
				const int64_t done = ++ended;
				std::lock_guard<std::mutex> lock(mutex_output);
				if (done > progress->shown) {
					progress->shown = done;
					progress->show(progress->worker_prefix, done);
				}
			}
		}
	};

	// No more threads than jobs: the others would end at once.
	const int T = std::min(threads, std::max(n, 1));
	std::vector<std::thread> workers;
	workers.reserve(static_cast<size_t>(T));
	for (int t = 0; t < T; t++) {
		try {
			workers.emplace_back(work);
		} catch (const std::system_error& e) {
			// Stop the threads already started before reporting.
			record(-1, std::make_exception_ptr(myException("Cannot create worker thread " + sutils::int2str(t + 1) + " of " +
			                                               sutils::int2str(T) + " (" + e.what() + ")")));
			// The threads already started see stopped, end after their current job, and are joined
			// below.
			break;
		}
	}
	for (std::thread& t : workers) t.join();
	// Rethrown only after every join, so no thread is still touching shared state.
	if (failure) std::rethrow_exception(failure);
}

void for_each_stage_job(int n, int threads, const stage_text& text, const std::function<void(int)>& fn) {
	LOG.println("");
	LOG.printlnL(text.title);
	job_progress progress(text.prefix, text.worker_prefix, n);
	for_each_job(n, threads, fn, &progress);
	// The final line always shows n of n, even after a worker's last update.
	progress.show(progress.prefix, n);
	LOG.println("");
}
