#pragma once
// Turns the transition weights of every graph into posterior probabilities
// by a forward-backward pass over the graph itself (after the read step).
// One job per graph; see graph_stage for the threads.

#include "modules/graph_stage.h"

class propagater : public graph_stage {
public:
	propagater(genhap_set& GH, int n_workers);
	~propagater() override;

	void propagate();
	// Graph ind alone; an index outside the set is a fatal error.
	void propagate(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the propagater given.
void* propagater_callback(void* ptr);
