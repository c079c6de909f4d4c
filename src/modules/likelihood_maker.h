#pragma once
// Weights the transitions of every graph by the genotype likelihoods of
// its members (the calling mode, before the burn-in and after each pruning
// stage). The likelihood rows are indexed by the sample numbers of the
// graphs' records, only read here and by nobody written during the run.
// One job per graph; see graph_stage.

#include <vector>

#include "modules/graph_stage.h"

class likelihood_maker : public graph_stage {
public:
	const std::vector<std::vector<float>>& likelihoods;   // [sample number][3 x site]

	likelihood_maker(genhap_set& GH, const std::vector<std::vector<float>>& likelihoods, int n_workers);
	~likelihood_maker() override;

	void make();
	// Graph ind alone; an index outside the set, a graph type other than 1
	// to 4 or a member without likelihoods is a fatal error.
	void make(int ind);

protected:
	void apply(int ind) override;

private:
	const std::vector<float>& row(int sample, const genotype_graph& G) const;
};

// Thread body of a run: the worker loop on the likelihood_maker given.
void* likelihood_maker_callback(void* ptr);
