// The trio model against the tie examples and a brute-force oracle over
// every state path of a short trio.

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "pedwise/hmm_trio.h"
#include "hmm_test_helpers.h"
#include "pedwise_test_helpers.h"

namespace {

using hmmtest::linearMap;
using hmmtest::pair_rows;
using hmmtest::pathString;
using hmmtest::positionsOf;

// Transition factor of interval i for the XOR difference d: bit 2 the
// father's row, bit 1 the mother's, bit 0 the orientation.
double trioStep(const TrioHMM& M, int i, int d) {
	return hmmtest::meiosisStep(d & 4, M.rho_male[i], M.switch_father) *
	       hmmtest::meiosisStep(d & 2, M.rho_female[i], M.switch_mother) * ((d & 1) ? M.switch_child : 1 - M.switch_child);
}

// Every path of a short trio; Sf, Sm and So are the expected numbers of
// changes of the father's row, the mother's row and the orientation.
struct trio_oracle : hmmtest::path_oracle<3> {
	double Sf, Sm, So;
	explicit trio_oracle(const TrioHMM& M)
		: path_oracle(M, [&M](int i, int d) { return trioStep(M, i, d); }), Sf(changes[2]), Sm(changes[1]), So(changes[0]) {}
	static double probability(const TrioHMM& M, const std::vector<uint8_t>& s) {
		return path_oracle::probability(M, [&M](int i, int d) { return trioStep(M, i, d); }, s);
	}
};

}  // namespace

TEST(TrioHMM, MatchesPathEnumeration) {
	std::mt19937_64 rng(11);
	for (int trial = 0; trial < 4; ++trial) {
		const int n = 4;
		std::string r[6];
		for (auto& row : r)
			for (int i = 0; i < n; ++i) row += static_cast<char>('0' + rng() % 2);
		pair_rows F(r[0], r[1]), Mo(r[2], r[3]), C(r[4], r[5]);
		const geneticMap m = linearMap(n, 9.0 + trial);
		TrioHMM M(positionsOf(n), m);
		M.setHaps(F.rows, Mo.rows, C.rows);
		M.error = 0.05;
		M.switch_father = 0.02 + 0.01 * trial;
		M.switch_mother = 0.03;
		M.switch_child = 0.04;
		const trio_oracle O(M);
		M.estep();
		for (size_t k = 0; k < O.gamma.size(); ++k) EXPECT_NEAR(M.gamma[k], O.gamma[k], 1e-12);
		EXPECT_NEAR(M.xi_father_sum, O.Sf, 1e-12);
		EXPECT_NEAR(M.xi_mother_sum, O.Sm, 1e-12);
		EXPECT_NEAR(M.xi_child_sum, O.So, 1e-12);
		M.viterbi();
		EXPECT_NEAR(O.probability(M, M.path), O.best, 1e-12 * O.best) << "trial " << trial;
	}
}

TEST(TrioHMM, TiesGoToTheLowestState) {
	struct {
		const char *c0, *c1, *expected;
	} cases[] = {{"000", "111", "000"}, {"111", "000", "111"}};
	for (const auto& c : cases) {
		pair_rows F("000", "111"), Mo("111", "000"), C(c.c0, c.c1);
		const geneticMap m = linearMap(3, 1.0);
		TrioHMM M(positionsOf(3), m);
		M.setHaps(F.rows, Mo.rows, C.rows);
		M.EM(100);
		M.viterbi();
		EXPECT_EQ(pathString(M.path), c.expected) << c.c0;
	}
}

TEST(TrioHMM, HomozygousParentsLeaveOnlyOrientation) {
	pair_rows F("0110", "0110"), Mo("1100", "1100"), C("0110", "1100");
	const geneticMap m = linearMap(4, 3.0);
	TrioHMM M(positionsOf(4), m);
	M.setHaps(F.rows, Mo.rows, C.rows);
	M.EM(100);
	M.viterbi();
	for (uint8_t s : M.path) EXPECT_LE(s, 1);
	EXPECT_EQ(pathString(M.path), "0000");
}

TEST(TrioHMM, EMZeroAndTheErrorFloor) {
	pair_rows F("01", "10"), Mo("01", "10"), C("00", "11");
	const geneticMap m = linearMap(2, 1.0);
	TrioHMM M(positionsOf(2), m);
	M.setHaps(F.rows, Mo.rows, C.rows);
	M.EM(0);
	EXPECT_EQ(M.error, 0.005);
	EXPECT_EQ(M.switch_father, 0.005);
	EXPECT_EQ(M.switch_mother, 0.005);
	EXPECT_EQ(M.switch_child, 0.005);
	M.EM(100);
	EXPECT_GT(M.error, 0.0);
	EXPECT_LE(M.switch_father, 0.5);
}

TEST(TrioHMM, RecombinationPosteriorsPerParent) {
	// Father: row 0 transmitted up to site 3, row 1 after; the mother's row
	// 0 throughout.
	pair_rows F("01010101", "10101010"), Mo("00110011", "11001100"), C("01011010", "00110011");
	const geneticMap m = linearMap(8, 4.0);
	TrioHMM M(positionsOf(8), m);
	M.setHaps(F.rows, Mo.rows, C.rows);
	M.estimateRecombination();
	for (int i = 0; i < 7; ++i) {
		if (i == 3) continue;
		EXPECT_GT(M.recomb_father[3], 5 * M.recomb_father[i]) << i;
	}
	EXPECT_EQ(M.recomb_father[7], 0.0);
	for (int i = 0; i < 8; ++i) EXPECT_LT(M.recomb_mother[i], M.recomb_father[3]) << i;
}
