// Conditional weights and forward-backward posteriors on hand-made graphs.

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"

using graphtest::makeGraph;

namespace {

// Weights are turned into conditionals, then the forward and backward passes fill F and B, and
// expectation writes the posteriors back into probs.
void propagate(genotype_graph& g) {
	std::vector<std::vector<double>> F, B;
	g.join2cond();
	g.forward(F);
	g.backward(B);
	g.expectation(F, B);
}

}  // namespace

TEST(GraphPropagation, OneTransitionPerLayerEndsAtOne) {
	// When each layer holds a single transition, its posterior is 1 whatever weight it started
	// with, including 0.
	auto g = makeGraph(2, {{"01"}}, {"0>0,0>0", "0>0,0>0"});
	g->probs = {0.3f, 0.0f};
	propagate(*g);
	EXPECT_EQ(g->probs, std::vector<float>({1.0f, 1.0f}));
}

TEST(GraphPropagation, Join2condNormalisesWithinFromConfigurations) {
	// join2cond divides each weight by the sum over transitions leaving the same node. In layer 1,
	// node 0 has 1, 1, 2 (sum 4), giving 0.25, 0.25, 0.5; node 1 has 0, 0, which becomes uniform
	// at 0.5 each; each transition of layer 2 leaves its own node, so each becomes 1.
	auto g = makeGraph(1, {{"0", "1"}, {"00", "01", "10"}}, {"0>0 0>1", "0>0 0>1 0>2 1>0 1>1", "0>0 1>0 2>0"});
	g->probs = {3, 1, 1, 1, 2, 0, 0, 5, 5, 5};
	g->join2cond();
	EXPECT_EQ(g->probs, std::vector<float>({0.75f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));
}

TEST(GraphPropagation, UnorderedFromConfigurationsMatchCrosswise) {
	for (const bool scaffolded : {false, true}) {
		// Layer 1 leaves (0,1) and (1,0). Unscaffolded, these are one unordered configuration, so
		// the weights 1 and 3 share a sum and become 0.25 and 0.75; scaffolded, each stands alone
		// and becomes 1.
		auto g = makeGraph(2, {{"0", "1"}, {"0", "1"}}, {"0>0,0>1 0>1,0>0", "0>0,1>1 1>1,0>0", "0>0,1>0 1>0,0>0"}, scaffolded);
		g->probs = {1, 1, 1, 3, 1, 1};
		g->join2cond();
		EXPECT_EQ(g->probs[2], scaffolded ? 1.0f : 0.25f);
		EXPECT_EQ(g->probs[3], scaffolded ? 1.0f : 0.75f);
	}
}

TEST(GraphPropagation, AnUnlinkedTransitionGetsNoWeight) {
	// Layer 0 only enters node 0, so the transition 1>1 of layer 1 starts from a node that no path
	// reaches.
	auto g = makeGraph(1, {{"0", "1"}, {"0", "1"}}, {"0>0", "0>0 0>1 1>1", "0>0 1>0"});
	g->initialise();
	std::vector<std::vector<double>> F, B;
	g->forward(F);
	g->backward(B);
	// Transition 2 of layer 1 is that 1>1, and its forward value is zero.
	EXPECT_EQ(F[1][2], 0.0);
	g->expectation(F, B);
	EXPECT_EQ(g->probs[3], 0.0f);
	EXPECT_FLOAT_EQ(g->probs[1] + g->probs[2], 1.0f);
}

TEST(GraphPropagation, ExpectationWritesOnlyTheLayersItIsGiven) {
	auto g = makeGraph(1, {{"0", "1"}}, {"0>0 0>1", "0>0 1>0"});
	g->probs = {1, 3, 7, 7};
	std::vector<std::vector<double>> F, B;
	g->forward(F);
	g->backward(B);
	// With the last layer's forward values dropped, expectation rewrites layer 0 only, from
	// weights 1 and 3 to 0.25 and 0.75, and layer 1 keeps its 7s.
	F.pop_back();
	g->expectation(F, B);
	EXPECT_EQ(g->probs, std::vector<float>({0.25f, 0.75f, 7.0f, 7.0f}));
}
