// Statistical functions and random draws at their edges.
#include <gtest/gtest.h>

#include <array>

#include <cmath>

#include "kv_arrays.h"
#include "kv_common.h"
#include "kv_dist.h"
#include "kv_random.h"

namespace {

TEST(KvDist, NormalTails) {
  EXPECT_DOUBLE_EQ(0.5, normdist(1, 0));
  EXPECT_DOUBLE_EQ(0.5, normdist(0, 0));
  EXPECT_NEAR(0.0249979, normdist(1, 1.96), 1e-7);
  // With flag 0 the value at 8 is exactly 1, and with flag 1 at 19 exactly 0, while ndist at 19
  // stays positive.
  EXPECT_EQ(1.0, normdist(0, 8));
  EXPECT_EQ(0.0, normdist(1, 19));
  EXPECT_GT(ndist(1, 19), 0.0);
  EXPECT_DOUBLE_EQ(1 - normdist(1, 1.0), normdist(1, -1.0));
}

TEST(KvDist, SmallFunctions) {
  EXPECT_NEAR(0.0f, gammln(1.0f), 1e-6);
  EXPECT_NEAR(0.5723649f, gammln(0.5f), 1e-6);
  // Row totals 30 and 70 and column totals 40 and 60 give expected counts 12, 18, 28, 42, so the
  // sum is 4/12 + 4/18 + 4/28 + 4/42 ≈ 0.7937.
  EXPECT_NEAR(0.7937, dChiSq({{10, 20}, {30, 40}}, 2, 2), 1e-4);
  EXPECT_DOUBLE_EQ(dChiSq({{10, 0, 20}, {30, 0, 40}}, 2, 3), dChiSq({{10, 20}, {30, 40}}, 2, 2));
  // Tables wider than 52 columns are summed in full.
  std::vector<std::vector<float>> wide(2, std::vector<float>(60, 1.0f));
  wide[0][59] = 5;
  EXPECT_GT(dChiSq(wide, 2, 60), 0.0);
  // Two trials, one success: 2 × 0.3 × 0.7 = 0.42; a count above 2 stops with KvExit.
  EXPECT_DOUBLE_EQ(0.42, dPrBinom2(1, 0.3));
  EXPECT_THROW(dPrBinom2(3, 0.3), KvExit);
  const double p[2] = {0.2, 0.8}, z[2] = {0.0, 1.0};
  // 0.2 × 0.2 = 0.04 for equal indices; 2 × 0.2 × 0.8 = 0.32 for different ones; a zero entry
  // gives 0.
  EXPECT_NEAR(0.04, dP_ab(p, 0, 0), 1e-15);
  EXPECT_NEAR(0.32, dP_ab(p, 0, 1), 1e-15);
  EXPECT_EQ(0.0, dP_ab(z, 0, 1));
}

TEST(KvDist, RankTest) {
  const double values[4] = {1, 2, 3, 4};
  const char flags[4] = {0, 0, 1, 1};
  // The flags fix the two groups once; pvalue can then be called on any array of the same length.
  RankTest test(flags, 4);
  EXPECT_NEAR(0.0607, test.pvalue(values), 1e-4);
  // The same groups, another array: the group-1 values now rank lowest.
  const double reversed[4] = {4, 3, 2, 1};
  EXPECT_NEAR(1 - 0.0607, test.pvalue(reversed), 1e-3);
  // The index sort on a longer, shuffled array.
  std::vector<double> v(100);
  std::vector<int> idx(100);
  // 37 and 101 share no factor, so the 100 values are distinct; only idx is reordered, and v is
  // read through it.
  for (int i = 0; i < 100; ++i) v[i] = (i * 37) % 101, idx[i] = i;
  qSort_double_index(v.data(), idx.data(), 0, 99);
  for (int i = 1; i < 100; ++i) EXPECT_LE(v[idx[i - 1]], v[idx[i]]);
}

TEST(KvDist, Draws) {
  KvRandom draws;
  KvRandom& g = draws;
  const double p[3] = {0.2, 0.3, 0.5};
  g.srand48(9);
  for (int i = 0; i < 1000; ++i) {
    // A copy of the generator yields the uniform that the next call will draw, compared in float
    // against the running sums 0.2 and 0.5.
    KvRandom copy = g;
    const float u = static_cast<float>(copy.drand48());
    const int expected = u <= 0.2f ? 0 : u <= 0.5f ? 1 : 2;
    ASSERT_EQ(expected, iSampleVec(draws, p, 3));
  }
  for (int i = 0; i < 100; ++i) {
    KvRandom copy = g;
    const double u = copy.drand48();
    int a[2] = {0, 1};
    randomshuffle(draws, a, 2);
    EXPECT_EQ(u < 0.5 ? 1 : 0, a[0]);
  }
  for (double shape : {0.5, 1.0, 3.0}) {
    double sum = 0;
    const int n = 100000;
    // The mean shape/2 shows that the second argument is a rate.
    for (int i = 0; i < n; ++i) sum += rgamma(draws, shape, 2.0);
    EXPECT_NEAR(shape / 2, sum / n, 0.02 * shape) << shape;
  }
  EXPECT_TRUE(std::isnan(rgamma(draws, -1, 1)));
  EXPECT_TRUE(std::isnan(rgamma(draws, 0, 1)));
  EXPECT_TRUE(std::isnan(rgamma(draws, std::nan(""), 1)));
  double v[4];
  vRand_pvec_multinom(draws, v, 4);
  EXPECT_NEAR(1.0, v[0] + v[1] + v[2] + v[3], 1e-12);
}

TEST(KvDist, FrequencyOrderIsStable) {
  // Descending by count, with ties kept in input order: b and d (3), then e (2), then a and c (1).
  std::vector<STR_POPHAPS> table = {{"a", 1}, {"b", 3}, {"c", 1}, {"d", 3}, {"e", 2}};
  kvSortPophaps(table);
  std::string order;
  for (auto& r : table) order += r.hap;
  EXPECT_EQ("bdeac", order);
}

TEST(KvArrays, Edges) {
  // Empty input returns the sentinels; argmin of {3, 1, 1} returns the first minimum, index 1.
  EXPECT_EQ(-9e9, dmax(nullptr, 0));
  EXPECT_EQ(9e99, dmin(nullptr, 0));
  EXPECT_EQ(1, argmin(nullptr, 0));
  const double v[3] = {3, 1, 1};
  EXPECT_EQ(1, argmin(v, 3));
  const int64_t dims[2] = {4, 5};
  // 1 × 4 × 5 + 2 × 5 + 3 = 33.
  EXPECT_EQ(33, iIndex_3to1(1, 2, 3, dims));
  std::string text = "abc";
  Chomp(text);
  EXPECT_EQ("abc", text);
  text = "abc\n";
  Chomp(text);
  EXPECT_EQ("abc", text);
  EXPECT_EQ(0.0, dSSD(v, 0));
}

// The allocators: zeroed flat arrays of the product of their dimensions; a
// negative dimension or a size beyond the address space fails as an
// allocation does; a release gives the memory back.
TEST(KvArrays, Allocators) {
  std::vector<double> a = dAllocate3Darray(2, 3, 4);
  EXPECT_EQ(24u, a.size());
  EXPECT_EQ(0.0, a[iIndex_3to1(1, 2, 3, std::array<int64_t, 2>{3, 4}.data())]);
  EXPECT_EQ(120u, fAllocate4Darray(2, 3, 4, 5).size());
  EXPECT_EQ(0u, iAllocate2Darray(0, 7).size());
  EXPECT_EQ((std::vector<std::string>{"---", "---"}), iMalloc_2d_carray(2, 3));
  EXPECT_THROW(dAllocate2Darray(-1, 3), std::bad_alloc);
  // 2^31 × 2^31 × 8 = 2^65 elements.
  EXPECT_THROW(dAllocate3Darray(int64_t{1} << 31, int64_t{1} << 31, 8), std::bad_alloc);
  Free3Darray_d(a);
  EXPECT_EQ(0u, a.capacity());
}

}  // namespace
