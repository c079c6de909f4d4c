#pragma once
// Writes the most likely haplotypes of every graph into the individual's
// haplotypes of the set.
// One job per graph; see graph_stage for the threads.

#include "modules/graph_stage.h"

class solver : public graph_stage {
public:
	solver(genhap_set& GH, int n_workers);
	~solver() override;

	void solve();
	// Graph ind alone; an index outside the set is a fatal error.
	void solve(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the solver given.
void* solver_callback(void* ptr);
