// Storing posterior weights, drawing and maximising paths, and the
// haplotypes a path spells.

#include <cmath>
#include <limits>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "utils/lfile.h"
#include "utils/putils.h"

using graphtest::makeGraph;
using ::testing::MatchesRegex;
using Table = genotype_graph::PosteriorTable;

namespace {

// One 8 by 8 table per layer, with every entry v.
Table constantTable(const genotype_graph& g, double v) {
	return Table(g.nLayers(), genotype_graph::LayerTable(8, std::vector<double>(8, v)));
}

// Returns the message of a myException thrown by f, or "" when nothing is thrown.
std::string thrownBy(const std::function<void()>& f) {
	try {
		f();
	} catch (const myException& e) {
		return e.what();
	}
	return "";
}

// A seed whose first draw lies below 0.5 (or not).
long seedWithFirstDraw(bool below) {
	// Reseeds from 1 upward until the first draw falls on the wanted side of 0.5, so that a later
	// coin flip can be steered.
	for (long s = 1;; s++) {
		putils::initRandom(s);
		if ((putils::getRandom() < 0.5) == below) return s;
	}
}

}  // namespace

TEST(GraphSampling, TransitionWeightsFromTables) {
	for (const bool scaffolded : {false, true}) {
		auto g = makeGraph(2, {{"0", "1", "0"}}, {"0>1,0>2 0>1,0>1", "1>0,2>0 1>0,1>0"}, scaffolded);
		Table P = constantTable(*g, 0.0);
		P[0][0][1] = 0.5;
		P[0][0][2] = 0.25;
		const double twice = scaffolded ? 1.0 : 2.0;
		// Transition 0 pairs moves 0>1 and 0>2, with entries 0.5 and 0.25. Without the flag their
		// product is taken and with it their sum 0.75; unscaffolded, either value is doubled
		// because the two different moves can go to either slot.
		EXPECT_DOUBLE_EQ(g->computeProbLD(0, P[0], false), 0.5 * 0.25 * twice);
		EXPECT_DOUBLE_EQ(g->computeProbLD(0, P[0], true), 0.75 * twice);
		// Two identical moves stand for one assignment: never doubled.
		EXPECT_DOUBLE_EQ(g->computeProbLD(2, P[0], false), 0.25);
		// Position 2 is transition 1, with two moves of 0.5 each, so the product is 0.25 and the
		// sum is 1.0.
		EXPECT_DOUBLE_EQ(g->computeProbLD(2, P[0], true), 1.0);
	}
	auto t = makeGraph(3, {{"0", "1"}}, {"0>1,0>0,0>1", "1>0,0>0,1>0"});
	std::vector<Table> slots = {constantTable(*t, 0.5), constantTable(*t, 0.25), constantTable(*t, 0.125)};
	const genotype_graph::LayerTable* Q[3] = {&slots[0][0], &slots[1][0], &slots[2][0]};
	// Each of the three slots reads its own table, so the product is 0.5 × 0.25 × 0.125 and the
	// sum is 0.875.
	EXPECT_DOUBLE_EQ(t->computeProbLD(0, std::span<const genotype_graph::LayerTable* const>(Q, 3), false), 0.5 * 0.25 * 0.125);
	EXPECT_DOUBLE_EQ(t->computeProbLD(0, std::span<const genotype_graph::LayerTable* const>(Q, 3), true), 0.875);
}

TEST(GraphSampling, StoreFallsBackToSumsAndReportsUnderflow) {
	auto g = graphtest::build(2, {"00 11"});
	EXPECT_EQ(g->store(constantTable(*g, 1e-151)), 2);  // products of 1e-302
	EXPECT_EQ(g->probs, std::vector<float>({1.0f, 1.0f}));
	EXPECT_EQ(g->store(constantTable(*g, 0.5)), 0);
	EXPECT_EQ(g->probs, std::vector<float>({2.0f, 2.0f}));
	// The return value counts layers that fell back to sums. Each layer here has one transition,
	// so its normalised share, 1, is added to probs. All-zero tables underflow, and not-a-number
	// tables throw.
	EXPECT_EQ(thrownBy([&] { g->store(constantTable(*g, 0.0)); }), "Underflow in storeUNR / i=unit b=0 p=0.0000000000");
	EXPECT_THAT(thrownBy([&] { g->store(constantTable(*g, std::nan(""))); }), MatchesRegex("NaN in storeUNR / i=unit b=0 p=.*"));

	auto t = graphtest::build(4, {"01", "00", "00"});
	genotype_graph::SlotPosteriorTable zero(4, constantTable(*t, 0.0));
	EXPECT_EQ(thrownBy([&] { t->store(zero); }), "Underflow in storePED / i=unit b=0 p=0.0000000000");

	// A layer without transitions counts one fallback, then underflows.
	auto e = makeGraph(1, {{"0"}}, {"0>0", ""});
	// Layer 0 falls back to sums and adds its 1, and layer 1, which has no transitions, then
	// throws.
	EXPECT_EQ(thrownBy([&] { e->store(constantTable(*e, 1.0)); }), "Underflow in storeUNR / i=unit b=1 p=0.0000000000");
	EXPECT_EQ(e->probs, std::vector<float>({1.0f}));  // the layer before keeps its addition
}

TEST(GraphSampling, StoreAddsNormalisedWeightsTimesLikelihoods) {
	auto g = makeGraph(1, {{"0", "1"}}, {"0>0 0>1", "0>0 1>0"});
	Table P = constantTable(*g, 1.0);
	P[0][0][0] = 0.2;
	P[0][0][1] = 0.6;
	g->Likes = {1.0f, 0.5f, 1.0f, 1.0f};
	// The products 0.2 and 0.6 are multiplied by likelihoods 1 and 0.5, giving 0.2 and 0.3, which
	// are normalised to 0.4 and 0.6.
	EXPECT_EQ(g->store(P), 0);
	EXPECT_FLOAT_EQ(g->probs[0], 0.4f);
	EXPECT_FLOAT_EQ(g->probs[1], 0.6f);
	g->Likes[1] = std::numeric_limits<float>::quiet_NaN();
	// A not-a-number likelihood reaches combineProbsWithLikes inside store.
	EXPECT_EQ(thrownBy([&] { g->store(P); }), "NaN in combineProbsWithLikes / i=unit b=0");
}

TEST(GraphSampling, SampleReportsUnderflowInTheDirectionItRan) {
	auto g = graphtest::build(2, {"01 01"});
	EXPECT_THAT(thrownBy([&] {
		std::vector<chaplotype> H(2, chaplotype(2));
		// Depending on the pass that runs, the message ends in B or F and names the layer where
		// the sum reached zero.
		g->sample(H, {0, 1}, constantTable(*g, 0.0), false);
	}), MatchesRegex("Underflow in samplingUnr[BF] / i=unit b=[0-9] sp=0.0000000000"));
	auto t = graphtest::build(3, {"01", "01"});
	EXPECT_THAT(thrownBy([&] {
		std::vector<chaplotype> H(3, chaplotype(1));
		t->sample(H, {0, 1, 2}, genotype_graph::SlotPosteriorTable(3, constantTable(*t, 0.0)), false);
	}), MatchesRegex("Underflow in samplingPed[BF] / i=unit b=[0-9] sp=0.0000000000"));
}

TEST(GraphSampling, OneTransitionPerLayerAlwaysGivesTheSameHaplotypes) {
	// Phased genotypes leave one transition per layer, so every table, seed and flag spells 011
	// and 110.
	for (const char* text : {"0|1 1|1 1|0"}) {
		auto g = graphtest::build(2, {text});
		std::mt19937 rng(1);
		for (int i = 0; i < 20; i++) {
			putils::initRandom(i + 1);
			std::vector<chaplotype> H(2, chaplotype(3));
			g->sample(H, {0, 1}, graphtest::randomTable(rng, *g), i % 2 == 0);
			EXPECT_EQ(H[0].toString(), "011");
			EXPECT_EQ(H[1].toString(), "110");
		}
	}
	auto h = graphtest::build(1, {"1 0 1"});
	std::vector<chaplotype> H(3, chaplotype(3));
	h->sample(H, {2}, true);
	EXPECT_EQ(H[2].toString(), "101");
	// Only the haplotype at index 2 is written; H[0] keeps its zeros.
	EXPECT_EQ(H[0].toString(), "000");
}

TEST(GraphSampling, MaximizeKeepsTheFirstOfEqualValues) {
	auto g = makeGraph(1, {{"0", "1"}, {"1"}}, {"0>0 0>1", "0>0 1>0", "0>0"});
	g->probs = {0.5f, 0.5f, 1.0f, 1.0f, 1.0f};
	std::vector<chaplotype> H(1, chaplotype(2));
	g->maximize(H, {0});
	// The weights 0.5 and 0.5 tie, so the first transition, node 0, is kept; followed by node 1 of
	// the last segment, it spells 01. Under 0.4 and 0.6, node 1 wins and the result is 11.
	EXPECT_EQ(H[0].toString(), "01");
	g->probs = {0.4f, 0.6f, 1.0f, 1.0f, 1.0f};
	g->maximize(H, {0});
	EXPECT_EQ(H[0].toString(), "11");
}

TEST(GraphSampling, MaximizeWithoutAPositivePathStillFollowsLinks) {
	// Zero or not-a-number weights across layer 1 leave no path with positive weight, yet every
	// result must still match the genotypes.
	const std::string text = "01 01 01 01 01 .. 01 00 01";
	auto g = graphtest::build(2, {text});
	const auto unit = std::vector<graphtest::member_bits>{graphtest::parseMember(text)};
	std::vector<chaplotype> H(2, chaplotype(9));
	for (const float fill : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
		std::fill(g->probs.begin(), g->probs.end(), 1.0f);
		std::fill_n(g->probs.begin() + g->probsI[1], g->probsC[1], fill);
		for (int i = 0; i < 10; i++) {
			putils::initRandom(i + 1);
			g->maximize(H, {0, 1});
			ASSERT_EQ(graphtest::checkGenotypes(2, unit, H), "");
		}
	}
}

TEST(GraphSampling, DrawsWithoutUsableWeightStayOnLinkedTransitions) {
	// Linked transitions without weight next to unlinked ones with weight:
	// every draw still spells the genotypes, and every linked choice of the
	// first layer turns up.
	const std::string text = "01 01 01 01 .. 01";
	auto g = graphtest::build(2, {text});
	const auto unit = std::vector<graphtest::member_bits>{graphtest::parseMember(text)};
	putils::initRandom(5);
	std::vector<chaplotype> H(2, chaplotype(6));
	std::set<int> first;
	for (int i = 0; i < 400; i++) {
		// Every third transition gets weight 1 and layer 0 is zeroed, so draws must fall back to
		// linked choices.
		for (size_t t = 0; t < g->probs.size(); t++) g->probs[t] = t % 3 == 0 ? 1.0f : 0.0f;
		std::fill_n(g->probs.begin(), g->probsC[0], 0.0f);
		std::vector<int> path;
		g->samplePath(path, false);
		first.insert(path[0]);
		g->buildGuesses(H, {0, 1}, path);
		ASSERT_EQ(graphtest::checkGenotypes(2, unit, H), "");
	}
	// Over 400 draws, every transition of layer 0 must have been chosen at least once.
	EXPECT_EQ(first.size(), g->probsC[0]);
}

TEST(GraphSampling, UnorderedPairsSplitAtRandomWhereBothLeaveOneNode) {
	auto g = makeGraph(2, {{"0"}, {"0", "1"}}, {"0>0,0>0", "0>0,0>1", "0>0,1>0"});
	const std::vector<int> path = {0, 0, 0};
	std::vector<chaplotype> H(2, chaplotype(2));
	putils::initRandom(seedWithFirstDraw(true));
	g->buildGuesses(H, {0, 1}, path);
	// Both haplotypes leave the single node 0, so a draw below 0.5 decides that H[0] takes the 1
	// at the second site.
	EXPECT_EQ(H[0].toString(), "01");
	EXPECT_EQ(H[1].toString(), "00");
	putils::initRandom(seedWithFirstDraw(false));
	g->buildGuesses(H, {0, 1}, path);
	EXPECT_EQ(H[0].toString(), "00");
	EXPECT_EQ(H[1].toString(), "01");

	// This overload writes flag vectors, and a draw of 0.5 or above gives the 1 to the second of
	// them.
	std::vector<std::vector<bool>> out;
	putils::initRandom(seedWithFirstDraw(false));
	g->buildGuesses(out, path, 0, 1);
	EXPECT_EQ(graphtest::dumpFlags(out[0]), "00");
	EXPECT_EQ(graphtest::dumpFlags(out[1]), "01");
}

TEST(GraphSampling, HaplotypesAreWrittenAtTheirSitesOnly) {
	// Segments that straddle byte boundaries, into haplotypes that already
	// hold other alleles.
	std::string text;
	for (int i = 0; i < 37; i++) text += i % 5 == 0 ? "01 " : (i % 3 ? "11 " : "00 ");
	auto g = graphtest::build(2, {text}, true);
	std::vector<chaplotype> H(3, chaplotype(37));
	// H[0] is all ones and H[2] alternates, so any write outside H[2] and H[1], or any write that
	// misses a site, shows up below.
	for (int q = 0; q < 37; q++) H[0].set(q, true), H[2].set(q, q % 2);
	g->maximize(H, {2, 1});
	const auto unit = graphtest::parseMember(text);
	for (int q = 0; q < 37; q++) {
		EXPECT_EQ(H[2][q], unit.g0[q]) << q;
		EXPECT_EQ(H[1][q], unit.g1[q]) << q;
		EXPECT_TRUE(H[0][q]);
	}
}

TEST(GraphSampling, BurnInSumFraction) {
	// With three iterations, the fraction goes 1, 0.5, 0, 0 as the first argument runs from 0 to
	// 3; with zero or one iteration it is 0.
	EXPECT_EQ(genotype_graph::burnInSumFraction(0, 0), 0.0);
	EXPECT_EQ(genotype_graph::burnInSumFraction(0, 1), 0.0);
	EXPECT_EQ(genotype_graph::burnInSumFraction(0, 3), 1.0);
	EXPECT_EQ(genotype_graph::burnInSumFraction(1, 3), 0.5);
	EXPECT_EQ(genotype_graph::burnInSumFraction(2, 3), 0.0);
	EXPECT_EQ(genotype_graph::burnInSumFraction(3, 3), 0.0);
}
