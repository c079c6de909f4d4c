// Graph construction: segment growth at its limits, the assignments each
// kind of unit allows, Mendel fallbacks and the layers between segments.

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "objects/genotype_graph_builders.h"
#include "utils/lfile.h"

using graphtest::build;
using graphtest::dumpConfigurations;
using graphtest::dumpFlags;
using graphtest::dumpLayer;
using graphtest::dumpSegments;

// One row of the build table: the unit type as buildUnit reads it (1 haploid, 2 unrelated, 3 duo,
// 4 trio) and one genotype text per member, parents first. It also holds the expected dumps of
// segments, configurations and the Ambs and Missing flags.
struct BuildCase {
	const char* what;
	int type;
	std::vector<std::string> members;
	const char* segments;
	const char* configurations;
	const char* ambs;
	const char* missing;
	// The builder's return value: the duo and trio rows with a site that breaks the Mendel rules
	// expect 1, and every other row expects 0.
	int result;
};

// Makes gtest show only the row's description when it names a failing parameter.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.what; }

class BuildTable : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildTable, SegmentsConfigurationsAndFlags) {
	const BuildCase& c = GetParam();
	int result = -1;
	auto g = build(c.type, c.members, false, &result);
	EXPECT_EQ(dumpSegments(*g), c.segments) << c.what;
	EXPECT_EQ(dumpConfigurations(*g), c.configurations) << c.what;
	EXPECT_EQ(dumpFlags(g->Ambs), c.ambs) << c.what;
	EXPECT_EQ(dumpFlags(g->Missing), c.missing) << c.what;
	EXPECT_EQ(result, c.result) << c.what;
	// nSites is taken from the graph's own Ambs size, so this checks that segment lengths, Ambs
	// and Missing agree with one another.
	EXPECT_EQ(graphtest::checkInvariants(*g, static_cast<int>(g->Ambs.size())), "") << c.what;
	for (const float w : g->probs) EXPECT_EQ(w, 0.0f);
	EXPECT_TRUE(g->Likes.empty());
}

// Segments print as [node,...], with each node's alleles over the segment's sites. Configurations
// print as the node each slot takes. For example, two heterozygotes give nodes 00,11,01,10, which
// pair as (0,1) and (2,3) because each pair sums to the genotypes.
INSTANTIATE_TEST_SUITE_P(Builders, BuildTable, ::testing::Values(
	BuildCase{"unrelated homozygous everywhere: one node, one configuration", 2, {"00 11 00 00"},
	          "[0100]", "(0,0)", "0000", "0000", 0},
	BuildCase{"two heterozygotes: the first gives slot 0 the first allele only", 2, {"01 01"},
	          "[00,11,01,10]", "(0,1)(2,3)", "11", "00", 0},
	BuildCase{"three heterozygotes reach 8 nodes, the fourth opens a segment", 2, {"01 01 01 01"},
	          "[000,111,001,110,010,101,011,100] [0,1]", "(0,1)(2,3)(4,5)(6,7) (0,1)", "1111", "0000", 0},
	BuildCase{"first heterozygote as 10 keeps the first allele on slot 0", 2, {"10 01"},
	          "[10,01,11,00]", "(0,1)(2,3)", "11", "00", 0},
	BuildCase{"two missing sites: 10 configurations, the limit, accepted", 2, {".. .."},
	          "[00,01,10,11]", "(0,0)(1,1)(0,1)(2,2)(3,3)(2,3)(0,2)(1,3)(0,3)(1,2)", "11", "11", 0},
	BuildCase{"a third missing site (36 configurations) opens a segment", 2, {".. .. .."},
	          "[00,01,10,11] [0,1]", "(0,0)(1,1)(0,1)(2,2)(3,3)(2,3)(0,2)(1,3)(0,3)(1,2) (0,0)(1,1)(0,1)", "111", "111", 0},
	BuildCase{"haploid: three missing sites give 8 nodes, a fourth opens a segment", 1, {". . . . 1"},
	          "[000,001,010,011,100,101,110,111] [01,11]", "(0)(1)(2)(3)(4)(5)(6)(7) (0)(1)", "11110", "11110", 0},
	BuildCase{"haploid typed: a single node", 1, {"1 0 1"}, "[101]", "(0)", "000", "000", 0},
	BuildCase{"duo, parent 00 and child 01: code 1 only, not ambiguous", 3, {"00", "01"},
	          "[0,1]", "(0,0,1)", "0", "0", 0},
	BuildCase{"duo, both heterozygous: codes 3 and 4, ambiguous", 3, {"01", "01"},
	          "[0,1]", "(0,1,1)(1,0,0)", "1", "0", 0},
	BuildCase{"duo, parent 00 and child 11: all 8 codes, counted", 3, {"00 00", "11 00"},
	          "[00,10]", "(0,0,0)(0,0,1)(0,1,0)(0,1,1)(1,0,0)(1,0,1)(1,1,0)(1,1,1)", "10", "00", 1},
	BuildCase{"trio, all heterozygous: codes 5 and 10", 4, {"01", "01", "01"},
	          "[0,1]", "(0,1,0,1)(1,0,1,0)", "1", "0", 0},
	BuildCase{"trio, parents 00 and child 01: every code, counted", 4, {"00", "00", "01"},
	          "[0,1]", "(0,0,0,0)(0,0,0,1)(0,0,1,0)(0,0,1,1)(0,1,0,0)(0,1,0,1)(0,1,1,0)(0,1,1,1)"
	                   "(1,0,0,0)(1,0,0,1)(1,0,1,0)(1,0,1,1)(1,1,0,0)(1,1,0,1)(1,1,1,0)(1,1,1,1)", "1", "0", 1},
	BuildCase{"trio, every member missing: 16 codes, missing flag", 4, {"..", "..", ".."},
	          "[0,1]", "(0,0,0,0)(0,0,0,1)(0,0,1,0)(0,0,1,1)(0,1,0,0)(0,1,0,1)(0,1,1,0)(0,1,1,1)"
	                   "(1,0,0,0)(1,0,0,1)(1,0,1,0)(1,0,1,1)(1,1,0,0)(1,1,0,1)(1,1,1,0)(1,1,1,1)", "1", "1", 0},
	BuildCase{"trio, only the child missing: the parents' codes", 4, {"01", "11", ".."},
	          "[0,1]", "(0,1,1,1)(1,0,1,1)", "1", "1", 0}));

// Every member is missing at the first site and heterozygous at the next two. The entry layer
// takes the full 32 configurations over the first two sites. The third site opens segment 1, and
// the layer between the segments holds 32 × 2 transitions.
TEST(GraphBuild, TrioAcceptsExactly32ConfigurationsAndOpensASegmentAfter) {
	auto g = build(4, {".. 01 01", ".. 01 01", ".. 01 01"});
	ASSERT_EQ(g->nSegments(), 2);
	EXPECT_EQ(g->HapsS[0], 2u);
	EXPECT_EQ(g->HapsC[0], 4u);
	EXPECT_EQ(g->probsC[0], 32u);
	EXPECT_EQ(g->probsC[1], 32u * 2u);
}

// With every site scaffolded, only the scaffold's own order survives: two nodes and the single
// configuration (0,1). The third argument, true, forces the scaffold-aware builder for the later
// cases.
TEST(GraphBuild, ScaffoldedHeterozygotesKeepTheScaffoldOrientation) {
	auto g = build(2, {"0|1 1|0 0|1 1|0"});
	EXPECT_TRUE(g->scaffolded);
	EXPECT_EQ(dumpSegments(*g), "[0101,1010]");
	EXPECT_EQ(dumpConfigurations(*g), "(0,1)");
	// An unscaffolded heterozygote in a scaffolded unit keeps both orders,
	// even while both slots share one node.
	auto h = build(2, {"01"}, true);
	EXPECT_EQ(dumpConfigurations(*h), "(0,1)(1,0)");
	auto m = build(2, {".."}, true);
	EXPECT_EQ(dumpConfigurations(*m), "(0,0)(1,1)(0,1)(1,0)");
}

// Five heterozygotes: three fill segment 0 (8 nodes, 4 configurations) and two go to segment 1 (4
// nodes, 2 configurations). The inner layer holds 4 × 2 straight moves plus a crosswise twin for
// each, which is 16 in all.
TEST(GraphBuild, InnerLayersLinkEveryConfigurationAndAddCrosswiseMoves) {
	auto g = build(2, {"01 01 01 01 01"});
	ASSERT_EQ(g->nSegments(), 2);
	EXPECT_EQ(dumpConfigurations(*g), "(0,1)(2,3)(4,5)(6,7) (0,1)(2,3)");
	const std::string inner = dumpLayer(*g, 1);
	EXPECT_EQ(inner.substr(0, 31), "0>0,1>1 0>1,1>0 0>2,1>3 0>3,1>2");
	EXPECT_EQ(g->probsC[1], 4u * 2u * 2u);
	// No crosswise moves once the slots are ordered.
	auto s = build(2, {"0|1 1|0 01 01 01"});
	ASSERT_EQ(s->nSegments(), 2);
	EXPECT_EQ(dumpConfigurations(*s), "(0,1)(2,3)(4,5)(6,7) (0,1)(1,0)");
	EXPECT_EQ(s->probsC[1], 4u * 2u);
}

// A single segment with one configuration has one entry and one exit transition, each weighted 1.
// Two configurations leave four weights at 0 and the graph unphased.
TEST(GraphBuild, PhasedOnlyForOneSegmentEnteredAndLeftByOneTransition) {
	for (const char* text : {"00 11 00", "01"}) {
		auto g = build(2, {text});
		EXPECT_TRUE(g->phased()) << text;
		EXPECT_EQ(g->probs, std::vector<float>({1.0f, 1.0f}));
	}
	auto g = build(2, {"01 01"});
	EXPECT_FALSE(g->phased());
	EXPECT_EQ(g->probs, std::vector<float>({0.0f, 0.0f, 0.0f, 0.0f}));
}

// An empty site list and lists of unequal length are refused with myException; the empty unrelated
// case carries the message "no site".
TEST(GraphBuild, RefusesAnEmptySiteListAndShortLists) {
	std::vector<bool> none, one = {false}, two = {false, true};
	genotype_graph g(unit_type::unrelated, 0);
	try {
		g.buildUnr(none, none, none);
		FAIL() << "no exception";
	} catch (const myException& e) {
		EXPECT_STREQ(e.what(), "no site");
	}
	genotype_graph h(unit_type::unrelated, 0);
	EXPECT_THROW(h.buildUnr(two, two, one), myException);
	genotype_graph t(unit_type::trio, 0);
	EXPECT_THROW(t.buildTrio(two, two, two, two, two, two, two, two, one), myException);
	genotype_graph hap(unit_type::haploid, 0);
	EXPECT_THROW(hap.buildHap(none, none), myException);
}

// Duo codes have 3 bits: bit 2 is parent slot 0 (shared with the child), bit 1 the parent's other
// allele and bit 0 the child's other allele. The parent's sum is bit2+bit1 and the child's is
// bit2+bit0. Trio codes have 4 bits a,b,c,d: father a+b, mother c+d, child a+d. A missing member
// (sum -2) admits every value.
TEST(GraphBuild, CandidateCodesFollowTheMendelRules) {
	// Every combination of the members' allele sums (-2 for missing).
	const int sums[] = {-2, 0, 1, 2};
	// Maps an allele sum to a pair with that sum: 0 gives (0,0), 1 gives (1,0), 2 gives (1,1) and
	// missing gives (-1,-1).
	auto pairOf = [](int s) { return s < 0 ? std::pair{-1, -1} : std::pair{s >= 1 ? 1 : 0, s == 2 ? 1 : 0}; };
	for (int p : sums)
		for (int c : sums) {
			std::vector<int> out;
			getCandidate(out, pairOf(p).first, pairOf(p).second, pairOf(c).first, pairOf(c).second);
			std::vector<int> expected;
			for (int k = 0; k < 8; k++)
				if ((p < 0 || (k >> 2 & 1) + (k >> 1 & 1) == p) && (c < 0 || (k >> 2 & 1) + (k & 1) == c)) expected.push_back(k);
			EXPECT_EQ(out, expected) << p << " " << c;
			for (int k = 0; k < 8; k++)
				EXPECT_EQ(isCompatible(k >> 2 & 1, k >> 1 & 1, k & 1, p < 0 ? -1 : p, c < 0 ? -1 : c),
				          std::find(expected.begin(), expected.end(), k) != expected.end());
			for (int m : sums) {
				std::vector<int> trio;
				getCandidate(trio, pairOf(p).first, pairOf(p).second, pairOf(m).first, pairOf(m).second, pairOf(c).first,
				             pairOf(c).second);
				std::vector<int> want;
				for (int k = 0; k < 16; k++) {
					const int a = k >> 3 & 1, b = k >> 2 & 1, cc = k >> 1 & 1, d = k & 1;
					if ((p < 0 || a + b == p) && (m < 0 || cc + d == m) && (c < 0 || a + d == c)) want.push_back(k);
				}
				EXPECT_EQ(trio, want) << p << " " << m << " " << c;
			}
		}
	// With everyone heterozygous, only 0101 (5) and 1010 (10) give father, mother and child a sum
	// of 1 each.
	std::vector<int> out;
	getCandidate(out, 0, 1, 0, 1, 0, 1);
	EXPECT_EQ(out, std::vector<int>({5, 10}));
}

// The leading heterozygote, 500 homozygous sites and the next two heterozygotes make the three
// heterozygotes that fill 8 nodes. Segment 0 therefore spans 503 sites, and the last heterozygote
// opens segment 1.
TEST(GraphBuild, SegmentsCoverLongRunsInOrder) {
	// A long homozygous run stays in the segment that a heterozygote opened.
	std::string text = "01";
	for (int i = 0; i < 500; i++) text += i % 2 ? " 11" : " 00";
	text += " 01 01 01";
	auto g = build(2, {text});
	ASSERT_EQ(g->nSegments(), 2);
	EXPECT_EQ(g->HapsS[0], 503u);
	EXPECT_EQ(g->HapsS[1], 1u);
	// Site 0 separates node 0 from node 1; site 1 is 00 and site 2 is 11 on every node.
	EXPECT_EQ(g->getA(0, 1, 0), 1);
	EXPECT_EQ(g->getA(0, 1, 2), 1);
	EXPECT_EQ(g->getA(0, 0, 2), 1);
	EXPECT_EQ(g->getA(0, 0, 1), 0);
}
