// The window copying model against the brute-force reference (every node
// path a window and slot mask allow, one plain forward pass each), to
// 1e-12, on random graphs of every unit type, with one window and with
// overlapping windows across the 50-site rescaling points, and with rare
// alleles, so that the conditioning haplotypes agree over runs of sites
// inside segments, across rescaling points and at segment ends.

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "models/haplotype_segment.h"
#include "common/random_units.h"
#include "segment_test_helpers.h"

using namespace segtest;

namespace {

// Tables start filled with this value, and the reference is built with the same fill, so a cell
// that the model leaves unwritten only compares equal if the reference leaves it unwritten too.
constexpr double unset = -1.0;
constexpr double tolerance = 1e-12;

std::unique_ptr<genotype_graph> builtGraph(std::mt19937& rng, int type, int n) {
	return units::randomUnit(rng, type, n, 0.3, 0.05, true, "unit");
}

// Returns the largest number of node paths over all windows, which is the product of the node
// counts HapsC over a window's segments. For example, segments with 2, 3 and 4 nodes give 24
// paths. The brute-force reference must walk every one of them.
double pathsPerWindow(const genotype_graph& G, const windows& win) {
	double worst = 0.0;
	for (size_t w = 0; w < win.segment_first.size(); w++) {
		double p = 1.0;
		for (int s = win.segment_first[w]; s <= win.segment_last[w]; s++) p *= G.HapsC[s];
		worst = std::max(worst, p);
	}
	return worst;
}

// A null mask selects the unmasked overload. The check is on the largest cell difference, and
// where names the cell that reaches it.
void expectAgreement(const genotype_graph& G, const std::vector<chaplotype>& H, const std::vector<std::vector<int>>& cond,
                     const windows& win, const hmm_parameters& P, const Mask* mask) {
	haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
	Table out = table(G, unset);
	if (mask) model.expectation(&G, P, *mask, out);
	else model.expectation(&G, P, out);
	const Table ref = reference(G, H, cond, win, P, mask, unset);
	std::string where;
	EXPECT_LE(maxDifference(out, ref, where), tolerance) << where;
}

struct scenario {
	const char* name;
	int type;          // 0: hand-made random graph, 1 to 4: built unit
	int sites;         // built units: sites; hand-made: segments
	int span;          // segments per window; 0 for one window
	int maxSites;      // hand-made: sites per segment
	bool randomMasks;  // hand-made: random (not product-shaped) slot masks
	double ones = 0.5; // frequency of allele 1 in the haplotypes
};

// gtest uses this to print a failing parameter, so messages show the scenario's name rather than
// its raw bytes.
void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

class SegmentOracle : public ::testing::TestWithParam<scenario> {};

}  // namespace

TEST_P(SegmentOracle, AgreesWithEveryPathEnumeration) {
	const scenario& sc = GetParam();
	// The seed depends only on type and span, so scenarios that differ only in ones or randomMasks
	// replay the same stream of draws.
	std::mt19937 rng(1234 + sc.type * 17 + sc.span);
	int checked = 0;
	// Draws graphs until six are small enough to enumerate, giving up after 200 trials. In that
	// case the final check reports the shortfall.
	for (int trial = 0; checked < 6 && trial < 200; trial++) {
		auto G = sc.type == 0 ? randomGraph(rng, sc.sites, 5, sc.maxSites) : builtGraph(rng, sc.type, sc.sites);
		const windows win = sc.span == 0 ? wholeGraph(*G) : overlapping(*G, sc.span);
		// Windows with more than 4096 paths are skipped to keep the enumeration short.
		if (pathsPerWindow(*G, win) > 4096) continue;
		checked++;
		const int sites = G->nSites();
		// The K used for conditioning and the K given to the parameters are drawn separately, so
		// they usually differ. This exercises the model when the switch weight's K and the window
		// size disagree.
		const int nHaps = 30, K = 1 + static_cast<int>(rng() % 12);
		const auto H = randomHaplotypes(rng, nHaps, sites, sc.ones);
		const auto cond = randomConditioning(rng, static_cast<int>(win.snp_first.size()), nHaps, K);
		const hmm_parameters P = randomParameters(rng, sites, nHaps, 1 + static_cast<int>(rng() % 12));
		SCOPED_TRACE(std::string(sc.name) + " trial " + std::to_string(trial) + ", " + std::to_string(G->nSegments())
			+ " segments, " + std::to_string(sites) + " sites, K=" + std::to_string(K));
		// Types 0 to 2 are checked without a mask, and types 0, 3 and 4 are checked with masks, so
		// hand-made graphs get both checks. Types 3 and 4 check each mask their own graph
		// produces.
		if (sc.type <= 2) expectAgreement(*G, H, cond, win, P, nullptr);
		if (sc.type == 0 || sc.type >= 3) {
			std::vector<Mask> masks;
			if (sc.type >= 3) G->mask(masks);
			else masks = {sc.randomMasks ? randomMask(rng, *G, 0.45) : fullMask(*G)};
			for (const Mask& m : masks) expectAgreement(*G, H, cond, win, P, &m);
		}
	}
	EXPECT_EQ(checked, 6) << "too few graphs small enough to enumerate";
}

INSTANTIATE_TEST_SUITE_P(Units, SegmentOracle,
	::testing::Values(
		scenario{"haploid, one window", 1, 14, 0, 0, false},
		scenario{"unrelated, one window", 2, 12, 0, 0, false},
		scenario{"duo, one window", 3, 10, 0, 0, false},
		scenario{"trio, one window", 4, 8, 0, 0, false},
		scenario{"haploid, windows", 1, 160, 4, 0, false},
		scenario{"unrelated, windows", 2, 140, 3, 0, false},
		scenario{"duo, windows", 3, 120, 3, 0, false},
		scenario{"trio, windows", 4, 120, 3, 0, false},
		scenario{"hand-made, one window, long segments", 0, 3, 0, 60, false},
		scenario{"hand-made, windows across rescaling sites", 0, 9, 4, 35, false},
		scenario{"hand-made, random masks, one window", 0, 4, 0, 30, true},
		scenario{"hand-made, random masks, windows", 0, 10, 3, 40, true},
		scenario{"unrelated, windows, rare alleles", 2, 140, 3, 0, false, 0.03},
		scenario{"trio, windows, rare alleles", 4, 120, 3, 0, false, 0.03},
		scenario{"hand-made, windows across rescaling sites, rare alleles", 0, 9, 4, 35, false, 0.02},
		scenario{"hand-made, random masks, windows, rare alleles", 0, 10, 3, 40, true, 0.02}),
	[](const ::testing::TestParamInfo<scenario>& info) {
		std::string s;
		// gtest accepts only letters, digits and underscores in parameter names, so every other
		// character of the scenario name becomes '_'.
		for (const char* p = info.param.name; *p; p++) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
		return s;
	});

// A mask that allows every cell must leave the result unchanged, to 1e-13, across overlapping
// windows.
TEST(SegmentOracle, FullMaskMatchesTheUnmaskedModel) {
	std::mt19937 rng(99);
	for (int trial = 0; trial < 10; trial++) {
		// The segment count grows with the trial, from 2 to 11.
		auto G = randomGraph(rng, 2 + trial, 8, 70);
		const int sites = G->nSites();
		const auto H = randomHaplotypes(rng, 16, sites);
		const windows win = overlapping(*G, 3);
		const auto cond = randomConditioning(rng, static_cast<int>(win.snp_first.size()), 16, 5);
		const hmm_parameters P = randomParameters(rng, sites, 16, 5);
		haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		Table plain = table(*G, unset), masked = table(*G, unset);
		model.expectation(G.get(), P, plain);
		model.expectation(G.get(), P, fullMask(*G), masked);
		std::string where;
		EXPECT_LE(maxDifference(plain, masked, where), 1e-13) << where;
	}
}
