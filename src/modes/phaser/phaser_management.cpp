// The phasing mode's object, its two MCMC schedules (shared by the modes
// derived from it), the visiting order of the individuals and the
// per-thread workspace.

#include "modes/phaser/phaser.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "modules/graph_stages.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

// batch_size starts at 1, so runSlot phases without a slot stream until read_files_and_initialise
// sets the batch size from safeBatchSize.
phaser::phaser()
	: burn_in(false), ibd_selection(true), sum_fraction(0.0), batch_size(1) {}

// The pool is dropped while the members that its slot jobs reach through this phaser still exist.
phaser::~phaser() { stopWorkers(); }

void phaser::algorithm() {
	if (settings.no_mcmc) phaseNoMcmc();
	else phaseMcmc();
}

// This is a hook with no work in this class. phaseMcmc and phaseNoMcmc call it before the first
// iteration and again after each pruning of the graphs.
void phaser::refreshGraphs() {}

void phaser::iterate(const std::string& title) {
	if (settings.graph_model) phaseGraph(title);
	else phaseSegment(title);
}

// The schedule is B burn-in iterations with burn_in set, so no posterior is stored. Then come R
// runs of P pruning iterations, each run ending in a prune at 0.99. Last come M main iterations.
// The defaults 7, 8, 1 and 20 give 35 iterations.
void phaser::phaseMcmc() {
	const int B = settings.burn;
	const int P = settings.prune;
	const int R = settings.run;
	const int M = settings.main;
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));

	refreshGraphs();
	burn_in = true;
	for (int i = 0; i < B; i++) {
		// sum_fraction is compared with one uniform draw per individual update in updateIndividual
		// to decide whether samplePath sums. It is zero whenever the schedule turns this off.
		sum_fraction = schedule.burn_in_sums ? genotype_graph::burnInSumFraction(i, B) : 0.0;
		shuffle();
		iterate("Burn-in iteration [" + sutils::int2str(i + 1) + "/" + sutils::int2str(B) + "]");
	}
	burn_in = false;
	sum_fraction = 0.0;
	for (int r = 1; r <= R; r++) {
		for (int j = 1; j <= P; j++) {
			shuffle();
			const std::string step = "Pruning iteration [" + sutils::int2str(j) + "/" + sutils::int2str(P) + "]";
			iterate(R == 1 && !schedule.title_every_run ? step : "Run [" + sutils::int2str(r) + "/" + sutils::int2str(R) + "] " + step);
		}
		// Pruning changes the graphs, so their summary and refreshGraphs are redone before the
		// next run or the main iterations.
		prune_graphs(GH, 0.99, T);
		GH.summarise();
		refreshGraphs();
	}
	for (int i = 1; i <= M; i++) {
		shuffle();
		iterate("Main iteration [" + sutils::int2str(i) + "/" + sutils::int2str(M) + "]");
	}
	// The pool's threads are joined before normalise_graphs, which is given T threads of its own.
	stopWorkers();
	normalise_graphs(GH, T);
}

void phaser::phaseNoMcmc() {
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));
	refreshGraphs();
	burn_in = true;
	sum_fraction = 0.0;
	shuffle();
	// The first pass always uses the graph model, whatever --model-version1 says. This is why
	// check_options asks for at least 10 states with --no-mcmc.
	phaseGraph("Burn-in iteration [1/1]");
	burn_in = false;
	sum_fraction = 0.0;
	shuffle();
	iterate("Pruning iteration [1/1]");
	prune_graphs(GH, 0.99, T);
	GH.summarise();
	refreshGraphs();
	shuffle();
	iterate("Main iteration [1/1]");
	stopWorkers();
	normalise_graphs(GH, T);
}

int phaser::stageThreads(int64_t jobs) const {
	const int64_t T = common.threads;
	// The count is clamped to between 1 and --thread. For example, 8 threads and 3 units give 3,
	// and 0 units give 1.
	return static_cast<int>(std::max<int64_t>(1, std::min(T, jobs)));
}

// Individuals are grouped by slot count, from 1 to 4. Each group is shuffled, and then the order
// of the groups is shuffled. orderG therefore holds each group contiguously, and a graph with any
// other slot count never enters orderG.
void phaser::shuffle() {
	orderG.clear();
	std::vector<std::vector<int>> groups(4);  // [graph type - 1] individuals
	for (int g = 0; g < static_cast<int>(GH.vecG.size()); g++) {
		const int type = GH.vecG[g]->slots();
		if (type >= 1 && type <= 4) groups[type - 1].push_back(g);
	}
	// The C library's generator, never seeded: every run visits the
	// individuals in the same sequence of orders, whatever --seed says.
	auto exchange = [](auto& v) {
		// This is a forward Fisher–Yates pass: element k swaps with one of the positions 0 to k.
		for (size_t k = 1; k < v.size(); k++) std::swap(v[k], v[static_cast<size_t>(std::rand()) % (k + 1)]);
	};
	for (std::vector<int>& g : groups) exchange(g);
	exchange(groups);
	for (const std::vector<int>& g : groups) orderG.insert(orderG.end(), g.begin(), g.end());
}

void phaser::allocateMemory() {
	// L is the most layers and C the most slots of any graph, with C at least 1. One table set per
	// thread then fits whichever individual the thread runs.
	int L = 0, C = 1;
	for (const auto& G : GH.vecG) {
		L = std::max(L, G->nLayers());
		C = std::max(C, G->slots());
	}
	const int S = batchSlots();
	const int T = poolThreads();
	try {
		workspace.clear();
		workspace.resize(static_cast<size_t>(T));
		// Each layer holds an 8 by 8 table of doubles. For example, 4 slots and 1000 layers take
		// 256,000 doubles, about 2 MB per thread.
		for (thread_state& t : workspace)
			t.tables.assign(static_cast<size_t>(C),
			                genotype_graph::PosteriorTable(static_cast<size_t>(L), genotype_graph::LayerTable(8, std::vector<double>(8, 0.0))));
		slots.clear();
		slots.resize(static_cast<size_t>(S));
		const uint64_t seed = static_cast<uint64_t>(common.seed);
		// Each slot's random_states stream is derived from --seed and the slot index, so the
		// random selections repeat for the same seed and slot count.
		for (int k = 0; k < S; k++) slots[k].random_states.derive(seed, static_cast<uint64_t>(k));
	} catch (const std::bad_alloc&) {
		// A failed allocation and a size past the vector's limit end the run with the same
		// message.
		LOG.error("Impossible to allocate the phasing workspace of " + sutils::int2str(T) + " threads x " + sutils::int2str(C) +
		          " haplotypes x " + sutils::int2str(L) + " layers: use fewer threads");
	} catch (const std::length_error&) {
		LOG.error("Impossible to allocate the phasing workspace of " + sutils::int2str(T) + " threads x " + sutils::int2str(C) +
		          " haplotypes x " + sutils::int2str(L) + " layers: use fewer threads");
	}
}

void phaser::desallocateMemory() {
	workspace.clear();
	// clear keeps the capacity. shrink_to_fit asks the vectors to give it back before the output
	// steps.
	workspace.shrink_to_fit();
	slots.clear();
	slots.shrink_to_fit();
}
