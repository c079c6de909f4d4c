// Transition likelihoods from genotype likelihoods at missing sites.

#include <limits>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "utils/lfile.h"

TEST(GraphLikelihoods, NoMissingSiteGivesEqualLikelihoods) {
	auto g = graphtest::build(2, {"01 01 01 01 00"});
	// Fifteen values, three for each of the five sites; because no site is missing, the test
	// expects every transition of layer l to get 1/probsC[l] and every weight in probs to be reset
	// to zero.
	g->computeLikesFromGLsUnr(std::vector<float>(15, 0.3f));
	for (int l = 0; l < g->nLayers(); l++)
		for (uint32_t k = 0; k < g->probsC[l]; k++) EXPECT_FLOAT_EQ(g->Likes[g->probsI[l] + k], 1.0f / g->probsC[l]);
	for (const float w : g->probs) EXPECT_EQ(w, 0.0f);
}

TEST(GraphLikelihoods, MissingSitesReadTheTermOfTheirAlleles) {
	auto h = graphtest::build(1, {"."});
	// The expected 0.4 and 0.6 equal the two homozygous terms, 0.2 and 0.3, each divided by their
	// sum 0.5; the middle term 0.5 does not enter.
	h->computeLikesFromGLsHap({0.2f, 0.5f, 0.3f});
	// Layer 0 enters and layer 1 leaves the segment: both read the site.
	EXPECT_FLOAT_EQ(h->Likes[0], 0.4f);
	EXPECT_FLOAT_EQ(h->Likes[1], 0.6f);
	EXPECT_FLOAT_EQ(h->Likes[2], 0.4f);
	EXPECT_FLOAT_EQ(h->Likes[3], 0.6f);

	auto u = graphtest::build(2, {".."});  // configurations (0,0) (1,1) (0,1)
	// Each unordered configuration takes its own term: (0,0) the first value 0.1, (1,1) the last
	// value 0.3, and the mixed (0,1) the middle value 0.6.
	u->computeLikesFromGLsUnr({0.1f, 0.6f, 0.3f});
	EXPECT_FLOAT_EQ(u->Likes[0], 0.1f);
	EXPECT_FLOAT_EQ(u->Likes[1], 0.3f);
	EXPECT_FLOAT_EQ(u->Likes[2], 0.6f);

	auto d = graphtest::build(3, {"..", "11"});  // codes 3, 7: slots (0,1,1) and (1,1,1)
	// The two configurations differ only in the first vector, reading its middle term 0.6 and its
	// last term 0.2, so the first one gets 0.6/0.8 = 0.75.
	d->computeLikesFromGLsDuo({0.2f, 0.6f, 0.2f}, {0.1f, 0.1f, 0.8f});
	EXPECT_FLOAT_EQ(d->Likes[0], 0.6f / (0.6f + 0.2f));
	auto t = graphtest::build(4, {"..", "00", "01"});  // father transmits the child's 1: codes 8, 12
	// Both parents' vectors are flat, so only the first vector separates the two configurations:
	// its terms 0.3 and 0.2 are divided by their sum 0.5, giving 0.6 and 0.4.
	t->computeLikesFromGLsTri({0.5f, 0.3f, 0.2f}, {1, 1, 1}, {1, 1, 1});
	EXPECT_FLOAT_EQ(t->Likes[0], 0.3f / 0.5f);
	EXPECT_FLOAT_EQ(t->Likes[1], 0.2f / 0.5f);
}

TEST(GraphLikelihoods, UninformativeTriplesAndImpossibleLayersStayUniform) {
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	// Each triple leaves nothing to choose by: all zero, not-a-number, infinite, negative, or zero
	// at both homozygous terms, which are the only ones a haploid reads.
	for (const std::vector<float>& gl : {std::vector<float>{0, 0, 0}, std::vector<float>{nan, 0.5f, 0.5f},
	                                     std::vector<float>{inf, 0.1f, 0.1f}, std::vector<float>{-1, 0.5f, 0.5f},
	                                     std::vector<float>{0, 1, 0}}) {
		auto h = graphtest::build(1, {". 1"});
		// The first three values belong to the missing first site; the last three belong to the
		// observed second site.
		h->computeLikesFromGLsHap({gl[0], gl[1], gl[2], 0, 0, 1});
		EXPECT_EQ(h->Likes, std::vector<float>({0.5f, 0.5f, 0.5f, 0.5f})) << gl[0] << " " << gl[1];
	}
	auto g = graphtest::build(2, {"01 01"});
	// Two sites need six values at three per site, so five values make the call throw.
	EXPECT_THROW(g->computeLikesFromGLsUnr(std::vector<float>(5, 1.0f)), myException);
}

TEST(GraphLikelihoods, MakeAndCombine) {
	auto g = graphtest::makeGraph(1, {{"0", "1"}}, {"0>0 0>1", "0>0 1>0"});
	g->probs = {0.25f, 0.75f, 0.5f, 0.5f};
	// makeLikelihoods copies the weights into Likes and then zeroes probs.
	g->makeLikelihoods();
	EXPECT_EQ(g->Likes, std::vector<float>({0.25f, 0.75f, 0.5f, 0.5f}));
	EXPECT_EQ(g->probs, std::vector<float>(4, 0.0f));

	g->Likes = {0.5f, 0.25f, 1, 1};
	std::vector<double> w = {2, 4};
	// Layer 0 multiplies each weight by its likelihood, 2 × 0.5 and 4 × 0.25; it writes the
	// products back into w and returns their sum, 2.
	EXPECT_EQ(g->combineProbsWithLikes(0, w), 2.0);
	EXPECT_EQ(w, std::vector<double>({1, 1}));
	// A not-a-number likelihood makes a product not-a-number, and the call throws with a message
	// naming the function, the unit and the layer.
	g->Likes[1] = std::numeric_limits<float>::quiet_NaN();
	try {
		g->combineProbsWithLikes(0, w);
		FAIL() << "no exception";
	} catch (const myException& e) {
		EXPECT_STREQ(e.what(), "NaN in combineProbsWithLikes / i=unit b=0");
	}
}
