/*
 * Normalises the transition weights of every graph, or of one graph by index, as graph_stage jobs;
 * normaliser_callback enters the shared worker loop on the normaliser it is handed.
 */
#include "modules/normaliser.h"

normaliser::normaliser(genhap_set& GH_, int n_workers)
	: graph_stage(GH_, n_workers, "Normalising graphs", "\rNormalising graphs [", "\rNormalising graphs [") {}

normaliser::~normaliser() = default;

void* normaliser_callback(void* ptr) {
	static_cast<normaliser*>(ptr)->work();
	return nullptr;
}

void normaliser::normalise() { runGraphs(normaliser_callback, this); }

void normaliser::normalise(int ind) { applyDirect(ind); }

void normaliser::apply(int ind) {
	graph(ind, "normaliser::normalise(int ind)").normalize();
}
