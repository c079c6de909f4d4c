#pragma once
// Draws new haplotypes for every graph into the individual's haplotypes of
// the set: every linked transition equally likely (uniform) or by the
// graph's transition probabilities. On one thread the draws come from the
// shared generator in graph order; on several, each graph's job draws from
// a stream of its own, derived from the run's seed and the job's number
// (stage_workers), so the draws do not depend on which thread runs the job.
// One job per graph; see graph_stage.

#include "modules/graph_stage.h"

class sampler : public graph_stage {
public:
	bool uniform;
	bool verbose;   // without it the stage writes nothing at all

	sampler(genhap_set& GH, bool uniform, int n_workers, bool verbose);
	~sampler() override;

	void sample();
	// Graph ind alone; an index outside the set is a fatal error.
	void sample(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the sampler given.
void* sampler_callback(void* ptr);
