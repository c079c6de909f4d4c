// The graph data model: identity defaults, the transition byte, layer and
// segment tables, uniform and normalised weights.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"

// Builds a trio with the child pushed before both parents, so the name, index, property and
// main-flag fields are shown to land in their own members whatever the push order; the trio graph
// reports four slots.
TEST(GraphModel, ConstructorsSetTheIdentityDefaults) {
	genotype_graph g;
	EXPECT_EQ(g.slots(), 255);
	EXPECT_EQ(g.famID, -1);
	EXPECT_EQ(g.fname, "0");
	EXPECT_EQ(g.mname, "0");
	EXPECT_EQ(g.findex, -1);
	EXPECT_EQ(g.mindex, -1);
	EXPECT_EQ(g.index, -1);
	EXPECT_FALSE(g.fmain);
	EXPECT_FALSE(g.scaffolded);
	EXPECT_TRUE(g.trans.empty() && g.HapsC.empty() && g.Haps.size() == 0);

	genotype_graph t(unit_type::trio, 7);
	t.pushChild("kid", 3, {"a"});
	t.pushFather("dad", true, 1, {"b", "c"});
	t.pushMother("mum", false, 2, {});
	EXPECT_EQ(t.slots(), 4);
	EXPECT_EQ(t.famID, 7);
	EXPECT_EQ(t.name, "kid");
	EXPECT_EQ(t.index, 3);
	EXPECT_EQ(t.fname, "dad");
	EXPECT_TRUE(t.fmain);
	EXPECT_EQ(t.fproperties.size(), 2u);
	EXPECT_EQ(t.mindex, 2);
}

// pushTrans puts the first list's node in the low four bits and the second's in the high four, so
// {3} and {5} give 0x53; probsI holds each layer's first index into probs and probsC its count, so
// layers of 1 and 3 transitions give {0, 1} and {1, 3}.
TEST(GraphModel, PushTransAndPushHapsFillTheTables) {
	genotype_graph g(unit_type::haploid, 0);
	g.pushTrans({{3}, {5}});
	EXPECT_EQ(g.trans, std::vector<uint8_t>({0x53}));
	g.pushTrans({{0, 1, 2}, {0, 0, 0}});
	EXPECT_EQ(g.probsI, std::vector<uint32_t>({0, 1}));
	EXPECT_EQ(g.probsC, std::vector<uint32_t>({1, 3}));
	EXPECT_EQ(g.probs.size(), 4u);

	// Two segments: 2 nodes of 2 sites start at bit 0, then 3 nodes of 3 sites start at bit 4;
	// HapsC counts nodes and HapsS counts sites per node.
	g.pushHaps({{true, false}, {false, true}});
	g.pushHaps({{true, true, false}, {false, false, true}, {true, false, true}});
	EXPECT_EQ(g.HapsI, std::vector<uint32_t>({0, 4}));
	EXPECT_EQ(g.HapsC, std::vector<uint32_t>({2, 3}));
	EXPECT_EQ(g.HapsS, std::vector<uint32_t>({2, 3}));
	// getA(1, 2, 0) reads bit HapsI[1] + 2 * HapsS[1].
	EXPECT_EQ(g.getA(1, 2, 0), g.Haps[4 + 6]);
	EXPECT_EQ(g.getA(1, 2, 0), 1);
	EXPECT_EQ(g.getA(1, 1, 2), 1);
	EXPECT_EQ(g.getA(0, 1, 0), 0);
	// getB maps a site to its segment: sites 0 and 1 lie in segment 0, sites 2 to 4 in segment 1,
	// and anything outside the 5 sites gives -1.
	EXPECT_EQ(g.getB(0), 0);
	EXPECT_EQ(g.getB(1), 0);
	EXPECT_EQ(g.getB(2), 1);
	EXPECT_EQ(g.getB(4), 1);
	EXPECT_EQ(g.getB(5), -1);
	EXPECT_EQ(g.getB(-1), -1);
}

TEST(GraphModel, InitialiseAndNormalize) {
	// One segment of three nodes, with three transitions entering it and three leaving, so each
	// layer's uniform weight is 1/3.
	auto g = graphtest::makeGraph(1, {{"0", "1", "1"}}, {"0>0 0>1 0>2", "0>0 1>0 2>0"});
	g->initialise();
	for (const float w : g->probs) EXPECT_EQ(w, static_cast<float>(1.0 / 3.0));
	// normalize works layer by layer: the first layer sums to 4 and becomes 1/4, 1/4, 1/2; the
	// second sums to 0 and becomes uniform.
	g->probs = {1, 1, 2, 0, 0, 0};
	g->normalize();
	EXPECT_EQ(g->probs, std::vector<float>({0.25f, 0.25f, 0.5f, 1.0f / 3, 1.0f / 3, 1.0f / 3}));
	// A layer without usable weight becomes uniform instead of not-a-number.
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	for (const auto& layer : {std::vector<float>{nan, 1, 1}, std::vector<float>{inf, 1, 0}, std::vector<float>{0, 0, 0}}) {
		// The second layer {2, 2, 4} normalises to 1/4, 1/4, 1/2, so probs[5] must read 0.5
		// whatever the first layer held.
		g->probs = {layer[0], layer[1], layer[2], 2, 2, 4};
		g->normalize();
		for (int j = 0; j < 3; j++) EXPECT_EQ(g->probs[j], static_cast<float>(1.0 / 3.0));
		EXPECT_EQ(g->probs[5], 0.5f);
	}
	g->reset();
	for (const float w : g->probs) EXPECT_EQ(w, 0.0f);
}

TEST(GraphModel, PhasedNeedsTwoLayersOfOneTransition) {
	// With one transition per layer the graph counts as phased and its weights read 1; with two
	// per layer it does not, and the weights stay 0.
	auto one = graphtest::makeGraph(2, {{"01"}}, {"0>0,0>0", "0>0,0>0"});
	EXPECT_TRUE(one->phased());
	EXPECT_EQ(one->probs, std::vector<float>({1.0f, 1.0f}));
	auto two = graphtest::makeGraph(2, {{"0", "1"}}, {"0>0,0>1 0>1,0>1", "0>0,1>0 1>0,1>0"});
	EXPECT_FALSE(two->phased());
	EXPECT_EQ(two->probs, std::vector<float>(4, 0.0f));
}
