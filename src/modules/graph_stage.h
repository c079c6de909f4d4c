#pragma once
// A thread-pool stage that applies one operation to every genotype graph of
// the run's haplotype set, one job per graph in index order. The stages
// normaliser, initialiser, solver, pruner, propagater, likelihood_maker and
// sampler are graph stages; each job touches only its own graph (and that
// individual's haplotypes), so jobs need no lock among themselves.

#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "modules/stage_workers.h"

class graph_stage : public stage_workers {
public:
	genhap_set& GH;
	std::vector<int> job_workers;   // [job] graph index: 0 .. GH.vecG.size() - 1

protected:
	graph_stage(genhap_set& GH, int n_workers, std::string title, std::string driver_prefix, std::string worker_prefix,
	            bool verbose = true);
	~graph_stage() override;

	// One job per graph of the set.
	void runGraphs(void* (*body)(void*), void* self);
	void job(int k) override;
	// The stage's operation on graph ind; throws on failure.
	virtual void apply(int ind) = 0;
	// Graph ind, after the index check the per-job operations make in every
	// build: a failed check names the operation (`where`) and is fatal.
	genotype_graph& graph(int ind, const char* where) const;
	// The operation on graph ind called directly: failures are fatal.
	void applyDirect(int ind);
};
