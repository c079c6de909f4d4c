// Interpolation on the site map and the sex-specific recombination table
// the two models share.

#include <cmath>

#include <gtest/gtest.h>

#include "pedwise/hmm_duo.h"
#include "pedwise_test_helpers.h"

namespace {

// Builds a map whose nsnp comes from the bp count; cm is taken as given, so each case below
// supplies equal-length vectors.
geneticMap mapOf(std::vector<double> bp, std::vector<double> cm) {
	geneticMap m;
	m.nsnp = static_cast<int>(bp.size());
	m.bp = std::move(bp);
	m.cm = std::move(cm);
	return m;
}

}  // namespace

// Expected values follow straight-line interpolation, with the end slopes extended outward.
// Beyond: 2.0 + (3000 − 2000) × 1/1000 = 3.0. Tied points at one position give the last of the
// tie. A single point, or all points at one position, gives a constant. Every cm of −1 means no
// map, and any query then returns −1, as the empty map does.
TEST(GeneticMap, Interpolation) {
	struct {
		const char* what;
		std::vector<double> bp, cm;
		int x;
		double expected;
	} cases[] = {
		{"interior", {1000, 2000}, {1.0, 2.0}, 1500, 1.5},
		{"at the last point", {1000, 2000}, {1.0, 2.0}, 2000, 2.0},
		{"beyond", {1000, 2000}, {1.0, 2.0}, 3000, 3.0},
		{"below, first slope", {1000, 2000}, {1.0, 2.0}, 500, 0.5},
		{"at an interior point", {1000, 2000, 3000}, {1.0, 2.0, 4.0}, 2000, 2.0},
		{"tied interior: last of the tie", {1000, 2000, 2000, 3000}, {1.0, 2.0, 2.5, 3.5}, 2000, 2.5},
		{"after a tie", {1000, 2000, 2000, 3000}, {1.0, 2.0, 2.5, 3.5}, 2500, 3.0},
		{"beyond a tied last interval", {1000, 2000, 2000}, {1.0, 2.0, 2.5}, 3000, 2.5},
		{"below a tied first point", {1000, 1000, 2000}, {1.0, 1.5, 2.5}, 500, 1.0},
		{"one point", {1000}, {1.7}, 50, 1.7},
		{"one point, beyond", {1000}, {1.7}, 5000, 1.7},
		{"all at one position", {1000, 1000}, {1.0, 2.0}, 500, 1.0},
		{"no map", {1000, 2000, 3000}, {-1.0, -1.0, -1.0}, 2500, -1.0},
		{"no map, below", {1000, 2000, 3000}, {-1.0, -1.0, -1.0}, 10, -1.0},
		{"empty", {}, {}, 10, -1.0},
	};
	for (const auto& c : cases) {
		const geneticMap m = mapOf(c.bp, c.cm);
		EXPECT_DOUBLE_EQ(m.interpolate(c.x), c.expected) << c.what;
	}
	// A default-constructed map is not the empty one: it gives a fixed 595.0 here rather than −1.
	EXPECT_DOUBLE_EQ(geneticMap().interpolate(500000000), 595.0);
}

TEST(GeneticMap, UnsortedPointsUseTheFirstPointAbove) {
	// Scanning from the first point: 3000 is the first above 2500, so the
	// interval is (1000, 3000), not (2000, 3000).
	const geneticMap m = mapOf({1000, 3000, 2000, 4000}, {1.0, 3.0, 2.5, 4.0});
	// The scan picks the first point above 2500, which is 3000, and pairs it with the point before
	// it in storage, 1000. That gives 1.0 + (3.0 − 1.0) × 1500/2000 = 2.5.
	EXPECT_DOUBLE_EQ(m.interpolate(2500), 2.5);
	// For 3500 the pair is (2000, 2.5) and (4000, 4.0), because 2000 is stored just before 4000.
	EXPECT_DOUBLE_EQ(m.interpolate(3500), 2.5 + 1.5 / 2000 * 1500);
	std::vector<double> out;
	// The vector overload fills out with the same values as the single-position call.
	m.interpolate(std::vector<int>{2500, 3500}, out);
	EXPECT_DOUBLE_EQ(out[0], 2.5);
	EXPECT_DOUBLE_EQ(out[1], m.interpolate(3500));
}

TEST(GeneticMap, FromTheRunCatalogue) {
	// The map built from the run keeps both points at 200. So 200 reads 1.5, the last of the tie,
	// and 300 lies halfway to 400: (1.5 + 3.5)/2 = 2.5.
	auto r = pedtest::makeRun({100, 200, 200, 400}, {0.0, 1.0, 1.5, 3.5}, {});
	const geneticMap m(r->GH);
	EXPECT_EQ(m.nsnp, 4);
	EXPECT_EQ(m.bp, (std::vector<double>{100, 200, 200, 400}));
	std::vector<double> out;
	EXPECT_EQ(m.interpolate(std::vector<int>{100, 200, 300}, out), 0);
	EXPECT_EQ(out, (std::vector<double>{0.0, 1.5, 2.5}));
}

// Interval 0 spans 1 cM, giving rho = 1 − exp(−1 × 0.7539868/100) for the male. Interval 1 spans 2
// cM, so female norec is exp(−2 × 0.012460132). The last site starts no interval and holds zeros.
TEST(SexSpecificTable, RecombinationProbabilitiesAndLengths) {
	// Sites 10, 11 and 13 cM: the lengths cover 3 cM, not the 13 cM of the
	// last site's absolute position.
	const geneticMap m = mapOf({1000, 2000, 3000}, {10.0, 11.0, 13.0});
	const sex_specific_table t = buildSexSpecificTable({1000, 2000, 3000}, m);
	EXPECT_NEAR(t.rho_male[0], 1.0 - std::exp(-0.007539868), 1e-15);
	EXPECT_NEAR(t.rho_male[0], 0.0075115, 1e-7);
	EXPECT_NEAR(t.rho_female[0], 0.0123828, 1e-7);
	EXPECT_NEAR(t.norec_female[1], std::exp(-2 * 0.012460132), 1e-15);
	EXPECT_EQ(t.rho_male[2], 0.0);
	EXPECT_EQ(t.norec_male[2], 0.0);
	EXPECT_NEAR(t.length_male, 3.0 * 0.7539868 / 100.0, 1e-15);
	EXPECT_NEAR(t.length_female, 3.0 * 1.2460132 / 100.0, 1e-15);
}

// Negative cM steps are treated as no distance: rho 0, norec 1. The lengths span the first to the
// last site's cM, which is 6 − 5 = 1 here, not a sum of positive steps.
TEST(SexSpecificTable, NoMapAndBackwardMapGiveNoNegativeQuantities) {
	const geneticMap none = mapOf({1000, 2000}, {-1.0, -1.0});
	sex_specific_table t = buildSexSpecificTable({1000, 2000}, none);
	EXPECT_EQ(t.rho_male[0], 0.0);
	EXPECT_EQ(t.length_male, 0.0);
	EXPECT_EQ(t.length_female, 0.0);
	const geneticMap backward = mapOf({1000, 2000, 3000}, {5.0, 4.0, 6.0});
	t = buildSexSpecificTable({1000, 2000, 3000}, backward);
	EXPECT_EQ(t.rho_female[0], 0.0);
	EXPECT_EQ(t.norec_female[0], 1.0);
	EXPECT_GT(t.rho_female[1], 0.0);
	EXPECT_NEAR(t.length_male, 1.0 * 0.7539868 / 100.0, 1e-15);
	// A single site covers no distance.
	t = buildSexSpecificTable({1000}, backward);
	EXPECT_EQ(t.length_male, 0.0);
	EXPECT_EQ(t.rho_male, std::vector<double>{0.0});
}
