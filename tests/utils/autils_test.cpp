/*
 * Checks the array helpers against expected values and brute-force oracles. max must give the
 * index of the first largest element. findUniqueSet must list the indices of set flags. checkDuo
 * and checkTrio are compared with oracles over every biallelic combination. decompose is compared
 * with a recursive version run from the same seed, which must give the same groups and leave the
 * random state where the recursive version left it.
 */
#include "common/scratch.h"
#include "utils/autils.h"
#include "utils/putils.h"

#include <cmath>
#include <gtest/gtest.h>

#include "common/throws.h"
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

TEST(ArrayHelpers, MaxTakesTheFirstLargest) {
	// For {3, 7, 7} the index 1 is expected, not 2, because ties go to the first.
	EXPECT_EQ(autils::max(std::vector<double>{3, 7, 7}), 1);
	EXPECT_EQ(autils::max(std::vector<double>{}), 0);
	EXPECT_EQ(autils::max(std::vector<double>{-1e301, -2e300}), 0);
	// NaN entries never become the maximum, so 2.0 at index 3 wins.
	EXPECT_EQ(autils::max(std::vector<double>{NAN, 1.0, NAN, 2.0}), 3);
	EXPECT_EQ(autils::max(std::vector<int>{-5, -2, -2}), 1);
	EXPECT_EQ(autils::max(std::vector<int>{}), 0);
}

TEST(ArrayHelpers, FindUniqueSet) {
	// The 9s show that out is replaced, not appended to.
	std::vector<int> out{9, 9, 9};
	autils::findUniqueSet({false, true, false, true}, out);
	EXPECT_EQ(out, (std::vector<int>{1, 3}));
	autils::findUniqueSet({}, out);
	EXPECT_TRUE(out.empty());
	// Lengths around whole words, flags at both ends of each word.
	std::mt19937 rng(5);
	for (const size_t n : {1, 63, 64, 65, 127, 128, 129, 1000}) {
		std::vector<bool> flags(n);
		std::vector<int> want;
		for (size_t i = 0; i < n; ++i) {
			// Flags are set on both edges of every 64-bit word and on the last element, plus about
			// one in five at random.
			flags[i] = i % 64 == 0 || i % 64 == 63 || i + 1 == n || rng() % 5 == 0;
			if (flags[i]) want.push_back(static_cast<int>(i));
		}
		autils::findUniqueSet(flags, out);
		EXPECT_EQ(out, want) << n;
		// A vector shrunk keeps its old flags past the end in its last word.
		std::vector<bool> shrunk(n + 70, true);
		shrunk.resize(n);
		autils::findUniqueSet(shrunk, out);
		EXPECT_EQ(out.size(), n);
	}
}

// Oracle of the Mendel checks: enumerate which allele each parent can have
// transmitted so that the child's two alleles are explained.
int duoOracle(int p0, int p1, int c0, int c1) {
	// Returns -1 when no parent allele appears in the child. Returns 1 when the parent is
	// heterozygous and only one of its alleles fits. Returns 0 otherwise. For parent (0,1) and
	// child (1,1) only 1 fits, giving 1.
	std::set<int> feasible;
	for (int t : {p0, p1})
		if (t == c0 || t == c1) feasible.insert(t);
	if (feasible.empty()) return -1;
	return (p0 != p1 && feasible.size() == 1) ? 1 : 0;
}

int trioOracle(int f0, int f1, int m0, int m1, int c0, int c1) {
	std::set<int> fromFather, fromMother;
	// Every father and mother pair that gives the child's genotype in either order is kept. For
	// parents (0,1), (0,1) and child (1,1) only 1 and 1 fit, so both parents are determined and
	// the result is 2.
	for (int tf : {f0, f1})
		for (int tm : {m0, m1})
			if ((tf == c0 && tm == c1) || (tf == c1 && tm == c0)) {
				fromFather.insert(tf);
				fromMother.insert(tm);
			}
	if (fromFather.empty()) return -1;
	int determined = 0;
	if (f0 != f1 && fromFather.size() == 1) ++determined;
	if (m0 != m1 && fromMother.size() == 1) ++determined;
	return determined;
}

TEST(MendelChecks, DuoAgreesWithTransmissionOracle) {
	for (int bits = 0; bits < 16; ++bits) {
		// One bit per allele, so the 16 values cover every duo.
		const int p0 = bits & 1, p1 = bits >> 1 & 1, c0 = bits >> 2 & 1, c1 = bits >> 3 & 1;
		EXPECT_EQ(autils::checkDuo(p0, p1, c0, c1), duoOracle(p0, p1, c0, c1)) << p0 << p1 << " " << c0 << c1;
	}
}

TEST(MendelChecks, TrioAgreesWithTransmissionOracle) {
	for (int bits = 0; bits < 64; ++bits) {
		// Six bits give all 64 trios.
		const int f0 = bits & 1, f1 = bits >> 1 & 1, m0 = bits >> 2 & 1, m1 = bits >> 3 & 1, c0 = bits >> 4 & 1, c1 = bits >> 5 & 1;
		EXPECT_EQ(autils::checkTrio(f0, f1, m0, m1, c0, c1), trioOracle(f0, f1, m0, m1, c0, c1))
			<< f0 << f1 << " " << m0 << m1 << " " << c0 << c1;
	}
}

TEST(MendelChecks, TableSpotChecks) {
	EXPECT_EQ(autils::checkDuo(0, 1, 1, 1), 1);
	EXPECT_EQ(autils::checkDuo(1, 1, 0, 1), 0);
	EXPECT_EQ(autils::checkTrio(0, 1, 0, 1, 0, 1), 0);
	EXPECT_EQ(autils::checkTrio(0, 1, 0, 1, 1, 1), 2);
	EXPECT_EQ(autils::checkTrio(0, 0, 1, 1, 0, 1), 0);
	// Both parents are homozygous 1, so no pair explains the child's 0.
	EXPECT_EQ(autils::checkTrio(1, 1, 1, 1, 0, 1), -1);
	EXPECT_EQ(autils::checkTrio(1, 0, 0, 0, 0, 0), 1);
}

using item = std::vector<int>;
using group = std::vector<item>;

std::vector<item> makeItems(int n) {
	std::vector<item> items;
	// The first entry of each item is its index, which the group checks compare.
	for (int i = 0; i < n; ++i) items.push_back({i, 10 * i, 10 * i + 9});
	return items;
}

// The cut written as plainly recursive: left part decomposed (and its draws
// taken) before the right part.
std::vector<group> recursiveDecompose(int min, const std::vector<item>& items) {
	const int n = static_cast<int>(items.size());
	// With n of 2 there is no cut point, even when min is 1.
	if (n < 2 * min || n == 2) return {items};
	// For min 3 and n 7 the span is 1, so c is 3: the left group is items 0 to 3 and the right is
	// 2 to 6. The left recursion takes its draws before the right, and decompose must draw in the
	// same order.
	const int c = min + static_cast<int>(putils::getRandom() * (n - 2 * min));
	std::vector<group> out = recursiveDecompose(min, std::vector<item>(items.begin(), items.begin() + c + 1));
	// The right part starts at c - 1, so neighbouring groups share items c - 1 and c.
	const std::vector<group> right = recursiveDecompose(min, std::vector<item>(items.begin() + c - 1, items.end()));
	out.insert(out.end(), right.begin(), right.end());
	return out;
}

TEST(WindowSplit, PropertiesOverSizesAndMinimums) {
	for (int min = 2; min <= 7; ++min) {
		for (int n = 0; n <= 160; ++n) {
			for (int rep = 0; rep < 3; ++rep) {
				SCOPED_TRACE("min " + std::to_string(min) + " n " + std::to_string(n));
				std::vector<item> items = makeItems(n);
				// The seed differs for each min, n and rep.
				const long seed = 1 + 7919L * (n + 200L * min) + rep;

				putils::initRandom(seed);
				const std::vector<group> expected = recursiveDecompose(min, items);
				// The random state after the oracle runs lets the test check that decompose takes
				// exactly the same number of draws.
				const int64_t stateAfterOracle = putils::getSeed();

				putils::initRandom(seed);
				std::vector<group> out;
				autils::decompose(min, items, out);
				ASSERT_EQ(out, expected);
				ASSERT_EQ(putils::getSeed(), stateAfterOracle);

				if (n < 2 * min || n == 2) {
					ASSERT_EQ(out.size(), 1u);
					continue;
				}
				// Ordered, covering, overlapping by exactly two items, each
				// group below 2 x min items and above min.
				ASSERT_GE(out.size(), 2u);
				ASSERT_EQ(out.front().front(), items.front());
				ASSERT_EQ(out.back().back(), items.back());
				for (size_t g = 0; g < out.size(); ++g) {
					const group& w = out[g];
					ASSERT_LT(static_cast<int>(w.size()), 2 * min);
					ASSERT_GE(static_cast<int>(w.size()), min + 1);
					for (size_t i = 1; i < w.size(); ++i) ASSERT_EQ(w[i][0], w[i - 1][0] + 1);
					if (g > 0) {
						const group& prev = out[g - 1];
						ASSERT_EQ(w[0], prev[prev.size() - 2]);
						ASSERT_EQ(w[1], prev.back());
					}
				}
			}
		}
	}
}

TEST(WindowSplit, SmallRuns) {
	struct {
		int min, n;
		std::vector<std::pair<int, int>> groups;	// first and last item of each group
	} cases[] = {
		{2, 4, {{0, 2}, {1, 3}}},
		{2, 3, {{0, 2}}},
		{2, 2, {{0, 1}}},
		{3, 7, {{0, 3}, {2, 6}}},
		{5, 1, {{0, 0}}},
	};
	for (const auto& c : cases) {
		for (long seed : {1L, 2L, 3L, 1234567L}) {
			putils::initRandom(seed);
			std::vector<item> items = makeItems(c.n);
			std::vector<group> out;
			autils::decompose(c.min, items, out);
			ASSERT_EQ(out.size(), c.groups.size());
			for (size_t g = 0; g < out.size(); ++g) {
				EXPECT_EQ(out[g].front()[0], c.groups[g].first);
				EXPECT_EQ(out[g].back()[0], c.groups[g].second);
			}
		}
	}
}

TEST(WindowSplit, MinimumBelowTwoIsRefused) {
	std::vector<item> items = makeItems(3);
	std::vector<group> out;
	EXPECT_FAILS_WITH(autils::decompose(1, items, out), "Window split with a minimum of 1 segments");
}

}
