// Brute force on small graphs (up to 6 segments): every path enumerated to
// check maximize, the posteriors of join2cond + forward-backward +
// expectation, the distribution that sample draws from, and the bucketed
// link passes against a plain scan.

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "utils/putils.h"

using graphtest::forEachPath;
using graphtest::member_bits;

namespace {

struct Kind {
	const char* name;
	int type;
	bool scaffold;
};

// Types 1 to 4 give a haploid unit (het 0), an unrelated one (half of its heterozygotes scaffolded
// when asked), a parent with a child, or father, mother and child.
std::vector<member_bits> smallUnit(std::mt19937& rng, const Kind& kind, int n) {
	using graphtest::randomMember;
	switch (kind.type) {
	case 1: return {randomMember(rng, n, 0.0, 0.4)};
	case 2: return {randomMember(rng, n, 0.4, 0.15, kind.scaffold ? 0.5 : 0.0)};
	case 3: {
		member_bits p = randomMember(rng, n, 0.4, 0.1);
		return {p, graphtest::randomChild(rng, p, nullptr, 0.1)};
	}
	default: {
		member_bits f = randomMember(rng, n, 0.3, 0.1), m = randomMember(rng, n, 0.3, 0.1);
		return {f, m, graphtest::randomChild(rng, f, &m, 0.1)};
	}
	}
}

// Small graphs of a kind with a bounded number of paths, some of them
// pruned and merged after weights favouring one path.
std::vector<std::unique_ptr<genotype_graph>> smallGraphs(const Kind& kind, int wanted, double minPaths, double maxPaths) {
	// The seed depends on the kind, so each kind gets its own fixed run of units.
	std::mt19937 rng(77 + kind.type * 3 + kind.scaffold);
	std::uniform_real_distribution<double> u(0.0, 1.0);
	std::vector<std::unique_ptr<genotype_graph>> out;
	for (int attempt = 0; attempt < 4000 && static_cast<int>(out.size()) < wanted; attempt++) {
		auto g = graphtest::buildUnit(kind.type, smallUnit(rng, kind, 1 + static_cast<int>(rng() % 9)), kind.scaffold);
		// Every third graph gets weights u^6, mostly near zero, so that pruneAndMerge at 0.99
		// keeps few transitions and merges segments.
		if (attempt % 3 == 2) {
			for (auto& w : g->probs) w = static_cast<float>(std::pow(u(rng), 6));
			g->pruneAndMerge(0.99);
		}
		const double paths = graphtest::pathCount(*g);
		if (g->nSegments() > 6 || paths < minPaths || paths > maxPaths) continue;
		out.push_back(std::move(g));
	}
	EXPECT_EQ(static_cast<int>(out.size()), wanted) << kind.name;
	return out;
}

void randomWeights(std::mt19937& rng, genotype_graph& g) {
	// Weights are at least 0.01, so every path has a positive product.
	std::uniform_real_distribution<double> u(0.01, 1.0);
	for (auto& w : g.probs) w = static_cast<float>(u(rng));
}

// A path's probability is the product over layers of the weight at probsI[l] + path[l].
double product(const genotype_graph& g, const std::vector<int>& path) {
	double p = 1.0;
	for (int l = 0; l < g.nLayers(); l++) p *= g.probs[g.probsI[l] + path[l]];
	return p;
}

class GraphOracle : public ::testing::TestWithParam<Kind> {};

TEST_P(GraphOracle, MaximizeFindsTheBestPath) {
	std::mt19937 rng(5);
	int compared = 0;
	for (auto& g : smallGraphs(GetParam(), 40, 1, 20000)) {
		randomWeights(rng, *g);
		std::vector<int> best;
		// Both the best and the runner-up product are kept so that near ties can be skipped.
		double bestP = -1.0, second = -1.0;
		forEachPath(*g, [&](const std::vector<int>& path) {
			const double p = product(*g, path);
			if (p > bestP) {
				second = bestP;
				bestP = p;
				best = path;
			} else if (p > second) {
				second = p;
			}
		});
		// When the top two products differ by less than 1e-9 of the best, float rounding may let
		// either win, so such graphs are not compared.
		if (second > 0 && bestP - second < 1e-9 * bestP) continue;  // a near tie
		std::vector<int> path, reference;
		g->maximizePath(path);
		graphtest::referenceMaximizePath(*g, reference);
		EXPECT_EQ(path, best);
		EXPECT_EQ(path, reference);
		compared++;
	}
	// Most of the 40 graphs must survive the tie filter.
	EXPECT_GT(compared, 30);
}

TEST_P(GraphOracle, ExpectationAfterJoin2condGivesThePathMarginals) {
	std::mt19937 rng(6);
	for (auto& g : smallGraphs(GetParam(), 40, 1, 20000)) {
		randomWeights(rng, *g);
		g->join2cond();
		std::vector<double> marginal(g->probs.size(), 0.0);
		double total = 0.0;
		forEachPath(*g, [&](const std::vector<int>& path) {
			const double p = product(*g, path);
			total += p;
			for (int l = 0; l < g->nLayers(); l++) marginal[g->probsI[l] + path[l]] += p;
		});
		// Conditional weights: the paths' probabilities add up to one.
		EXPECT_NEAR(total, 1.0, 1e-6);
		std::vector<std::vector<double>> F, B, Fr, Br;
		g->forward(F);
		g->backward(B);
		graphtest::referenceForward(*g, Fr);
		graphtest::referenceBackward(*g, Br);
		// EXPECT_EQ on doubles: the bucketed passes must match the plain scan bit for bit, not
		// just closely.
		EXPECT_EQ(F, Fr);
		EXPECT_EQ(B, Br);
		for (int l = 0; l < g->nLayers(); l++) {
			double s = 0.0;
			// Per layer, F*B normalised by its layer sum must equal each transition's share of the
			// enumerated path mass.
			for (uint32_t k = 0; k < g->probsC[l]; k++) s += F[l][k] * B[l][k];
			for (uint32_t k = 0; k < g->probsC[l]; k++)
				EXPECT_NEAR(F[l][k] * B[l][k] / s, marginal[g->probsI[l] + k] / total, 1e-12);
		}
		g->expectation(F, B);
		// expectation replaces probs with the path marginals; the float store limits agreement to
		// 1e-6.
		for (size_t t = 0; t < g->probs.size(); t++) EXPECT_NEAR(g->probs[t], marginal[t] / total, 1e-6);
	}
}

// The probability that sample draws a path: half the time forward from the
// first layer, half the time backward from the last, each layer drawn in
// proportion to `weight` among the transitions linked to the one chosen.
std::map<std::vector<int>, double> samplingDistribution(const genotype_graph& g,
                                                        const std::function<double(int, uint32_t)>& weight) {
	const int L = g.nLayers();
	std::map<std::vector<int>, double> out;
	forEachPath(g, [&](const std::vector<int>& path) {
		double fwd = 1.0, bwd = 1.0;
		// The forward draw divides by z, the weight of the transitions at layer l that are linked
		// to the one chosen at l-1 (all of them at layer 0); the backward draw mirrors this from
		// the last layer.
		for (int l = 0; l < L; l++) {
			double z = 0.0;
			for (uint32_t k = 0; k < g.probsC[l]; k++)
				if (l == 0 || g.linked((g.probsI[l - 1] + path[l - 1]) * g.slots(), (g.probsI[l] + k) * g.slots())) z += weight(l, k);
			fwd *= weight(l, path[l]) / z;
		}
		for (int l = L - 1; l >= 0; l--) {
			double z = 0.0;
			for (uint32_t k = 0; k < g.probsC[l]; k++)
				if (l == L - 1 || g.linked((g.probsI[l] + k) * g.slots(), (g.probsI[l + 1] + path[l + 1]) * g.slots())) z += weight(l, k);
			bwd *= weight(l, path[l]) / z;
		}
		out[path] = 0.5 * fwd + 0.5 * bwd;
	});
	return out;
}

void expectFrequencies(const std::map<std::vector<int>, double>& expected, const std::function<void(std::vector<int>&)>& draw,
                       const char* what) {
	const int draws = 20000;
	std::map<std::vector<int>, int> seen;
	std::vector<int> path;
	// A path outside the enumerated set is not linked, and ASSERT ends the helper at once.
	for (int i = 0; i < draws; i++) {
		draw(path);
		ASSERT_TRUE(expected.count(path)) << what << ": drew a path that is not linked";
		seen[path]++;
	}
	double chi2 = 0.0, pooledE = 0.0, pooledO = 0.0;
	int bins = 0;
	for (const auto& [p, prob] : expected) {
		const double e = prob * draws, o = seen.count(p) ? seen.at(p) : 0;
		// Paths expected fewer than 5 times are pooled into one bin, which counts only if its own
		// expectation reaches 5.
		if (e < 5) {
			pooledE += e;
			pooledO += o;
			continue;
		}
		chi2 += (o - e) * (o - e) / e;
		bins++;
	}
	if (pooledE >= 5) {
		chi2 += (pooledO - pooledE) * (pooledO - pooledE) / pooledE;
		bins++;
	}
	// The chi-square mean is df and its spread sqrt(2 df); e.g. 10 bins give df 9 and a bound of 9
	// + 8*sqrt(18) + 10, about 52.9.
	const double df = std::max(1, bins - 1);
	EXPECT_LT(chi2, df + 8 * std::sqrt(2 * df) + 10) << what << " over " << bins << " bins";
}

TEST_P(GraphOracle, SampleFrequenciesFollowTheWeights) {
	std::mt19937 rng(8);
	// Fixed seed for putils' random generator as well as for rng.
	putils::initRandom(2024);
	const Kind kind = GetParam();
	// Two graphs per kind with 8 to 300 paths, so 20000 draws fill most bins.
	for (auto& g : smallGraphs(kind, 2, 8, 300)) {
		randomWeights(rng, *g);
		expectFrequencies(samplingDistribution(*g, [&](int l, uint32_t k) { return static_cast<double>(g->probs[g->probsI[l] + k]); }),
		                  [&](std::vector<int>& p) { g->samplePath(p, false); }, "weights");
		// With the uniform flag every transition weighs 1, so the expected law depends only on the
		// links.
		expectFrequencies(samplingDistribution(*g, [](int, uint32_t) { return 1.0; }),
		                  [&](std::vector<int>& p) { g->samplePath(p, true); }, "uniform");
		std::uniform_real_distribution<double> u(0.2, 1.0);
		// Likelihoods in [0.2, 1) are set per transition and multiply every table-based weight.
		g->Likes.resize(g->probs.size());
		for (auto& like : g->Likes) like = static_cast<float>(u(rng));
		// Types 1 and 2 take one posterior table for all slots; duos and trios take one table per
		// slot, combined in sum form.
		if (kind.type <= 2) {
			const auto P = graphtest::randomTable(rng, *g, 0.1, 1.0);
			expectFrequencies(samplingDistribution(*g, [&](int l, uint32_t k) {
				return g->computeProbLD((g->probsI[l] + k) * g->slots(), P[l], false) * g->Likes[g->probsI[l] + k];
			}), [&](std::vector<int>& p) { g->samplePath(p, P, false); }, "table and likelihoods");
		} else {
			const auto P = graphtest::randomSlotTable(rng, *g, 0.1, 1.0);
			expectFrequencies(samplingDistribution(*g, [&](int l, uint32_t k) {
				// Up to four slots, one LayerTable pointer each; the span covers only the first
				// slots().
				const genotype_graph::LayerTable* Q[4] = {};
				for (int s = 0; s < g->slots(); s++) Q[s] = &P[s][l];
				return g->computeProbLD((g->probsI[l] + k) * g->slots(), std::span<const genotype_graph::LayerTable* const>(Q, g->slots()), true) *
				       g->Likes[g->probsI[l] + k];
			}), [&](std::vector<int>& p) { g->samplePath(p, P, true); }, "slot tables, sum form, and likelihoods");
		}
	}
}

TEST(GraphOracle, BucketedPassesMatchAPlainScanOnUnprunedTrios) {
	std::mt19937 rng(9);
	// Unpruned 40-site trios are too large to enumerate, so only the reference passes serve as
	// oracle here.
	for (int i = 0; i < 4; i++) {
		graphtest::member_bits f = graphtest::randomMember(rng, 40, 0.5, 0.1), m = graphtest::randomMember(rng, 40, 0.5, 0.1);
		auto g = graphtest::buildUnit(4, {f, m, graphtest::randomChild(rng, f, &m, 0.1)});
		randomWeights(rng, *g);
		std::vector<std::vector<double>> F, B, Fr, Br;
		g->forward(F);
		g->backward(B);
		graphtest::referenceForward(*g, Fr);
		graphtest::referenceBackward(*g, Br);
		EXPECT_EQ(F, Fr);
		EXPECT_EQ(B, Br);
		std::vector<int> path, reference;
		g->maximizePath(path);
		graphtest::referenceMaximizePath(*g, reference);
		EXPECT_EQ(path, reference);
		// linked must agree with comparing the earlier transition's toKey with the later one's
		// fromKey; only every 7th transition of the next layer is checked to keep the loop short.
		for (int l = 0; l + 1 < g->nLayers(); l++)
			for (uint32_t t = g->probsI[l]; t < g->probsI[l] + g->probsC[l]; t++) {
				const int pos = static_cast<int>(t) * g->slots();
				for (uint32_t u = g->probsI[l + 1]; u < g->probsI[l + 1] + g->probsC[l + 1]; u += 7)
					ASSERT_EQ(g->linked(pos, static_cast<int>(u) * g->slots()), g->toKey(pos) == g->fromKey(u * g->slots()));
			}
	}
}

// Each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(Kinds, GraphOracle,
                         ::testing::Values(Kind{"haploid", 1, false}, Kind{"unrelated", 2, false}, Kind{"scaffolded", 2, true},
                                           Kind{"duo", 3, false}, Kind{"trio", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
