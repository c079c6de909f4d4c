/*
 * Each stage applies one genotype_graph operation to every graph of the set through
 * for_each_graph. for_each_graph hands graph ind and its index to for_each_job, with stage texts
 * for the log and progress line when given. Solving and sampling also pass GH.vecH and
 * GH.indexH[ind]. Propagation keeps its forward and backward tables local to the job.
 * make_likelihoods picks likelihood rows by sample number and checks each number against the
 * table.
 */
#include "modules/graph_stages.h"

#include <string>

#include "utils/lfile.h"
#include "utils/sutils.h"

void for_each_graph(genhap_set& GH, int threads, const stage_text* text,
                    const std::function<void(genotype_graph& G, int ind)>& fn) {
	const int N = static_cast<int>(GH.vecG.size());
	auto job = [&](int ind) { fn(*GH.vecG[static_cast<size_t>(ind)], ind); };
	// A null text gives a bare for_each_job, with no log lines and no progress line.
	if (text) for_each_stage_job(N, threads, *text, job);
	else for_each_job(N, threads, job);
}

void initialise_graphs(genhap_set& GH, int threads) {
	static const stage_text text{"Initialising graphs", "\rInitialising graphs [", "\rInitialising graphs ["};
	for_each_graph(GH, threads, &text, [](genotype_graph& G, int) { G.initialise(); });
}

void prune_graphs(genhap_set& GH, double threshold, int threads) {
	static const stage_text text{"Pruning graphs", "\rPruning graphs [", "\rPruning graphs ["};
	for_each_graph(GH, threads, &text, [threshold](genotype_graph& G, int) { G.pruneAndMerge(threshold); });
}

void normalise_graphs(genhap_set& GH, int threads) {
	static const stage_text text{"Normalising graphs", "\rNormalising graphs [", "\rNormalising graphs ["};
	for_each_graph(GH, threads, &text, [](genotype_graph& G, int) { G.normalize(); });
}

void solve_graphs(genhap_set& GH, int threads) {
	static const stage_text text{"Solving haplotypes", "\rSolving haplotypes [", "\rSolving haplotypes ["};
	for_each_graph(GH, threads, &text, [&GH](genotype_graph& G, int ind) { G.maximize(GH.vecH, GH.indexH[static_cast<size_t>(ind)]); });
}

void sample_graphs(genhap_set& GH, bool uniform, int threads, bool verbose) {
	static const stage_text text{"Sampling haplotypes", "\rSampling haplotypes [", "\rSampling haplotypes ["};
	// With verbose false the stage writes nothing. With 2 or more threads each graph draws from a
	// stream derived from its index, so the samples do not depend on the thread count beyond that.
	for_each_graph(GH, threads, verbose ? &text : nullptr,
	               [&GH, uniform](genotype_graph& G, int ind) { G.sample(GH.vecH, GH.indexH[static_cast<size_t>(ind)], uniform); });
}

void propagate_graphs(genhap_set& GH, int threads) {
	static const stage_text text{"Propagating probabilities in graphs", "\rPropagating probabilities in graphs [",
	                             "\rPropagating probabilities in graphs ["};
	for_each_graph(GH, threads, &text, [](genotype_graph& G, int) {
		// expectation takes the F and B tables that forward and backward fill, so these calls must
		// stay in this order.
		G.join2cond();
		std::vector<std::vector<double>> F, B;  // [layer][transition], local to the job
		G.forward(F);
		G.backward(B);
		G.expectation(F, B);
	});
}

void make_likelihoods(genhap_set& GH, const std::vector<std::vector<float>>& likelihoods, int threads) {
	static const stage_text text{"Computing transition likelihoods in graphs", "\rComputing transition likelihoods in graphs [",
	                             "\rComputing of transition likelihoods in graphs ["};
	for_each_graph(GH, threads, &text, [&likelihoods](genotype_graph& G, int) {
		// A sample number of -1 (an absent parent) or beyond the table would
		// read outside it.
		auto row = [&](int sample) -> const std::vector<float>& {
			// For example, a trio whose findex is -1, or a sample number equal to
			// likelihoods.size(), throws and names the graph instead of reading outside the table.
			if (sample < 0 || static_cast<size_t>(sample) >= likelihoods.size())
				throw myException("No genotype likelihoods for sample number " + sutils::int2str(sample) + " of graph [" + G.name +
				                  "] (likelihood_maker::make(int ind))");
			return likelihoods[static_cast<size_t>(sample)];
		};
		// Rows are looked up parents first, so a missing row is reported the
		// same way on every build.
		switch (G.type) {
		case unit_type::haploid: G.computeLikesFromGLsHap(row(G.index)); break;
		case unit_type::unrelated: G.computeLikesFromGLsUnr(row(G.index)); break;
		case unit_type::duo: {
			// A duo's parent is the father when findex is 0 or more, otherwise the mother,
			// matching how build_graphs chose the duo's parent.
			const std::vector<float>& parent = row(G.findex >= 0 ? G.findex : G.mindex);
			G.computeLikesFromGLsDuo(parent, row(G.index));
			break;
		}
		case unit_type::trio: {
			const std::vector<float>& father = row(G.findex);
			const std::vector<float>& mother = row(G.mindex);
			G.computeLikesFromGLsTri(father, mother, row(G.index));
			break;
		}
		// A graph type outside the four handled cases fails instead of being skipped.
		default: throw myException("Unknown type of graph (likelihood_maker::make(int ind))");
		}
	});
}
