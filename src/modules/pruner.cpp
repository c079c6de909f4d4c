/*
 * Prunes every graph, or one by index, at the threshold the pruner holds and merges its segments,
 * as graph_stage jobs; changing threshold between runs changes the next run.
 */
#include "modules/pruner.h"

pruner::pruner(genhap_set& GH_, double threshold_, int n_workers)
	: graph_stage(GH_, n_workers, "Pruning graphs", "\rPruning graphs [", "\rPruning graphs ["), threshold(threshold_) {}

pruner::~pruner() = default;

void* pruner_callback(void* ptr) {
	static_cast<pruner*>(ptr)->work();
	return nullptr;
}

void pruner::prune() { runGraphs(pruner_callback, this); }

void pruner::prune(int ind) { applyDirect(ind); }

void pruner::apply(int ind) { graph(ind, "pruner::prune(int ind)").pruneAndMerge(threshold); }
