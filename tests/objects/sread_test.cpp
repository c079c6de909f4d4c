// The sequencing read record: coverage count, read probability under a
// haplotype, and its two text forms.

#include <gtest/gtest.h>

#include <sstream>

#include "objects/sread.h"
#include "utils/lfile.h"

// Sites start at −1 and count as uncovered, so the product over covered sites is empty and gives
// 1.0.
TEST(Sread, UnfilledRecord) {
	const std::string name = "read7";
	const sread r(name, 3);
	EXPECT_EQ(r.countHets(), 0);
	EXPECT_FALSE(r.isPaired());
	EXPECT_EQ(r.computeProb({true, false, true}), 1.0);
	EXPECT_EQ(r.toString(), "-1.000 -1.000 -1.000 ");
	std::ostringstream out;
	r.verbose(out);
	EXPECT_EQ(out.str(), "read7  r1=0 r2=0 [0, -1] [1, -1] [2, -1]\n");
}

// A covered site contributes its value when the haplotype holds true there and 1 minus that value
// otherwise, so the first row gives 0.9 × (1 − 0.2).
TEST(Sread, ProbabilityOverCoveredSites) {
	std::string name = "r";
	sread r(name, 4);
	r.site_probs[1] = 0.9f;
	r.site_probs[3] = 0.2f;
	r.r1 = true;
	EXPECT_FALSE(r.isPaired());
	r.r2 = true;
	// isPaired needs both r1 and r2 set.
	EXPECT_TRUE(r.isPaired());
	EXPECT_EQ(r.countHets(), 2);
	struct row {
		std::vector<bool> hap;
		double p;
	};
	const row rows[] = {
		{{false, true, true, false}, 0.9 * 0.8},
		{{true, false, false, true}, 0.1 * 0.2},
		{{false, true, false, true, true}, 0.9 * 0.2},   // longer haplotypes are fine
	};
	for (const row& x : rows) EXPECT_NEAR(r.computeProb(x.hap), x.p, 1e-7);
	// A value of 0 still counts as covered.
	r.site_probs[0] = 0.0f;
	EXPECT_EQ(r.countHets(), 3);
	// Site 0 holds 0 under a true allele, which makes the whole product 0.
	EXPECT_EQ(r.computeProb({true, true, true, false}), 0.0);
	EXPECT_EQ(r.toString(), "0.000 0.900 -1.000 0.200 ");
	std::ostringstream out;
	r.verbose(out);
	EXPECT_EQ(out.str(), "r  r1=1 r2=1 [0, 0] [1, 0.9] [2, -1] [3, 0.2]\n");
}

// A haplotype shorter than the site count throws myException.
TEST(Sread, ShortHaplotypeIsRefused) {
	std::string name = "r";
	sread r(name, 3);
	EXPECT_THROW(r.computeProb({true, false}), myException);
	EXPECT_THROW(r.computeProb({}), myException);
}
