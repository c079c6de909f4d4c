// The parent-child model against hand examples and a brute-force oracle
// that enumerates every state path of a short pair.

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "common/throws.h"

#include "pedwise/hmm_duo.h"
#include "hmm_test_helpers.h"
#include "pedwise_test_helpers.h"

namespace {

using hmmtest::linearMap;
using hmmtest::pair_rows;
using hmmtest::pathString;
using hmmtest::positionsOf;

// Transition factor of interval i for the XOR difference d: bit 1 the
// parental row, bit 0 the child row.
double duoStep(const Pedwise& M, int i, int d) {
	return hmmtest::meiosisStep(d & 2, M.rho[i], M.switch_parent) * ((d & 1) ? M.switch_child : 1 - M.switch_child);
}

// Every path of a short pair; Sp and Sc are the expected numbers of
// parental and child row changes.
struct duo_oracle : hmmtest::path_oracle<2> {
	double Sp, Sc;
	explicit duo_oracle(const Pedwise& M)
		: path_oracle(M, [&M](int i, int d) { return duoStep(M, i, d); }), Sp(changes[1]), Sc(changes[0]) {}
	static double probability(const Pedwise& M, const std::vector<uint8_t>& s) {
		return path_oracle::probability(M, [&M](int i, int d) { return duoStep(M, i, d); }, s);
	}
};

}  // namespace

TEST(Pedwise, MatchesPathEnumeration) {
	std::mt19937_64 rng(7);
	for (int trial = 0; trial < 6; ++trial) {
		const int n = 6;
		std::string p0, p1, c0, c1;
		for (int i = 0; i < n; ++i) {
			p0 += static_cast<char>('0' + rng() % 2);
			p1 += static_cast<char>('0' + rng() % 2);
			c0 += static_cast<char>('0' + rng() % 2);
			c1 += static_cast<char>('0' + rng() % 2);
		}
		pair_rows P(p0, p1), C(c0, c1);
		const geneticMap m = linearMap(n, 7.0 + trial);
		Pedwise M(positionsOf(n), m);
		M.setHaps(P.rows, C.rows, trial % 2 ? "2" : "1");
		M.error = 0.04 + 0.01 * trial;
		M.switch_parent = 0.03;
		M.switch_child = 0.02 + 0.005 * trial;
		const duo_oracle O(M);
		M.estep();
		double loglik = 0.0;
		for (int i = 0; i < n; ++i) loglik -= std::log(M.scale[i]);
		EXPECT_NEAR(loglik, std::log(O.total), 1e-10);
		for (size_t k = 0; k < O.gamma.size(); ++k) EXPECT_NEAR(M.gamma[k], O.gamma[k], 1e-12);
		EXPECT_NEAR(M.xi_parent_sum, O.Sp, 1e-12);
		EXPECT_NEAR(M.xi_child_sum, O.Sc, 1e-12);
		// The decoded path is a most probable one (exact ties may pick
		// another path of the same probability).
		M.viterbi();
		EXPECT_NEAR(O.probability(M, M.path), O.best, 1e-12 * O.best) << "trial " << trial;
	}
}

TEST(Pedwise, MStepFormulas) {
	pair_rows P("0110", "1010"), C("0111", "1000");
	const geneticMap m = linearMap(4, 20.0);
	Pedwise M(positionsOf(4), m);
	M.setHaps(P.rows, C.rows, "2");
	M.estep();
	const double Sp = M.xi_parent_sum, Sc = M.xi_child_sum;
	double Se = 0.0;
	for (int i = 0; i < 4; ++i)
		for (int s = 0; s < 4; ++s)
			if (C.rows[s & 1][i] != P.rows[s >> 1][i]) Se += M.gamma[i * 4 + s];
	M.mstep();
	const double L = 0.6 * 1.2460132;  // 60 cM covered, female
	EXPECT_NEAR(M.length_parent, L, 1e-12);
	EXPECT_NEAR(M.switch_parent, std::max(0.0, (Sp - L) / (4 - 2 * L)), 1e-12);
	EXPECT_NEAR(M.switch_child, Sc / 4, 1e-12);
	EXPECT_NEAR(M.error, Se / 4, 1e-12);
	double sumErr = 0.0;
	for (double e : M.error_site) sumErr += e;
	EXPECT_NEAR(sumErr, Se, 1e-12);
}

TEST(Pedwise, IdenticalParentRowsTieToTheLowestState) {
	pair_rows P("0110", "0110"), C("0110", "1011");
	const geneticMap m = linearMap(4, 1.0);
	Pedwise M(positionsOf(4), m);
	M.setHaps(P.rows, C.rows, "1");
	M.EM(100);
	M.viterbi();
	EXPECT_EQ(pathString(M.path), "0000");
}

TEST(Pedwise, EMZeroRoundsAndSetHapsResetTheRates) {
	pair_rows P("0000", "0000"), C("0100", "0100");
	const geneticMap m = linearMap(4, 1.0);
	Pedwise M(positionsOf(4), m);
	M.setHaps(P.rows, C.rows, "1");
	M.EM(0);
	EXPECT_EQ(M.error, 0.001);
	EXPECT_EQ(M.switch_parent, 0.0005);
	EXPECT_EQ(M.switch_child, 0.0005);
	M.EM(100);
	EXPECT_GT(M.error, 0.2);  // one site of four disagrees whichever row carries the parent
	M.setHaps(P.rows, C.rows, "2");
	EXPECT_EQ(M.error, 0.001);
	EXPECT_EQ(M.switch_parent, 0.0005);
}

TEST(Pedwise, SingleSite) {
	pair_rows P("1", "0"), C("0", "1");
	const geneticMap m = linearMap(1, 1.0);
	Pedwise M(positionsOf(1), m);
	M.setHaps(P.rows, C.rows, "1");
	M.EM(100);
	EXPECT_EQ(M.switch_child, 0.0);
	EXPECT_EQ(M.switch_parent, 0.0);  // no distance covered: (0 - 0) / 1
	M.viterbi();
	EXPECT_EQ(pathString(M.path), "1");  // child row 1 carries the parent's row 0
	M.estimateRecombination();
	EXPECT_EQ(M.recomb, std::vector<double>{0.0});
}

TEST(Pedwise, HomozygousParentHasNoRecombination) {
	pair_rows P("011010", "011010"), C("011010", "100111");
	const geneticMap m = linearMap(6, 10.0);
	Pedwise M(positionsOf(6), m);
	M.setHaps(P.rows, C.rows, "1");
	M.estimateRecombination();
	EXPECT_EQ(M.recomb, std::vector<double>(6, 0.0));
}

TEST(Pedwise, RecombinationPosteriorOverStretches) {
	// The child takes parent row 0 on the left and row 1 on the right: the
	// stretch between heterozygous sites 3 and 5 holds the crossover.
	pair_rows P("00000011", "00011100"), C("00000000", "11111111");
	const geneticMap m = linearMap(8, 5.0);
	Pedwise M(positionsOf(8), m);
	M.setHaps(P.rows, C.rows, "2");
	M.estimateRecombination();
	for (int i = 0; i < 3; ++i) EXPECT_EQ(M.recomb[i], 0.0) << i;  // before the first heterozygous site
	// With eight sites a switch error explains the change about as well,
	// but the stretch holding it stands out.
	EXPECT_GT(M.recomb[5], 5 * M.recomb[3]);
	EXPECT_GT(M.recomb[5], 5 * M.recomb[6]);
	EXPECT_GT(M.recomb[5], 5 * M.recomb[4]);
	EXPECT_EQ(M.recomb[7], 0.0);          // from the last heterozygous site on
	for (double r : M.recomb) {
		EXPECT_GE(r, 0.0);
		EXPECT_LE(r, 1.0);
	}
}

TEST(Pedwise, RatesStayWithinHalfAndDecodingStaysFinite) {
	// The child follows the other parental row at every site: the EM wants
	// a parental switch rate near 1, which would turn the no-switch factor
	// negative and its logarithm into NaN.
	const int n = 40;
	std::string p0, p1, c0, c1;
	for (int i = 0; i < n; ++i) {
		p0 += i % 2 ? '1' : '0';
		p1 += i % 2 ? '0' : '1';
		c0 += '0';
		c1 += '1';
	}
	pair_rows P(p0, p1), C(c0, c1);
	const geneticMap none = linearMap(n, -0.0);
	Pedwise M(positionsOf(n), none);
	M.setHaps(P.rows, C.rows, "1");
	M.EM(100);
	EXPECT_LE(M.switch_parent, 0.5);
	EXPECT_GE(M.switch_parent, 0.0);
	EXPECT_LE(M.switch_child, 0.5);
	EXPECT_LE(M.error, 0.5);
	M.viterbi();
	for (double a : M.alpha) EXPECT_FALSE(std::isnan(a));
}

TEST(Pedwise, NoMapStillDecodes) {
	pair_rows P("0101", "1010"), C("0101", "1111");
	geneticMap none;
	none.nsnp = 4;
	none.bp = {1000, 2000, 3000, 4000};
	none.cm = {-1, -1, -1, -1};
	Pedwise M(positionsOf(4), none);
	EXPECT_EQ(M.length_male, 0.0);
	for (int i = 0; i < 4; ++i) EXPECT_EQ(M.rho_male[i], 0.0);
	M.setHaps(P.rows, C.rows, "1");
	M.EM(100);
	M.viterbi();
	EXPECT_EQ(pathString(M.path), "0000");
}

TEST(PedwiseDeath, UnknownSex) {
	pair_rows P("0", "1"), C("0", "1");
	const geneticMap m = linearMap(1, 1.0);
	Pedwise M(positionsOf(1), m);
	EXPECT_FAILS_MATCHING(M.setHaps(P.rows, C.rows, "3"), "neither 1 \\(father\\) nor 2 \\(mother\\)");
}
