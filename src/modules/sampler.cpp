/*
 * Draws new haplotypes for every graph, or one by index, into GH.vecH with the graph's entry of
 * GH.indexH and the uniform flag passed through; verbose also reaches graph_stage and silences the
 * stage's output.
 */
#include "modules/sampler.h"

sampler::sampler(genhap_set& GH_, bool uniform_, int n_workers, bool verbose_)
	: graph_stage(GH_, n_workers, "Sampling haplotypes", "\rSampling haplotypes [", "\rSampling haplotypes [", verbose_),
	  uniform(uniform_), verbose(verbose_) {}

sampler::~sampler() = default;

void* sampler_callback(void* ptr) {
	static_cast<sampler*>(ptr)->work();
	return nullptr;
}

void sampler::sample() { runGraphs(sampler_callback, this); }

void sampler::sample(int ind) { applyDirect(ind); }

void sampler::apply(int ind) {
	graph(ind, "sampler::sample(int ind)").sample(GH.vecH, GH.indexH[static_cast<size_t>(ind)], uniform);
}
