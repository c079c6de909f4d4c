/*
 * For each graph, runs join2cond, then a forward pass, a backward pass and expectation over their
 * results, as graph_stage jobs on every graph or on one by index.
 */
#include "modules/propagater.h"

#include <vector>

propagater::propagater(genhap_set& GH_, int n_workers)
	: graph_stage(GH_, n_workers, "Propagating probabilities in graphs", "\rPropagating probabilities in graphs [",
	              "\rPropagating probabilities in graphs [") {}

propagater::~propagater() = default;

void* propagater_callback(void* ptr) {
	static_cast<propagater*>(ptr)->work();
	return nullptr;
}

void propagater::propagate() { runGraphs(propagater_callback, this); }

void propagater::propagate(int ind) { applyDirect(ind); }

void propagater::apply(int ind) {
	genotype_graph& G = graph(ind, "propagater::propagate(int ind)");
	G.join2cond();
	// F and B must both be filled before expectation reads them; being local, each job's tables
	// are freed when it ends and are never shared between threads.
	std::vector<std::vector<double>> F, B;   // [layer][transition], local to the job
	G.forward(F);
	G.backward(B);
	G.expectation(F, B);
}
