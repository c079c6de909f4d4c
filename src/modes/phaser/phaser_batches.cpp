// One phasing iteration over all individuals, in batches of `batch_size`
// individuals (a few per thread, batchFor) phased at once on the threads of
// a batch_pool that lives for the iteration: the main thread fills the
// slots, the pool runs them (the main thread among its threads) and
// returns once every slot has ended; then the main thread prints the
// progress and starts the next batch. The
// pool is kept for the next iteration when that one would make the same.
// With the window model, threads done with their own slots run windows of
// the individuals still running (sharedExpectation): a window's values
// depend only on its inputs, so the results are those of running the
// windows one after the other.
//
// With more than one slot per batch, each slot draws its random numbers
// from a stream of its own, split off the shared generator by the main
// thread before the batch starts: the workers never wait for one another's
// draws, and a run is reproducible from --seed for a given --thread. The
// windows of an individual draw from streams of their own, derived from
// seeds its slot's thread draws before they start, so that any thread can
// choose a window's states.

#include "modes/phaser/phaser.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <numeric>
#include <string>
#include <utility>

#include "modules/progress_line.h"
#include "utils/autils.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

namespace {

// The progress of an iteration is shown at most every 50 ms, and after its
// last batch: a line for every batch kept the other threads waiting.
class batch_progress {
public:
	explicit batch_progress(std::string title_, int total_) : title(std::move(title_)), total(total_) {}
	template <class Extra>
	void show(int done, Extra extra) {
		const auto now = std::chrono::steady_clock::now();
		if (done < total && now - last < std::chrono::milliseconds(50)) return;
		last = now;
		line.show("\r" + title + " [" + sutils::int2str(done) + "/" + sutils::int2str(total) + "]" + extra());
	}

private:
	const std::string title;
	const int total;
	progress_line line;
	std::chrono::steady_clock::time_point last{};
};

}  // namespace

void phaser::fillJobs(int first) {
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.assign(static_cast<size_t>(batch_size), -1);
	for (int k = 0; k < batch_size && first + k < N; k++) job_workers[k] = orderG[first + k];
}

void phaser::startWorkers(bool graph) {
	batch_graph = graph;
	// The main thread is one of the threads, fewer than poolThreads() when
	// other programs keep the cores busy (looked at for each iteration).
	const int slots_of_batch = batchSlots();
	const int threads = batch_pool::threadsFor(poolThreads());
	// The threads of the last iteration go on when they would be made the
	// same (making and joining them costs milliseconds an iteration).
	if (pool && pool->threads() == threads && pool->slots() == slots_of_batch && pool->sharesWindows() == !graph) return;
	pool.reset();
	try {
		pool = std::make_unique<batch_pool>(threads, slots_of_batch, !graph, [this](int slot) { runSlot(slot); });
	} catch (const myException& e) {
		throw myException(std::string(e.what()) + ": use fewer threads with --thread");
	}
}

void phaser::stopWorkers() { pool.reset(); }

void phaser::runSlot(int slot) {
	const int ind = job_workers[slot];
	if (ind < 0) return;
	const auto started = std::chrono::steady_clock::now();
	try {
		if (batch_size > 1) {
			putils::stream_scope own(slots[slot].rng);
			if (batch_graph) phaseGraph(slot);
			else phaseSegment(slot);
		} else if (batch_graph) phaseGraph(slot);
		else phaseSegment(slot);
	} catch (const myException&) {
		throw;
	} catch (const std::exception& e) {
		// The text the run ends with is the failure's own.
		throw myException(e.what());
	}
	unit_seconds[static_cast<size_t>(ind)] = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
}

void phaser::runBatch() {
	if (batch_size > 1)
		for (size_t k = 0; k < job_workers.size(); k++)
			if (job_workers[k] >= 0) slots[k].rng.split();
	// The slots are taken longest first, as long as each individual took
	// at its last update: the last to start are short and the batch's tail
	// is short too. Which thread runs a slot changes no result.
	const int n = static_cast<int>(std::min(job_workers.size(), slots.size()));
	if (unit_seconds.size() != GH.vecG.size()) unit_seconds.assign(GH.vecG.size(), 0.0f);
	slot_order.resize(static_cast<size_t>(n));
	std::iota(slot_order.begin(), slot_order.end(), 0);
	auto seconds = [&](int k) { return job_workers[k] < 0 ? -1.0f : unit_seconds[static_cast<size_t>(job_workers[k])]; };
	std::stable_sort(slot_order.begin(), slot_order.end(), [&](int a, int b) { return seconds(a) > seconds(b); });
	pool->run(n, slot_order.data());
}

phaser::shared_expectation::shared_expectation(phaser& mode, int slot, const genotype_graph& G, const window_seeds& seeds_)
	: pool(*mode.pool),
	  own_slot(slot),
	  seeds(seeds_),
	  owner(mode.ownWorkspace()),
	  model(mode.GH.vecH, mode.slots[slot].conditional_index, mode.slots[slot].segment_first, mode.slots[slot].segment_last,
	        mode.slots[slot].snp_first, mode.slots[slot].snp_last, owner.segment_ws),
	  fork([&mode](const haplotype_segment::pass& forward, const haplotype_segment::pass& backward) {
		  // A thread that takes the backward pass walks its sites in its own
		  // helper_ws, free whenever the thread is looking for work.
		  mode.pool->forkJoin([&](int) { forward(nullptr); },
		                      [&](int helper) { backward(helper < 0 ? nullptr : &mode.workspace[helper].helper_ws); });
	  }),
	  job([&mode, &G, this, slot](int w, int helper) {
		  // The owner chooses the states in its slot's flags and runs the
		  // passes in its own workspace, a helper in the scratch of its
		  // thread (never segment_ws, whose prepared tables the helpers of
		  // this slot copy).
		  mode.chooseStates(slot, w, seeds, helper < 0 ? mode.slots[slot].flags : mode.workspace[helper].helper_flags);
		  model.window(w, &G, mode.model_parameters, owner.tables[0],
		               helper < 0 ? model.workspace() : mode.workspace[helper].helper_ws, &fork);
	  }) {
	model.begin(&G, mode.model_parameters, owner.tables[0]);
}

void phaser::shared_expectation::finish() { pool.shareWindows(own_slot, model.windows(), job); }

void phaser::phaseSegment(const std::string& title) {
	LOG.println("");
	LOG.printL(title);
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.clear();
	startWorkers(false);
	batch_progress line(title, N);
	// The selections read the column copy of the haplotypes: made for the
	// iteration, kept in step after every batch, dropped at the end.
	GH.refreshColumns();
	// The copy's and the groupings' refresh after each batch: on the
	// pool's threads, which would otherwise wait for the next batch.
	const job_runner between = [this](int n, const std::function<void(int)>& job) { pool->forEach(n, job); };
	std::vector<int> written;
	for (int first = 0; first < N;) {
		fillJobs(first);
		batch_mask = settings.no_mcmc ? GH.referenceH : GH.founderH;
		GH.subsetHaplotypes_thread(batch_mask, job_workers);
		runBatch();
		written.clear();
		for (int ind : job_workers)
			if (ind >= 0) written.insert(written.end(), GH.indexH[ind].begin(), GH.indexH[ind].end());
		GH.refreshColumns(written, between);
		first = std::min(first + batch_size, N);
		line.show(first, [] { return std::string(); });
	}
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
	batch_progress line(title, N);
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
		line.show(first, [&] {
			const int blocks = hap_graph->nBlocks();
			const double per_block = blocks > 0 ? static_cast<double>(hap_graph->nb_snp) / blocks : 0.0;
			return " (Hg:b=" + sutils::int2str(blocks) + "/s=" + sutils::double2str(per_block, 1) + ")";
		});
	}
	hap_graph.reset();
	LOG.println("");
}
