#pragma once
// Gives every transition of every graph the uniform weight of its layer.
// One job per graph; see graph_stage for the threads.

#include "modules/graph_stage.h"

class initialiser : public graph_stage {
public:
	initialiser(genhap_set& GH, int n_workers);
	~initialiser() override;

	void initialise();
	// Graph ind alone; an index outside the set is a fatal error.
	void initialise(int ind);

protected:
	void apply(int ind) override;
};

// Thread body of a run: the worker loop on the initialiser given.
void* initialiser_callback(void* ptr);
