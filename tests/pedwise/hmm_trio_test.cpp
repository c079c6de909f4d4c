// The trio model against the tie examples and a brute-force oracle over
// every state path of a short trio.

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "pedwise/hmm_trio.h"
#include "pedwise_test_helpers.h"

namespace {

struct pair_rows {
	std::vector<uint8_t> r0, r1;
	unsigned char* rows[2];
	pair_rows(const std::string& a, const std::string& b) {
		for (char c : a) r0.push_back(static_cast<uint8_t>(c - '0'));
		for (char c : b) r1.push_back(static_cast<uint8_t>(c - '0'));
		rows[0] = r0.data();
		rows[1] = r1.data();
	}
};

std::vector<int> positionsOf(int n) {
	std::vector<int> p;
	for (int i = 0; i < n; ++i) p.push_back(1000 * (i + 1));
	return p;
}

geneticMap linearMap(int n, double cmPerSite) {
	geneticMap m;
	m.nsnp = n;
	m.bp.clear();
	m.cm.clear();
	for (int i = 0; i < n; ++i) {
		m.bp.push_back(1000.0 * (i + 1));
		m.cm.push_back(cmPerSite * i);
	}
	return m;
}

std::string pathString(const std::vector<uint8_t>& p) {
	std::string s;
	for (uint8_t x : p) s += static_cast<char>('0' + x);
	return s;
}

struct trio_oracle {
	double Sf = 0.0, Sm = 0.0, So = 0.0, best = -1.0, total = 0.0;
	std::vector<double> gamma;  // [site][8]
	std::vector<int> bestPath;
	explicit trio_oracle(const TrioHMM& M) {
		const int n = M.nsnp;
		gamma.assign(static_cast<size_t>(n) * 8, 0.0);
		std::vector<int> s(static_cast<size_t>(n), 0);
		int paths = 1;
		for (int i = 0; i < n; ++i) paths *= 8;
		for (int code = 0; code < paths; ++code) {
			for (int i = 0, c = code; i < n; ++i, c /= 8) s[i] = c % 8;
			double p = M.emission(s[0], 0) / 8.0;
			int nf = 0, nm = 0, no = 0;
			for (int i = 1; i < n; ++i) {
				const int d = s[i] ^ s[i - 1];
				const double rf = M.rho_male[i - 1], rm = M.rho_female[i - 1];
				const double sf = M.switch_father, sm = M.switch_mother, so = M.switch_child;
				const double G = (d & 4) ? rf * (1 - sf) + (1 - rf) * sf : (1 - rf) * (1 - sf) + rf * sf;
				const double H = (d & 2) ? rm * (1 - sm) + (1 - rm) * sm : (1 - rm) * (1 - sm) + rm * sm;
				const double K = (d & 1) ? so : 1 - so;
				p *= G * H * K * M.emission(s[i], i);
				nf += (d & 4) != 0;
				nm += (d & 2) != 0;
				no += (d & 1) != 0;
			}
			total += p;
			Sf += p * nf;
			Sm += p * nm;
			So += p * no;
			for (int i = 0; i < n; ++i) gamma[i * 8 + s[i]] += p;
			if (p > best) {
				best = p;
				bestPath = s;
			}
		}
		for (double& g : gamma) g /= total;
		Sf /= total;
		Sm /= total;
		So /= total;
	}
	static double probability(const TrioHMM& M, const std::vector<uint8_t>& s) {
		double p = M.emission(s[0], 0) / 8.0;
		for (int i = 1; i < M.nsnp; ++i) {
			const int d = s[i] ^ s[i - 1];
			const double rf = M.rho_male[i - 1], rm = M.rho_female[i - 1];
			const double sf = M.switch_father, sm = M.switch_mother, so = M.switch_child;
			p *= ((d & 4) ? rf * (1 - sf) + (1 - rf) * sf : (1 - rf) * (1 - sf) + rf * sf) *
			     ((d & 2) ? rm * (1 - sm) + (1 - rm) * sm : (1 - rm) * (1 - sm) + rm * sm) * ((d & 1) ? so : 1 - so) *
			     M.emission(s[i], i);
		}
		return p;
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
