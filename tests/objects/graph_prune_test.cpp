// Pruning and merging: the threshold, link repair, the merge scan, merged
// node numbering and rewiring, and the rebuilt graph.

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "objects/genotype_graph_merge.h"
#include "utils/putils.h"

using graphtest::dumpFlags;
using graphtest::dumpLayers;
using graphtest::dumpSegments;
using graphtest::makeGraph;

// Per layer, pruning ranks transitions by weight and keeps the fewest whose sum strictly exceeds
// the threshold; for example, 0.5 alone does not exceed 0.6 but 0.5 + 0.3 does, so two are kept.
TEST(GraphPrune, ThresholdKeepsTheShortestRunThatExceedsIt) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		std::vector<float> weights;
		double threshold;
		uint32_t kept;
	} cases[] = {
		{{0.5f, 0.3f, 0.2f}, 0.99, 3},
		{{0.995f, 0.005f, 0.0f}, 0.99, 1},
		{{0.75f, 0.25f, 0.0f}, 0.75, 2},  // strict: 0.75 does not exceed 0.75
		{{0.75f, 0.25f, 0.0f}, 0.7, 1},
		{{0.2f, 0.3f, 0.5f}, 0.6, 2},     // ranked by weight, not by position
		{{0.0f, 0.0f, 0.0f}, 0.99, 3},    // no weight: uniform, all kept
		{{nan, 1.0f, 1.0f}, 0.5, 2},      // not-a-number: uniform
		{{0.5f, 0.3f, 0.2f}, -1.0, 1},    // a negative threshold keeps the best
	};
	for (const Case& c : cases) {
		// Both layers get the same weights, so both must keep the same count; a single segment is
		// not merged, and every weight ends at zero.
		auto g = makeGraph(1, {{"00", "01", "10"}}, {"0>0 0>1 0>2", "0>0 1>0 2>0"});
		for (int j = 0; j < 3; j++) g->probs[j] = g->probs[3 + j] = c.weights[j];
		g->pruneAndMerge(c.threshold);
		EXPECT_EQ(g->probsC[0], c.kept) << c.threshold;
		EXPECT_EQ(g->probsC[1], c.kept);
		EXPECT_EQ(dumpSegments(*g), "[00,01,10]");
		for (const float w : g->probs) EXPECT_EQ(w, 0.0f);
	}
	// A layer with one transition keeps it under any threshold.
	auto single = makeGraph(1, {{"0"}}, {"0>0", "0>0"});
	single->pruneAndMerge(0.99);
	EXPECT_EQ(dumpLayers(*single), "0>0 | 0>0");
}

TEST(GraphPrune, ConsolideKeepsTheBestLinkedTransitionEarliestOnTies) {
	auto g = makeGraph(1, {{"0", "1"}, {"00", "01", "10"}}, {"0>0 0>1", "0>0 0>1 0>2 1>0 1>1 1>2", "0>0 1>0 2>0"});
	g->probs = {0.5f, 0.5f, 0.1f, 0.3f, 0.3f, 0.2f, 0.05f, 0.05f, 1, 1, 1};
	std::vector<bool> keep(g->probs.size(), false);
	keep[1] = true;  // layer 0: 0>1, whose node 1 nothing kept leaves
	keep[2] = true;  // layer 1: 0>0, which nothing kept enters
	keep[8] = true;
	// Node 1 of layer 0 gains its best way out, 1>0 at 0.2 (index 5). Transition 0>0 of layer 1
	// gains its best way in, layer 0's 0>0 (index 0). The second call finds nothing left to add.
	EXPECT_EQ(g->consolide(keep), 2);
	EXPECT_EQ(dumpFlags(keep), "11100100100");
	EXPECT_EQ(g->consolide(keep), 0);

	g->probs = {0.5f, 0.5f, 0.1f, 0.3f, 0.3f, 0.1f, 0.3f, 0.3f, 1, 1, 1};
	// The second argument is a position in trans, the transition index times slots(): maxN looks
	// in layer 1 for the best transition leaving where transition 1 (0>1) ends.
	EXPECT_EQ(g->maxN(1, 1 * g->slots()), 6);  // 1>1 and 1>2 tie: the first
	// maxP goes backward from transition 5 (1>0) to the best transition of layer 0 that enters its
	// node 1, which is index 1.
	EXPECT_EQ(g->maxP(0, 5 * g->slots()), 1);
	EXPECT_EQ(g->maxN(0, 0), 0);
	// A layer without transitions has no best one, so maxN returns -1.
	auto e = makeGraph(1, {{"0"}}, {"0>0", ""});
	EXPECT_EQ(e->maxN(1, 0), -1);
}

TEST(GraphPrune, LinkedAndEqualMatchCrosswiseOnlyInAnUnorderedPair) {
	for (const bool scaffolded : {false, true}) {
		// Transition 0 ends at nodes (1,2). Transition 2 starts at (2,1), crosswise, and
		// transition 3 starts at (1,2), straight. Only an unscaffolded pair treats the crosswise
		// one as linked and as equal.
		auto g = makeGraph(2, {{"0", "1", "0"}}, {"0>1,0>2 0>0,0>0", "2>0,1>0 1>0,2>0"}, scaffolded);
		const int t = 0, next = 2 * 2, straight = 3 * 2;
		EXPECT_EQ(g->linked(t, next), !scaffolded);
		EXPECT_TRUE(g->linked(t, straight));
		EXPECT_EQ(g->equalP(next, straight), !scaffolded);
		EXPECT_EQ(g->equalN(t, 1 * 2), false);
		EXPECT_EQ(g->fromKey(next) == g->fromKey(straight), !scaffolded);
	}
	genotype_graph odd(static_cast<unit_type>(5), 0);
	odd.trans.assign(10, 0);
	EXPECT_FALSE(odd.linked(0, 5));
}

TEST(GraphPrune, SortRanksByWeightStablyWithNotANumberLast) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// Higher weight ranks first. Equal weights do not rank before each other, so a stable sort
	// keeps their order, and not-a-number ranks after every number.
	EXPECT_TRUE(compTransition({1.0f, 0}, {0.5f, 1}));
	EXPECT_FALSE(compTransition({0.5f, 0}, {0.5f, 1}));
	EXPECT_TRUE(compTransition({0.0f, 0}, {nan, 1}));
	EXPECT_FALSE(compTransition({nan, 0}, {0.0f, 1}));
	EXPECT_FALSE(compTransition({nan, 0}, {nan, 1}));

	auto g = makeGraph(1, {{"00", "01", "10", "11"}}, {"0>0 0>1 0>2 0>3", "0>0 1>0 2>0 3>0"});
	g->probs = {0.25f, nan, 0.5f, 0.25f, 1, 1, 1, 1};
	g->Likes = {1, 2, 3, 4, 5, 6, 7, 8};
	// Layer 0 becomes 0.5, 0.25, 0.25, NaN, with the tied 0.25s in their old order. Likes moves
	// with its transitions to 3, 1, 4, 2, while layer 1, all equal, stays.
	g->sort();
	EXPECT_EQ(graphtest::dumpLayer(*g, 0), "0>2 0>0 0>3 0>1");
	EXPECT_EQ(g->Likes, std::vector<float>({3, 1, 4, 2, 5, 6, 7, 8}));
	EXPECT_TRUE(std::isnan(g->probs[3]));
}

// chooseMerge returns the inner layer to merge across, or -1. In the case names, each candidate is
// written as (distinct count, ambiguity of its two segments), for example (5,10) for layer 1,
// whose neighbours have ambiguity 4 + 6.
TEST(GraphPrune, MergeScanOrderAndLimits) {
	struct Case {
		const char* what;
		std::vector<int> distinct;  // per layer, first and last unused
		std::vector<size_t> bytes;
		std::vector<int> amb;       // per segment
		size_t limit;
		int choice;
	} cases[] = {
		{"(5,10) (4,12) (3,9): the third replaces the first", {0, 5, 4, 3, 0}, {0, 5, 4, 3, 0}, {4, 6, 6, 3}, 10, 3},
		{"(4,12) (5,10) (3,9): the third", {0, 4, 5, 3, 0}, {0, 4, 5, 3, 0}, {6, 6, 4, 5}, 10, 3},
		{"(5,10) (4,12): the larger ambiguity sum is rejected", {0, 5, 4, 0}, {0, 5, 4, 0}, {4, 6, 6}, 10, 1},
		{"equal distinct counts keep the earlier", {0, 4, 4, 0}, {0, 4, 4, 0}, {1, 2, 1}, 10, 1},
		{"12 bytes exceed the unordered limit", {0, 3, 0}, {0, 12, 0}, {1, 1}, 10, -1},
		{"12 bytes fit the ordered limit", {0, 3, 0}, {0, 12, 0}, {1, 1}, 32, 1},
		{"ambiguity 12 + 10 never merges", {0, 1, 0}, {0, 2, 0}, {12, 10}, 10, -1},
		{"ambiguity 11 + 10 does", {0, 1, 0}, {0, 2, 0}, {11, 10}, 10, 1},
		{"more than 8 codes", {0, 9, 0}, {0, 9, 0}, {1, 1}, 32, -1},
		{"a single segment has no inner layer", {0, 0}, {0, 0}, {1}, 10, -1},
	};
	// The cases also show the limits: 12 bytes over a limit of 10 are rejected, an ambiguity sum
	// of 22 is rejected while 21 passes, and more than 8 distinct codes are rejected.
	for (const Case& c : cases) EXPECT_EQ(chooseMerge(c.distinct, c.bytes, c.amb, c.limit), c.choice) << c.what;
}

TEST(GraphPrune, MergedNodesAreNumberedInOrderOfFirstUse) {
	auto g = makeGraph(2, {{"0", "1"}, {"00", "01", "10", "11"}}, {"0>0,0>1", "0>1,1>2 0>1,1>3", "1>0,2>0 1>0,3>0"});
	g->initialise();
	g->pruneAndMerge(0.99);
	// Layer 0 pairs node 0 with node 1. Following layer 1 gives 001 first, then 110, then 111, and
	// they are numbered 0, 1, 2 in that order.
	EXPECT_EQ(dumpSegments(*g), "[001,110,111]");
	EXPECT_EQ(dumpLayers(*g), "0>0,0>1 0>0,0>2 | 0>0,1>0 0>0,2>0");
	EXPECT_EQ(dumpFlags(g->Ambs), "111");
	EXPECT_EQ(graphtest::checkInvariants(*g, 3), "");
}

TEST(GraphPrune, UnorderedMergesRewireStraightAndCrosswise) {
	// Both haplotypes on one node before a layer that splits them: the
	// neighbouring layer gets both pairings.
	auto g = makeGraph(2, {{"0", "1"}, {"0"}, {"0", "1"}},
	                   {"0>0,0>1", "0>0,1>0", "0>0,0>1", "0>0,1>0"});
	g->initialise();
	g->pruneAndMerge(0.99);
	EXPECT_EQ(dumpSegments(*g), "[000,101,100,001]");
	EXPECT_EQ(dumpLayers(*g), "0>0,0>1 0>2,0>3 | 0>0,1>0 2>0,3>0");
	// The middle site has one node only, so its flag is 0.
	EXPECT_EQ(dumpFlags(g->Ambs), "101");

	// The same split merged first (the left segment is too ambiguous to
	// join): the layer before it gains the crosswise pairing.
	const std::string zeros(21, '0'), ambs = std::string(22, '1') + "01";
	auto h = makeGraph(2, {{"0" + zeros, "1" + zeros}, {"0"}, {"0", "1"}}, {"0>0,0>1", "0>0,1>0", "0>0,0>1", "0>0,1>0"},
	                   false, ambs);
	h->initialise();
	h->pruneAndMerge(0.99);
	// The left segment stays whole, and the middle and right segments become one.
	EXPECT_EQ(h->nSegments(), 2);
	EXPECT_EQ(dumpSegments(*h).substr(dumpSegments(*h).find(' ') + 1), "[00,01]");
	EXPECT_EQ(dumpLayers(*h), "0>0,0>1 | 0>0,1>1 0>1,1>0 | 0>0,1>0");
}

TEST(GraphPrune, RebuiltGraphHasZeroWeightsNoLikelihoodsAndOneFlagPerSite) {
	// Seeded generators and weights drawn as u⁴, most of them near zero, give a reproducible prune
	// of a graph with a missing site.
	putils::initRandom(11);
	auto g = graphtest::build(2, {"01 01 01 01 .. 01 11 01"});
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> u(0.0, 1.0);
	for (auto& w : g->probs) w = static_cast<float>(std::pow(u(rng), 4));
	g->Likes.assign(g->probs.size(), 0.5f);
	g->pruneAndMerge(0.99);
	// After rebuilding, Likes is cleared, probs is all zero, Ambs holds one flag for each of the
	// eight sites, and the invariants hold.
	EXPECT_TRUE(g->Likes.empty());
	for (const float w : g->probs) EXPECT_EQ(w, 0.0f);
	EXPECT_EQ(g->Ambs.size(), 8u);
	EXPECT_EQ(graphtest::checkInvariants(*g, 8), "");
	// Layer 0 holds one transition per unordered configuration of segment 0.
	std::set<std::pair<int, int>> configs;
	for (uint32_t t = 0; t < g->probsC[1]; t++) {
		// The low four bits of each slot entry are taken, and each pair is stored smaller first so
		// that crosswise pairs count once.
		const int a = g->trans[(g->probsI[1] + t) * 2] & 15, b = g->trans[(g->probsI[1] + t) * 2 + 1] & 15;
		configs.insert({std::min(a, b), std::max(a, b)});
	}
	EXPECT_EQ(g->probsC[0], configs.size());

	// A single segment is pruned and rebuilt without merging.
	auto one = graphtest::build(2, {"01 01"});
	// Only the 0.99 transition of each layer exceeds 0.9; it is the one pairing 01 with 10, while
	// all four nodes keep their places.
	one->probs = {0.01f, 0.99f, 0.01f, 0.99f};
	one->pruneAndMerge(0.9);
	EXPECT_EQ(dumpLayers(*one), "0>2,0>3 | 2>0,3>0");
	EXPECT_EQ(dumpSegments(*one), "[00,11,01,10]");
}

TEST(GraphPrune, TypeOneAndTrioFlagsComeFromTheNodesSlotsCanEnter) {
	// Two of four haploid nodes survive; they differ only at the second site.
	auto g = makeGraph(1, {{"00", "01", "10", "11"}}, {"0>0 0>1 0>2 0>3", "0>0 1>0 2>0 3>0"});
	// The surviving nodes 00 and 01 agree at the first site and differ at the second, so only the
	// second site is flagged.
	g->probs = {0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f};
	g->pruneAndMerge(0.9);
	EXPECT_EQ(dumpFlags(g->Ambs), "01");
}
