// One phasing iteration over all individuals, in batches of `batch_size`
// individuals phased at once. The worker threads live for one iteration:
// for each batch the main thread publishes the slots, every thread (the
// main one included) runs its own slots (thread w takes slots w, w + P,
// ... of the P threads, so a slot's buffers stay in one core's caches),
// and the main thread waits until every slot has ended before it prints
// the progress and starts the next batch.
//
// With more than one slot per batch, each slot draws its random numbers
// from a stream of its own, split off the shared generator by the main
// thread before the batch starts: the workers never wait for one another's
// draws, and a run is reproducible from --seed for a given --thread.

#include "modes/phaser/phaser.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <system_error>
#include <thread>

#include "utils/autils.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

void phaser::fillJobs(int first) {
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.assign(static_cast<size_t>(batch_size), -1);
	for (int k = 0; k < batch_size && first + k < N; k++) job_workers[k] = orderG[first + k];
}

void phaser::startWorkers(bool graph) {
	batch_graph = graph;
	batch_stop = false;
	worker_error.clear();
	i_workers = 0;
	batch_slots = 0;
	batch_finished = 0;
	id_workers.clear();
	// The main thread is one of the batch_size workers.
	const int helpers = std::min(batch_size, static_cast<int>(GH.vecG.size())) - 1;
	batch_threads = helpers + 1;
	for (int k = 0; k < helpers; k++) {
		try {
			id_workers.emplace_back(&phaser::workerLoop, this, k + 1);
		} catch (const std::system_error& e) {
			stopWorkers();
			LOG.error("Impossible to create worker thread " + sutils::int2str(k + 1) + " of " + sutils::int2str(batch_size) + " (" + e.what() +
			          "): use fewer threads with --thread");
		}
	}
}

void phaser::stopWorkers() {
	{
		std::lock_guard<std::mutex> lock(mutex_workers);
		batch_stop = true;
	}
	batch_start.notify_all();
	for (std::thread& t : id_workers)
		if (t.joinable()) t.join();
	id_workers.clear();
}

namespace {

// Bounded busy wait: true as soon as ready() holds, false after about a
// tenth of a millisecond.
template <class Ready>
bool spinFor(Ready ready) {
	for (int k = 0; k < 4096; k++) {
		if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#endif
	}
	return false;
}

}

void phaser::workerLoop(int worker) {
	uint64_t seen = 0;
	for (;;) {
		uint64_t generation;
		spinFor([&] { return batch_stop.load(std::memory_order_acquire) || batch_generation.load(std::memory_order_acquire) != seen; });
		{
			std::unique_lock<std::mutex> lock(mutex_workers);
			batch_start.wait(lock, [&] { return batch_stop || batch_generation != seen; });
			if (batch_stop) return;
			generation = seen = batch_generation;
		}
		takeSlots(generation, worker);
	}
}

void phaser::takeSlots(uint64_t generation, int worker) {
	int slotsOfBatch;
	{
		std::lock_guard<std::mutex> lock(mutex_workers);
		if (generation != batch_generation) return;
		slotsOfBatch = batch_slots;
	}
	for (int k = worker; k < slotsOfBatch; k += batch_threads) {
		{
			std::lock_guard<std::mutex> lock(mutex_workers);
			i_workers++;
		}
		runSlot(k);
		{
			std::lock_guard<std::mutex> lock(mutex_workers);
			if (++batch_finished == batch_slots) batch_done.notify_one();
		}
	}
	// Then the windows of the individuals still running.
	if (batch_graph || batch_threads < 2) return;
	// (The counter starts again with the next batch: watch the generation
	// too, or a late thread would wait here for a batch it holds up.)
	for (int rounds = 0; batch_generation.load(std::memory_order_acquire) == generation &&
	                     batch_finished.load(std::memory_order_acquire) < slotsOfBatch;)
		if (!helpOthers(worker)) idleRound(rounds);
}

void phaser::runSlot(int slot) {
	if (job_workers[slot] < 0) return;
	try {
		if (batch_size > 1) {
			putils::stream_scope own(slots[slot].rng);
			if (batch_graph) phaseGraph(slot);
			else phaseSegment(slot);
		} else if (batch_graph) phaseGraph(slot);
		else phaseSegment(slot);
	} catch (const std::exception& e) {
		// Kept for the main thread, which reports it once the batch has ended.
		std::lock_guard<std::mutex> lock(mutex_workers);
		if (worker_error.empty()) worker_error = e.what();
	}
}

void phaser::failBatch() {
	const std::string message = worker_error;
	stopWorkers();
	LOG.error(message);
}

void phaser::runBatch() {
	if (batch_size > 1)
		for (size_t k = 0; k < job_workers.size(); k++)
			if (job_workers[k] >= 0) slots[k].rng.split();
	uint64_t generation;
	{
		std::lock_guard<std::mutex> lock(mutex_workers);
		i_workers = 0;
		batch_finished = 0;
		batch_slots = static_cast<int>(job_workers.size());
		generation = ++batch_generation;
	}
	if (!id_workers.empty()) batch_start.notify_all();
	takeSlots(generation, 0);
	const int slots_of_batch = batch_slots;
	if (!spinFor([&] { return batch_finished.load(std::memory_order_acquire) == slots_of_batch; })) {
		std::unique_lock<std::mutex> lock(mutex_workers);
		batch_done.wait(lock, [&] { return batch_finished == batch_slots; });
	}
	if (!worker_error.empty()) failBatch();
}

void phaser::phaseSegment(const std::string& title) {
	LOG.println("");
	LOG.printL(title);
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.clear();
	startWorkers(false);
	// The selections read the column copy of the haplotypes: made for the
	// iteration, kept in step after every batch, dropped at the end.
	GH.refreshColumns();
	std::vector<int> written;
	for (int first = 0; first < N;) {
		fillJobs(first);
		batch_mask = settings.no_mcmc ? GH.referenceH : GH.founderH;
		GH.subsetHaplotypes_thread(batch_mask, job_workers);
		runBatch();
		written.clear();
		for (int ind : job_workers)
			if (ind >= 0) written.insert(written.end(), GH.indexH[ind].begin(), GH.indexH[ind].end());
		GH.refreshColumns(written);
		first = std::min(first + batch_size, N);
		LOG.printC("\r" + title + " [" + sutils::int2str(first) + "/" + sutils::int2str(N) + "]");
	}
	stopWorkers();
	GH.dropColumns();
	LOG.println("");
}

void phaser::phaseGraph(const std::string& title) {
	LOG.println("");
	LOG.printL(title);
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.clear();
	batch_mask = settings.no_mcmc ? GH.referenceH : GH.founderH;
	std::vector<int> conditioning;
	autils::findUniqueSet(batch_mask, conditioning);
	hap_graph = std::make_unique<haplotype_graph>(GH.vecH, conditioning, settings.states);
	startWorkers(true);
	std::vector<int> removed;
	for (int first = 0; first < N;) {
		fillJobs(first);
		removed.clear();
		for (int ind : job_workers) {
			if (ind < 0) continue;
			for (int relative : GH.familyG[ind])
				for (int h : GH.indexH[relative])
					if (batch_mask[h]) removed.push_back(h);
		}
		std::sort(removed.begin(), removed.end());
		removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
		for (int h : removed) hap_graph->rem(GH.vecH[h]);
		runBatch();
		for (int h : removed) hap_graph->add(GH.vecH[h]);
		first = std::min(first + batch_size, N);
		const int blocks = hap_graph->nBlocks();
		const double per_block = blocks > 0 ? static_cast<double>(hap_graph->nb_snp) / blocks : 0.0;
		LOG.printC("\r" + title + " [" + sutils::int2str(first) + "/" + sutils::int2str(N) + "] (Hg:b=" + sutils::int2str(blocks) +
		           "/s=" + sutils::double2str(per_block, 1) + ")");
	}
	stopWorkers();
	hap_graph.reset();
	LOG.println("");
}
