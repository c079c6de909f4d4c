// Property tests over random units of every kind: a built graph keeps its
// invariants, and every sampled or maximised path spells haplotypes that
// carry the unit's genotypes, before and after pruning and merging.

#include <cmath>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "utils/putils.h"

using graphtest::member_bits;

namespace {

struct UnitKind {
	const char* name;
	int type;
	bool scaffold;
};

// Missing rates are lower than in the oracle units, and 60% of an unrelated unit's heterozygotes
// may be scaffolded.
std::vector<member_bits> randomUnit(std::mt19937& rng, const UnitKind& kind, int n) {
	using graphtest::randomChild;
	using graphtest::randomMember;
	switch (kind.type) {
	case 1: return {randomMember(rng, n, 0.0, 0.08)};
	case 2: return {randomMember(rng, n, 0.3, 0.05, kind.scaffold ? 0.6 : 0.0)};
	case 3: {
		member_bits parent = randomMember(rng, n, 0.3, 0.05);
		return {parent, randomChild(rng, parent, nullptr, 0.05)};
	}
	default: {
		member_bits father = randomMember(rng, n, 0.3, 0.05), mother = randomMember(rng, n, 0.3, 0.05);
		return {father, mother, randomChild(rng, father, &mother, 0.05)};
	}
	}
}

// Posterior tables that favour the moves of one path through the graph, as
// a phasing run's tables come to favour the haplotypes it settles on, so
// that pruning leaves few transitions and segments merge.
genotype_graph::PosteriorTable skewedTable(std::mt19937& rng, const genotype_graph& g, const std::vector<int>& truth, int slot) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	// An 8x8 table per layer indexed by the from nibble then the to nibble of a trans byte; truth
	// must hold one transition index per layer.
	genotype_graph::PosteriorTable P(g.nLayers(), genotype_graph::LayerTable(8, std::vector<double>(8)));
	for (int l = 0; l < g.nLayers(); l++) {
		for (auto& row : P[l])
			for (auto& v : row) v = 1e-4 * u(rng) + 1e-6;
		const uint8_t* b = &g.trans[(g.probsI[l] + truth[l]) * g.slots()];
		for (int s = 0; s < g.slots(); s++)
			if (slot < 0 || s == slot) P[l][b[s] & 15][b[s] >> 4] = 0.5 + 0.5 * u(rng);
	}
	return P;
}

class GraphProperty : public ::testing::TestWithParam<UnitKind> {
protected:
	// One pass of what a phasing run does with a graph: sample from the
	// tables, store them, and check every path drawn.
	void iterate(genotype_graph& g, std::mt19937& rng, const std::vector<member_bits>& unit, std::vector<chaplotype>& H,
	             const std::vector<int>& idx, const char* when) {
		std::uniform_real_distribution<double> u(0.0, 1.0);
		std::vector<int> truth;
		// The favoured path is drawn uniformly, so it is always linked.
		g.samplePath(truth, true);
		for (int it = 0; it < 4; it++) {
			// About 30% of rounds use the sum form.
			const bool sumFlag = u(rng) < 0.3;
			if (g.slots() <= 2) {
				const auto P = skewedTable(rng, g, truth, -1);
				g.sample(H, idx, P, sumFlag);
				ASSERT_EQ(graphtest::checkGenotypes(g.slots(), unit, H), "") << when << " table sample";
				// store runs after the check, so the uniform and weighted samples that follow see
				// the stored tables.
				g.store(P);
			} else {
				genotype_graph::SlotPosteriorTable P;
				for (int s = 0; s < g.slots(); s++) P.push_back(skewedTable(rng, g, truth, s));
				g.sample(H, idx, P, sumFlag);
				ASSERT_EQ(graphtest::checkGenotypes(g.slots(), unit, H), "") << when << " table sample";
				g.store(P);
			}
			g.sample(H, idx, true);
			ASSERT_EQ(graphtest::checkGenotypes(g.slots(), unit, H), "") << when << " uniform sample";
			g.sample(H, idx, false);
			ASSERT_EQ(graphtest::checkGenotypes(g.slots(), unit, H), "") << when << " weighted sample";
		}
		g.maximize(H, idx);
		ASSERT_EQ(graphtest::checkGenotypes(g.slots(), unit, H), "") << when << " maximize";
	}
};

TEST_P(GraphProperty, PathsReproduceTheGenotypesBeforeAndAfterPruning) {
	const UnitKind& kind = GetParam();
	std::mt19937 rng(1234 + kind.type * 10 + kind.scaffold);
	putils::initRandom(42 + kind.type);
	int segmentsBefore = 0, segmentsAfter = 0;
	for (int unitNo = 0; unitNo < 25; unitNo++) {
		// 1 to 90 sites, so single-site units occur too.
		const int n = 1 + static_cast<int>(rng() % 90);
		const auto unit = randomUnit(rng, kind, n);
		auto g = graphtest::buildUnit(kind.type, unit, kind.scaffold);
		SCOPED_TRACE(std::string(kind.name) + " unit " + std::to_string(unitNo) + " of " + std::to_string(n) + " sites");
		ASSERT_EQ(graphtest::checkInvariants(*g, n), "");
		EXPECT_EQ(g->scaffolded, kind.scaffold);

		// One chaplotype of n sites per member; idx maps member s to H[s].
		std::vector<chaplotype> H(kind.type, chaplotype(n));
		std::vector<int> idx;
		for (int s = 0; s < kind.type; s++) idx.push_back(s);
		iterate(*g, rng, unit, H, idx, "built");

		segmentsBefore += g->nSegments();
		const std::vector<bool> missing = g->Missing;
		// Missing is copied first because pruneAndMerge must leave it unchanged while zeroing
		// every weight and emptying Likes.
		g->pruneAndMerge(0.99);
		segmentsAfter += g->nSegments();
		ASSERT_EQ(graphtest::checkInvariants(*g, n), "");
		for (const float w : g->probs) ASSERT_EQ(w, 0.0f);
		EXPECT_TRUE(g->Likes.empty());
		EXPECT_EQ(g->Missing, missing);
		iterate(*g, rng, unit, H, idx, "pruned");

		// A second prune of an already pruned graph must keep the invariants too.
		g->pruneAndMerge(0.99);
		ASSERT_EQ(graphtest::checkInvariants(*g, n), "");
		iterate(*g, rng, unit, H, idx, "pruned twice");
	}
	// Summed over all 25 units, pruning must cut the segment count at least somewhere.
	EXPECT_LT(segmentsAfter, segmentsBefore) << "pruning never merged";
}

INSTANTIATE_TEST_SUITE_P(Kinds, GraphProperty,
                         ::testing::Values(UnitKind{"haploid", 1, false}, UnitKind{"unrelated", 2, false},
                                           UnitKind{"scaffolded", 2, true}, UnitKind{"duo", 3, false},
                                           UnitKind{"trio", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
