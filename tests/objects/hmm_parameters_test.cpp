// Copying-model parameters: distances from positions or map positions,
// the emission values, and the refused cases.

#include <gtest/gtest.h>

#include "common/throws.h"


#include <cmath>
#include <vector>

#include "containers/snp_set.h"
#include "objects/hmm_parameters.h"

namespace {

// Sites sit on chromosome 1 and are named rs1, rs2 and so on in input order. Map positions are set
// only when a cm vector is given, and indexing runs after every insertion.
std::unique_ptr<snp_set> sites(const std::vector<int>& bp, const std::vector<double>& cm = {}) {
	auto S = std::make_unique<snp_set>();
	for (size_t i = 0; i < bp.size(); i++) {
		snp* s = S->put(std::make_unique<snp>("1", bp[i], "A", "G", snp_format::ped));
		s->id = "rs" + std::to_string(i + 1);
		if (!cm.empty()) s->cm = cm[i];
	}
	S->indexing();
	return S;
}

}  // namespace

// Each row gives match and mismatch for (N, K). In every row the two sum to 1, and the _k forms
// are the same values divided by K.
TEST(HmmParameters, EmissionValues) {
	struct row {
		int N, K;
		double match, mismatch;
	};
	const row rows[] = {
		{3, 2, 0.875, 0.125},
		{4, 1, 13.0 / 14.0, 1.0 / 14.0},
		{10, 5, 0.9822560, 0.0177440},
	};
	for (const row& r : rows) {
		SCOPED_TRACE("N=" + std::to_string(r.N));
		hmm_parameters P;
		P.update(r.N, r.K);
		EXPECT_NEAR(P.match, r.match, 5e-8);
		EXPECT_NEAR(P.mismatch, r.mismatch, 5e-8);
		EXPECT_DOUBLE_EQ(P.match_k, P.match / r.K);
		EXPECT_DOUBLE_EQ(P.mismatch_k, P.mismatch / r.K);
		EXPECT_NEAR(P.match + P.mismatch, 1.0, 1e-15);
	}
	// 0.875, 0.125 and their halves are exact in binary, so this case is compared with exact
	// equality.
	hmm_parameters P;
	P.update(3, 2);
	EXPECT_EQ(P.match, 0.875);
	EXPECT_EQ(P.mismatch, 0.125);
	EXPECT_EQ(P.match_k, 0.4375);
	EXPECT_EQ(P.mismatch_k, 0.0625);
}

// t is the rate times the base-pair gap, with a gap of 0 floored to 1e-5: 0.004 × 1000 = 4 and
// 0.004 × 2000 = 8. With N = 10, nrho[1] = exp(−4 / 10) ≈ 0.67032.
TEST(HmmParameters, DistancesFromPositions) {
	auto S = sites({100, 100, 1100, 3100});
	hmm_parameters P;
	P.initialise(S->vec_snp, 0.004);
	ASSERT_EQ(P.t.size(), 3u);
	EXPECT_EQ(P.t[0], 1e-5);   // same position
	EXPECT_DOUBLE_EQ(P.t[1], 4.0);
	EXPECT_DOUBLE_EQ(P.t[2], 8.0);
	P.update(10, 4);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_DOUBLE_EQ(P.nrho[i], std::exp(-P.t[i] / 10.0));
		EXPECT_NEAR(P.rho[i] + P.nrho[i], 1.0, 1e-15);
		EXPECT_DOUBLE_EQ(P.rho_k[i], P.rho[i] / 4.0);
	}
	EXPECT_NEAR(P.nrho[1], 0.6703200, 5e-8);
	EXPECT_NEAR(P.rho[1], 0.3296800, 5e-8);

	// The zero test is on the product: a rate of 0 gives 1e-5 everywhere.
	P.initialise(S->vec_snp, 0.0);
	for (const double t : P.t) EXPECT_EQ(t, 1e-5);

	// A second initialise rebuilds every vector.
	auto one = sites({500});
	// A single site has no interval, so every vector must come back empty rather than keep the
	// earlier four-site values.
	P.initialise(one->vec_snp, 1.0);
	EXPECT_TRUE(P.t.empty() && P.rho.empty() && P.rho_k.empty() && P.nrho.empty());
}

// With 10000, each centiMorgan of gap gives 400: 0.01 × 400 = 4 and 0.49 × 400 = 196. The repeated
// 0.01 gives a gap of 0, which is floored to 1e-5.
TEST(HmmParameters, DistancesFromMapPositions) {
	auto S = sites({10, 20, 30, 40}, {0.0, 0.01, 0.01, 0.5});
	hmm_parameters P;
	P.initialise(S->vec_snp, 10000);
	ASSERT_EQ(P.t.size(), 3u);
	EXPECT_NEAR(P.t[0], 4.0, 1e-12);
	EXPECT_EQ(P.t[1], 1e-5);
	EXPECT_NEAR(P.t[2], 400.0 * 0.49, 1e-9);
	P.initialise(S->vec_snp, 0);
	for (const double t : P.t) EXPECT_EQ(t, 1e-5);
}

// Gaps of 200, −100, −50 and 250 at rate 0.01 give 2, 1e-5, 1e-5 and 2.5. A single warning names
// the first decreasing pair and counts the remaining one.
TEST(HmmParameters, NegativeGapsCountAsZeroWithOneWarning) {
	auto S = sites({100, 300, 200, 150, 400});
	hmm_parameters P;
	testing::internal::CaptureStdout();
	P.initialise(S->vec_snp, 0.01);
	const std::string out = testing::internal::GetCapturedStdout();
	ASSERT_EQ(P.t.size(), 4u);
	EXPECT_DOUBLE_EQ(P.t[0], 2.0);
	EXPECT_EQ(P.t[1], 1e-5);
	EXPECT_EQ(P.t[2], 1e-5);
	EXPECT_DOUBLE_EQ(P.t[3], 2.5);
	EXPECT_NE(out.find("WARNING:"), std::string::npos);
	EXPECT_EQ(out.find("WARNING:"), out.rfind("WARNING:"));
	EXPECT_NE(out.find("Decreasing base-pair positions between sites rs2 (1:300) and rs3 (1:200): their distance is taken as 0, "
	                   "as for 1 other such intervals"),
	          std::string::npos)
		<< out;

	// A single decreasing map interval gets the message without the count of other intervals, and
	// the floored distance keeps every rho above 0.
	auto M = sites({1, 2, 3}, {0.5, 0.2, 0.7});
	testing::internal::CaptureStdout();
	P.initialise(M->vec_snp, 100);
	const std::string map = testing::internal::GetCapturedStdout();
	EXPECT_EQ(P.t[0], 1e-5);
	EXPECT_NE(map.find("Decreasing centiMorgan positions between sites rs1 (1:1) and rs2 (1:2): their distance is taken as 0\n"),
	          std::string::npos)
		<< map;
	P.update(5, 2);
	for (const double r : P.rho) EXPECT_GT(r, 0.0);
}

// Given switch probabilities replace rho directly: 0 is floored to 1e-5, nrho = 1 − rho and rho_k
// = rho / 2. The emissions stay as update(7, 2) set them, and the passed vector reads all zeros
// afterwards.
TEST(HmmParameters, DirectSwitchProbabilities) {
	auto S = sites({1, 2, 3});
	hmm_parameters P;
	P.initialise(S->vec_snp, 1.0);
	P.update(7, 2);
	const double match = P.match;
	std::vector<double> r = {0.0, 0.5};
	P.update(r, 2);
	EXPECT_EQ(P.rho, (std::vector<double>{1e-5, 0.5}));
	EXPECT_EQ(P.nrho, (std::vector<double>{1.0 - 1e-5, 0.5}));
	EXPECT_EQ(P.rho_k, (std::vector<double>{0.5e-5, 0.25}));
	EXPECT_EQ(r, (std::vector<double>{0.0, 0.0}));
	EXPECT_EQ(P.match, match);
}

// The copying pool needs at least 3 haplotypes and each window at least 1 conditioning haplotype.
TEST(HmmParameters, RefusesPoolsTooSmallForTheEmissions) {
	hmm_parameters P;
	EXPECT_FAILS_WITH(P.update(2, 1), "The copying model needs at least 3 haplotypes in the copying pool, found 2");
	EXPECT_FAILS_WITH(P.update(0, 1), "found 0");
	EXPECT_FAILS_WITH(P.update(5, 0), "The copying model needs at least 1 conditioning haplotype per window, found 0");
}
