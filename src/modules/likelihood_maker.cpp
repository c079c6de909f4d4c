/*
 * Weights each graph's transitions by the genotype likelihood rows of its members, choosing the
 * computation by the graph's type, as graph_stage jobs on every graph or on one by index. The rows
 * are held by reference, so the table must outlive the maker.
 */
#include "modules/likelihood_maker.h"

#include "utils/lfile.h"
#include "utils/sutils.h"

likelihood_maker::likelihood_maker(genhap_set& GH_, const std::vector<std::vector<float>>& likelihoods_, int n_workers)
	: graph_stage(GH_, n_workers, "Computing transition likelihoods in graphs",
	              "\rComputing transition likelihoods in graphs [", "\rComputing of transition likelihoods in graphs ["),
	  likelihoods(likelihoods_) {}

likelihood_maker::~likelihood_maker() = default;

void* likelihood_maker_callback(void* ptr) {
	static_cast<likelihood_maker*>(ptr)->work();
	return nullptr;
}

void likelihood_maker::make() { runGraphs(likelihood_maker_callback, this); }

void likelihood_maker::make(int ind) { applyDirect(ind); }

// Returns a reference into the table, so no row is copied for each graph.
const std::vector<float>& likelihood_maker::row(int sample, const genotype_graph& G) const {
	// A sample number of -1 (an absent parent) or beyond the table would
	// read outside it.
	if (sample < 0 || static_cast<size_t>(sample) >= likelihoods.size())
		throw myException("No genotype likelihoods for sample number " + sutils::int2str(sample) + " of graph [" + G.name
			+ "] (likelihood_maker::make(int ind))");
	return likelihoods[static_cast<size_t>(sample)];
}

void likelihood_maker::apply(int ind) {
	genotype_graph& G = graph(ind, "likelihood_maker::make(int ind)");
	// Rows are looked up parents first, so a missing row is reported the
	// same way on every build.
	switch (G.type) {
	case unit_type::haploid: G.computeLikesFromGLsHap(row(G.index, G)); break;
	case unit_type::unrelated: G.computeLikesFromGLsUnr(row(G.index, G)); break;
	case unit_type::duo: {
		// A duo uses the father's row when findex is set, else the mother's: findex -1 and mindex
		// 7 read row 7, and with both negative the lookup fails in row.
		const std::vector<float>& parent = row(G.findex >= 0 ? G.findex : G.mindex, G);
		G.computeLikesFromGLsDuo(parent, row(G.index, G));
		break;
	}
	case unit_type::trio: {
		// Both parents must have rows, and an index of -1 for either fails before any computation
		// starts.
		const std::vector<float>& father = row(G.findex, G);
		const std::vector<float>& mother = row(G.mindex, G);
		G.computeLikesFromGLsTri(father, mother, row(G.index, G));
		break;
	}
	default: throw myException("Unknown type of graph (likelihood_maker::make(int ind))");
	}
}
