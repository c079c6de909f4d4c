/*
 * Writes each graph's maximised haplotypes into GH.vecH with the graph's entry of GH.indexH, as
 * graph_stage jobs on every graph or on one by index.
 */
#include "modules/solver.h"

solver::solver(genhap_set& GH_, int n_workers)
	: graph_stage(GH_, n_workers, "Solving haplotypes", "\rSolving haplotypes [", "\rSolving haplotypes [") {}

solver::~solver() = default;

void* solver_callback(void* ptr) {
	static_cast<solver*>(ptr)->work();
	return nullptr;
}

void solver::solve() { runGraphs(solver_callback, this); }

void solver::solve(int ind) { applyDirect(ind); }

void solver::apply(int ind) {
	graph(ind, "solver::solve(int ind)").maximize(GH.vecH, GH.indexH[static_cast<size_t>(ind)]);
}
