// The correction driver: children ordered after their parents, founders'
// switches repaired from their children, and simulated families whose
// transmitted haplotypes are known.

#include <gtest/gtest.h>

#include "common/throws.h"

#include "pedwise/pedhap.h"
#include "pedwise_test_helpers.h"

using pedtest::rowString;
using pedtest::sample;
using pedtest::setHap;

namespace {

struct corrected {
	std::unique_ptr<pedtest::run> r;
	std::unique_ptr<pedhap> P;
};

corrected correctRun(std::unique_ptr<pedtest::run> r, bool writeBack = true) {
	corrected c{std::move(r), nullptr};
	c.P = std::make_unique<pedhap>(c.r->filter, c.r->GH, c.r->header1, c.r->header2);
	c.P->correct();
	if (writeBack) c.P->haps->getVORSKEN2(c.r->filter, c.r->GH);
	return c;
}

std::vector<uint8_t> pathOf(const std::string& s) {
	std::vector<uint8_t> v;
	for (char c : s) v.push_back(static_cast<uint8_t>(c - '0'));
	return v;
}

}  // namespace

TEST(Pedhap, TrioStatesToPathValues) {
	const uint8_t expected[8][2] = {{0, 1}, {1, 0}, {0, 3}, {1, 2}, {2, 1}, {3, 0}, {2, 3}, {3, 2}};
	for (int b = 0; b < 8; ++b) {
		uint8_t f = 9, m = 9;
		trioPathValues(b, f, m);
		EXPECT_EQ(f, expected[b][0]) << b;
		EXPECT_EQ(m, expected[b][1]) << b;
	}
}

TEST(Pedhap, TrioChildEndsPaternalFirst) {
	// The child's row 1 carries the father's row 1 and its row 0 the
	// (homozygous) mother's: trio state 5 at every site.
	auto r = pedtest::makeRun(4, 1.0,
	                          {{"f", "0", "0", "1", "0000", "1111"}, {"m", "0", "0", "2", "0000", "0000"},
	                           {"k", "f", "m", "1", "0000", "1111"}});
	{
		pedhap P(r->filter, r->GH, r->header1, r->header2);
		P.trio->setHaps(P.haps->getHap("f"), P.haps->getHap("m"), P.haps->getHap("k"));
		P.trio->EM(100);
		P.trio->viterbi();
		EXPECT_EQ(P.trio->path, std::vector<uint8_t>(4, 5));
	}
	corrected c = correctRun(std::move(r));
	EXPECT_EQ(setHap(*c.r, "k", 0), "1111");
	EXPECT_EQ(setHap(*c.r, "k", 1), "0000");
	// After the reordering the second pass reads state 4: father's row 1 in
	// the child's row 0.
	EXPECT_EQ(c.P->paths.at({"f", "k"}), std::vector<uint8_t>(4, 2));
	EXPECT_EQ(c.P->paths.at({"m", "k"}), std::vector<uint8_t>(4, 1));
	EXPECT_EQ(c.P->paths.size(), 2u);
	EXPECT_EQ(setHap(*c.r, "f", 0), "0000");  // parents keep their haplotypes
}

TEST(Pedhap, SingleKnownParentOrdersTheChildAfterIt) {
	struct {
		const char* what;
		std::vector<sample> samples;
		const char *first, *second;
	} cases[] = {
		// The child's row 1 follows the father: it moves to row 0.
		{"father only",
		 {{"f", "0", "0", "1", "0110", "1001"}, {"k", "f", "ghost", "1", "1111", "0110"}},
		 "0110",
		 "1111"},
		// With only the mother known, the maternal haplotype goes first.
		{"mother only",
		 {{"m", "0", "0", "2", "0011", "1100"}, {"k", "ghost", "m", "2", "0000", "1100"}},
		 "1100",
		 "0000"},
	};
	for (auto& c : cases) {
		corrected out = correctRun(pedtest::makeRun(4, 1.0, c.samples));
		EXPECT_EQ(setHap(*out.r, "k", 0), c.first) << c.what;
		EXPECT_EQ(setHap(*out.r, "k", 1), c.second) << c.what;
		EXPECT_EQ(out.P->paths.size(), 1u);
	}
}

TEST(Pedhap, UnrelatedSamplesAndChildrenOfAbsentParentsAreLeftAlone) {
	auto r = pedtest::makeRun(4, 1.0, {{"a", "0", "0", "1", "0110", "1001"}, {"k", "x", "y", "1", "1111", "0110"}});
	corrected c = correctRun(std::move(r));
	EXPECT_TRUE(c.P->paths.empty());
	EXPECT_FALSE(c.P->haps->holds("a"));  // no rows for families of one
	EXPECT_EQ(setHap(*c.r, "a", 0), "0110");
	EXPECT_EQ(setHap(*c.r, "k", 0), "1111");
	EXPECT_EQ(setHap(*c.r, "k", 1), "0110");
}

TEST(Pedhap, FounderFlipsOnlyWhereTwoChildrenSwitchTogether) {
	// The founder is heterozygous everywhere; the children's paths say
	// whether they changed the inherited haplotype between sites 3 and 4.
	const std::string changed = "00002222", stays = "00000000";
	struct {
		int switching;
		const char *h0, *h1;
	} cases[] = {{1, "00000000", "11111111"}, {2, "00001111", "11110000"}, {3, "00001111", "11110000"}};
	for (const auto& c : cases) {
		auto r = pedtest::makeRun(8, 1.0,
		                          {{"f", "0", "0", "1", "00000000", "11111111"}, {"m", "0", "0", "2", "00000000", "00000000"},
		                           {"k1", "f", "m", "1", "00000000", "00000000"}, {"k2", "f", "m", "1", "00000000", "00000000"},
		                           {"k3", "f", "m", "1", "00000000", "00000000"}});
		pedhap P(r->filter, r->GH, r->header1, r->header2);
		const char* kids[] = {"k1", "k2", "k3"};
		for (int k = 0; k < 3; ++k) P.paths[{"f", kids[k]}] = pathOf(k < c.switching ? changed : stays);
		P.minRecombinant("f");
		unsigned char** F = P.haps->getHap("f");
		EXPECT_EQ(rowString(F[0], 8), c.h0) << c.switching;
		EXPECT_EQ(rowString(F[1], 8), c.h1) << c.switching;
	}
}

TEST(Pedhap, MinRecombinantLeavesNonFoundersAndSmallFamiliesAlone) {
	const std::string changed = "00002222";
	// One child only; and a parent with a known parent of its own.
	auto r = pedtest::makeRun(8, 1.0,
	                          {{"g", "0", "0", "1", "00000000", "11111111"}, {"p", "g", "0", "1", "00000000", "11111111"},
	                           {"k1", "p", "0", "1", "00000000", "00000000"}, {"k2", "p", "0", "1", "00000000", "00000000"},
	                           {"h", "0", "0", "1", "00000100", "00000000"}, {"h1", "h", "0", "1", "0", "0"},
	                           {"h2", "h", "0", "1", "0", "0"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	P.paths[{"g", "p"}] = pathOf(changed);
	P.paths[{"p", "k1"}] = pathOf(changed);
	P.paths[{"p", "k2"}] = pathOf(changed);
	P.paths[{"h", "h1"}] = pathOf("22222000");
	P.paths[{"h", "h2"}] = pathOf("22222000");
	for (const char* id : {"g", "p", "h"}) P.minRecombinant(id);
	EXPECT_EQ(rowString(P.haps->getHap("g")[0], 8), "00000000");
	EXPECT_EQ(rowString(P.haps->getHap("p")[0], 8), "00000000");
	EXPECT_EQ(rowString(P.haps->getHap("h")[0], 8), "00000100");  // a single heterozygous site
}

TEST(PedhapDeath, PhaseNeedsAKnownParent) {
	auto r = pedtest::makeRun(2, 1.0, {{"a", "0", "0", "1", "01", "10"}, {"b", "a", "0", "1", "01", "10"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	EXPECT_FAILS_MATCHING(P.phase("a"), "sample \\[a\\] has no known parent");
	EXPECT_FAILS_MATCHING(P.phase("nobody"), "unknown sample \\[nobody\\]");
	EXPECT_FAILS_MATCHING(P.minRecombinant("nobody"), "unknown sample \\[nobody\\]");
}

namespace {

// Sites the parents resolve for a child: heterozygous in the child's input
// (no planted error there) and not heterozygous in every known parent.
struct resolved_check {
	int checked = 0, wrong = 0;
};

resolved_check checkChild(const pedtest::simulated& sim, const pedtest::run& r, size_t c, bool fatherKnown, bool motherKnown) {
	resolved_check out;
	const sample& kid = sim.samples[c];
	const std::string h0 = setHap(r, kid.name, 0), h1 = setHap(r, kid.name, 1);
	auto parentHet = [&](const std::string& name, size_t l) {
		for (const sample& s : sim.samples)
			if (s.name == name) return s.h0[l] != s.h1[l];
		return true;
	};
	const std::vector<uint8_t>& truth = fatherKnown ? sim.paternal[c] : sim.maternal[c];
	for (size_t l = 0; l < h0.size(); ++l) {
		if (h0[l] == h1[l] || sim.errorSite[c][l]) continue;
		const bool fh = fatherKnown ? parentHet(kid.father, l) : true;
		const bool mh = motherKnown ? parentHet(kid.mother, l) : true;
		if (fh && mh) continue;
		++out.checked;
		if (h0[l] - '0' != truth[l]) ++out.wrong;
	}
	return out;
}

// Switches of a founder's corrected phase against its true haplotypes over
// its heterozygous sites.
int founderSwitches(const pedtest::simulated& sim, const pedtest::run& r, size_t j) {
	const std::string h0 = setHap(r, sim.samples[j].name, 0);
	int switches = 0, last = -1;
	for (size_t l = 0; l < h0.size(); ++l) {
		if (sim.paternal[j][l] == sim.maternal[j][l]) continue;
		const int orient = (h0[l] - '0') == sim.paternal[j][l] ? 0 : 1;
		if (last >= 0 && orient != last) ++switches;
		last = orient;
	}
	return switches;
}

}  // namespace

TEST(Pedhap, SimulatedFamiliesRecoverTransmittedHaplotypes) {
	std::vector<pedtest::family_spec> fams = {
		{"t1", 1, true, true, 0, 0, 2, 150},    {"t2", 1, true, true, 1, 1, 3, 80},
		{"fo", 1, true, false, 0, 0, 2, 150},   {"mo", 1, false, true, 0, 0, 2, 150},
		{"nuc", 3, true, true, 2, 1, 2, 150},   {"pair", 2, true, true, 1, 0, 2, 120},
	};
	const int nsites = 1500;
	const pedtest::simulated sim = pedtest::simulateFamilies(nsites, fams, 2024);
	corrected c = correctRun(pedtest::makeRun(nsites, 0.06, sim.samples));
	int checked = 0;
	for (size_t j = 0; j < sim.samples.size(); ++j) {
		const sample& s = sim.samples[j];
		const std::string h0 = setHap(*c.r, s.name, 0), h1 = setHap(*c.r, s.name, 1);
		// Only the phase changes, never a genotype.
		for (int l = 0; l < nsites; ++l)
			ASSERT_EQ((h0[l] - '0') + (h1[l] - '0'), (s.h0[l] - '0') + (s.h1[l] - '0')) << s.name << " site " << l;
		if (sim.isFounder[j]) continue;
		const bool fatherKnown = s.father != "ghost", motherKnown = s.mother != "ghost";
		const resolved_check rc = checkChild(sim, *c.r, j, fatherKnown, motherKnown);
		EXPECT_GT(rc.checked, 100) << s.name;
		EXPECT_EQ(rc.wrong, 0) << s.name << " of " << rc.checked;
		checked += rc.checked;
	}
	EXPECT_GT(checked, 1000);
	// Founders with two or more children lose the switches put into their
	// input phase.
	for (size_t j = 0; j < sim.samples.size(); ++j) {
		const std::string& name = sim.samples[j].name;
		int expected = -1;
		if ((name.rfind("nuc_", 0) == 0 && sim.isFounder[j]) || name == "pair_father") expected = 0;
		if (name == "t2_father") expected = 1;  // a trio's parents have one child each: their switches stay
		if (expected >= 0) {
			EXPECT_EQ(founderSwitches(sim, *c.r, j), expected) << name;
		}
	}
}

TEST(Pedhap, HaploidFatherAndFilteredSites) {
	// A male father on chromosome X (one haplotype) and an output filter that
	// drops site 1: the models still see every site with its true position,
	// and the corrected order is written back at the kept sites only.
	auto r = pedtest::makeRun(4, 1.0,
	                          {{"f", "0", "0", "1", "0010", "", 1}, {"m", "0", "0", "2", "1100", "1100"},
	                           {"k", "f", "m", "2", "1100", "0010"}});
	r->filter.snpExclude[2000] = true;
	corrected c = correctRun(std::move(r));
	EXPECT_EQ(c.P->haps->positions, (std::vector<int>{1000, 2000, 3000, 4000}));
	EXPECT_EQ(setHap(*c.r, "k", 0), "0110");
	EXPECT_EQ(setHap(*c.r, "k", 1), "1000");
	EXPECT_EQ(setHap(*c.r, "f", 0), "0010");
	EXPECT_EQ(c.r->GH.indexH[0].size(), 1u);
}
