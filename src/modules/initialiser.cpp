/*
 * Resets the transitions of every graph, or of one graph by index, to their uniform weights as
 * graph_stage jobs: a run hands initialiser_callback and this object to runGraphs.
 */
#include "modules/initialiser.h"

initialiser::initialiser(genhap_set& GH_, int n_workers)
	: graph_stage(GH_, n_workers, "Initialising graphs", "\rInitialising graphs [", "\rInitialising graphs [") {}

initialiser::~initialiser() = default;

void* initialiser_callback(void* ptr) {
	static_cast<initialiser*>(ptr)->work();
	return nullptr;
}

void initialiser::initialise() { runGraphs(initialiser_callback, this); }

void initialiser::initialise(int ind) { applyDirect(ind); }

void initialiser::apply(int ind) {
	graph(ind, "initialiser::initialise(int ind)").initialise();
}
