#pragma once
// Scales every layer of every graph to total 1 (after the main iterations).
// One job per graph; see graph_stage for the threads.

#include "modules/graph_stage.h"

class normaliser : public graph_stage {
public:
	normaliser(genhap_set& GH, int n_workers);
	~normaliser() override;

	void normalise();
	// Graph ind alone; an index outside the set is a fatal error.
	void normalise(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the normaliser given.
void* normaliser_callback(void* ptr);
