#pragma once
// Keeps in every layer of every graph the most probable transitions up to
// the cumulative probability `threshold`, then merges segments (after each
// pruning stage of the schedule). One job per graph; see graph_stage.

#include "modules/graph_stage.h"

class pruner : public graph_stage {
public:
	double threshold;

	pruner(genhap_set& GH, double threshold, int n_workers);
	~pruner() override;

	void prune();
	// Graph ind alone; an index outside the set is a fatal error.
	void prune(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the pruner given.
void* pruner_callback(void* ptr);
