/*
 * Builds its job list as the graph indices 0 to N-1 in order and hands the count to
 * stage_workers::runJobs. Each job k then calls apply on the index stored at position k. graph()
 * checks an index before giving out a graph, and applyDirect runs apply through direct.
 */
#include "modules/graph_stage.h"

#include <utility>

#include "utils/lfile.h"
#include "utils/sutils.h"

graph_stage::graph_stage(genhap_set& GH_, int n_workers, std::string title, std::string driver_prefix,
                         std::string worker_prefix, bool verbose)
	: stage_workers(n_workers, std::move(title), std::move(driver_prefix), std::move(worker_prefix), verbose), GH(GH_) {}

graph_stage::~graph_stage() { job_workers.clear(); }

void graph_stage::runGraphs(void* (*body)(void*), void* self) {
	const int N = static_cast<int>(GH.vecG.size());
	job_workers.clear();
	// An identity mapping: job k works on graph k.
	for (int i = 0; i < N; i++) job_workers.push_back(i);
	runJobs(N, body, self);
}

void graph_stage::job(int k) { apply(job_workers[static_cast<size_t>(k)]); }

genotype_graph& graph_stage::graph(int ind, const char* where) const {
	// Compared as unsigned, so a negative index fails here too.
	if (static_cast<size_t>(static_cast<unsigned>(ind)) >= GH.vecG.size())
		throw myException(std::string(where) + ": check ind < GH.vecG.size() failed for ind=" + sutils::int2str(ind)
			+ " and " + sutils::int2str(static_cast<int>(GH.vecG.size())) + " graphs");
	return *GH.vecG[static_cast<size_t>(ind)];
}

void graph_stage::applyDirect(int ind) {
	direct([&] { apply(ind); });
}
