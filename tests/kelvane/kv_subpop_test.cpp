// Cluster-frequency summaries by summary group: the vector measures, the
// label recoding, the frequencies and homozygosity of a model whose clusters
// the genotypes give away, and the layouts of the four files with an empty
// group ("NA").
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kv_input.h"
#include "kv_model.h"
#include "kv_scratch.h"
#include "kv_subpop.h"

namespace {

TEST(KvSubpop, VectorMeasures) {
  struct Case {
    const char* name;
    std::vector<double> a, b;
    double euclid, chord, ibd, ochiai, canb;
  };
  const Case cases[] = {
      {"identical", {0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}, 0, 0, 0.38, 1, 0},
      {"disjoint", {1, 0}, {0, 1}, std::sqrt(2.0), 2, 0, 0, 2},
      // 0/0 terms of the Canberra sum are left out, not NaN.
      {"shared zero", {0, 0.5, 0.5}, {0, 0.25, 0.75}, std::sqrt(0.125),
       (std::sqrt(0.5) - 0.5) * (std::sqrt(0.5) - 0.5) + (std::sqrt(0.5) - std::sqrt(0.75)) * (std::sqrt(0.5) - std::sqrt(0.75)), 0.5, 0.5 / std::sqrt(0.5 * 0.625),
       1.0 / 3 + 0.2},
      {"no clusters", {}, {}, 0, 0, 0, NAN, 0},
  };
  for (const Case& c : cases) {
    const int K = static_cast<int>(c.a.size());
    EXPECT_NEAR(c.euclid, euclidean_dist(c.a.data(), c.b.data(), K), 1e-12) << c.name;
    EXPECT_NEAR(c.chord, sqd_chord_dist(c.a.data(), c.b.data(), K), 1e-12) << c.name;
    EXPECT_NEAR(c.ibd, clustibd(c.a.data(), c.b.data(), K), 1e-12) << c.name;
    if (std::isnan(c.ochiai)) EXPECT_TRUE(std::isnan(ochini_coef(c.a.data(), c.b.data(), K))) << c.name;
    else EXPECT_NEAR(c.ochiai, ochini_coef(c.a.data(), c.b.data(), K), 1e-12) << c.name;
    EXPECT_NEAR(c.canb, canberra(c.a.data(), c.b.data(), K), 1e-12) << c.name;
  }
  // A planted change of one frequency scores highest among small changes
  // spread over every cluster.
  const std::vector<double> base = {0.1, 0.2, 0.3, 0.4};
  std::vector<double> planted = {0.3, 0.2, 0.3, 0.2};
  const double planted_score = canberra(base.data(), planted.data(), 4);
  for (int shift = 0; shift < 4; ++shift) {
    std::vector<double> noisy = base;
    for (int k = 0; k < 4; ++k) noisy[k] += (k + shift) % 2 ? 0.02 : -0.02;
    EXPECT_LT(canberra(base.data(), noisy.data(), 4), planted_score) << shift;
  }
}

TEST(KvSubpop, Relabel) {
  struct Case {
    std::vector<int> labels, recoded, unique;
  };
  const Case cases[] = {
      {{5, 5, 9, 5}, {1, 1, 2, 1}, {5, 9}},
      {{3, 3, 3}, {0, 0, 0}, {3}},
      {{-1, 7, -1, 2}, {1, 2, 1, 3}, {-1, 7, 2}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> labels = c.labels, unique = {42};
    EXPECT_EQ(static_cast<int>(c.unique.size()), relabel_123_vec(labels, unique));
    EXPECT_EQ(c.recoded, labels);
    EXPECT_EQ(c.unique, unique);
  }
}

class KvSubpopIo : public KvScratch {};

TEST_F(KvSubpopIo, Labels) {
  KvSummaryGroups groups;
  // Labels of the known haplotype count in no group size.
  std::ofstream(path("l.txt")) << "5 5 9 5 9 extra\n";
  testing::internal::CaptureStderr();
  kvReadSummaryLabels(path("l.txt"), 3, 2, groups);
  // What follows the labels is not read, but said.
  EXPECT_EQ("warning: " + path("l.txt") +
                " holds 6 values; the run uses the first 5 (one per individual and known haplotype) and ignores the "
                "rest\n"
                "original 5 labels for summarizing cluster frequencies:\n 5 5 9 5 9\n\n"
            "no. unique groups for summarizing cluster frequencies: 2\n 5 9\n\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ((std::vector<int>{1, 1, 2, 1, 2}), groups.labels);
  EXPECT_EQ((std::vector<int64_t>{3, 2, 1}), groups.sizes);
  // An empty name: every label 1, recoded 0, one group and it is empty.
  testing::internal::CaptureStderr();
  kvReadSummaryLabels("", 3, 1, groups);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), groups.labels);
  EXPECT_EQ(1, groups.G);
  EXPECT_EQ((std::vector<int>{1}), groups.unique_labels);
  EXPECT_EQ((std::vector<int64_t>{3, 0}), groups.sizes);
}

// Clusters with allele-1 frequencies 0.001 and 0.999: a diploid typed "0"
// everywhere sits in pair (0, 0), "2" in (1, 1), "h" in (0, 1).
struct Planted {
  KvModel model;
  KvTables tables;
  KvData data;
  Planted(const std::vector<std::string>& codes, int64_t L) {
    data.N = static_cast<int64_t>(codes.size());
    data.L = L;
    data.codes = codes;
    data.kind.assign(data.N, 'g');
    data.labels.assign(data.N, 0);
    std::vector<double> pos(L);
    for (int64_t m = 0; m < L; ++m) pos[m] = 100.0 * m;
    kvModelInit(model, L, 2, 0, pos);
    kvTablesInit(tables, L, 2);
    for (int64_t m = 0; m < L; ++m) {
      model.theta[m * 2] = 0.001;
      model.theta[m * 2 + 1] = 0.999;
      if (m > 0) model.jump[m] = 0.01;
    }
  }
};

TEST(KvSubpop, FrequenciesAndHomozygosity) {
  Planted p({"0000", "2222", "hhhh", "0000"}, 4);
  KvSummaryGroups groups;
  groups.labels = {1, 1, 2, 2};
  groups.G = 2;
  groups.sizes = {4, 2, 2};
  KvClusterFreqs t;
  Add_sta_clustfreq(t, groups, 1, true, p.model, p.data, p.tables, -1);
  ASSERT_EQ(4, t.W);
  // Group 1: pairs (0, 0) and (1, 1); group 2: (0, 1) and (0, 0); group 0 all.
  const double freq0[3] = {0.625, 0.5, 0.75}, observed[3] = {0.75, 1.0, 0.5};
  for (int g = 0; g <= 2; ++g)
    for (int64_t w = 0; w < 4; ++w) {
      EXPECT_NEAR(freq0[g], t.row(g, w)[0], 2e-3) << g << " " << w;
      EXPECT_DOUBLE_EQ(1.0, t.row(g, w)[0] + t.row(g, w)[1]);
      EXPECT_NEAR(observed[g], t.observed[g * 4 + w], 2e-3) << g << " " << w;
      EXPECT_NEAR(freq0[g] * freq0[g] + (1 - freq0[g]) * (1 - freq0[g]), t.expected(g, w), 4e-3);
    }

  // Every third locus: row 0 is locus 0, the partial row is left out; the
  // observed values stay per locus and a second start does not add to them.
  KvClusterFreqs every3 = t;
  Add_sta_clustfreq(every3, groups, 3, true, p.model, p.data, p.tables, -1);
  Add_sta_clustfreq(every3, groups, 3, true, p.model, p.data, p.tables, -1);
  ASSERT_EQ(1, every3.W);
  for (int g = 0; g <= 2; ++g) {
    EXPECT_EQ(t.row(g, 0)[0], every3.row(g, 0)[0]);
    EXPECT_EQ(t.row(g, 0)[1], every3.row(g, 0)[1]);
  }
  EXPECT_EQ(t.observed, every3.observed);
  // A step past the last locus gives no row at all.
  Add_sta_clustfreq(every3, groups, 5, false, p.model, p.data, p.tables, -1);
  EXPECT_EQ(0, every3.W);
  EXPECT_TRUE(every3.freq.empty() && every3.observed.empty());

  // All labels equal: everyone is in group 0 only, group 1 has no diploid.
  groups.labels = {0, 0, 0, 0};
  groups.G = 1;
  groups.sizes = {4, 0};
  KvClusterFreqs one;
  Add_sta_clustfreq(one, groups, 1, true, p.model, p.data, p.tables, -1);
  EXPECT_EQ(t.row(0, 2)[0], one.row(0, 2)[0]);
  EXPECT_EQ(t.observed[2], one.observed[2]);
  EXPECT_TRUE(std::isnan(one.row(1, 0)[0]) && std::isnan(one.observed[4]) && std::isnan(one.expected(1, 3)));
}

// The four files of two starts: group 4 and group 8, which has no diploid;
// a step of 2 on 3 loci leaves the last locus without an expected value.
TEST_F(KvSubpopIo, LayoutsWithAnEmptyGroup) {
  KvSummaryGroups groups;
  groups.G = 2;
  groups.unique_labels = {4, 8};
  groups.sizes = {2, 2, 0};
  KvClusterFreqs t;
  t.G = 2;
  t.K = 2;
  t.L = 3;
  t.step = 2;
  t.W = 1;
  t.freq = {0.6, 0.4, 0.6, 0.4, NAN, NAN};
  t.observed = {0.5, 0.25, 1, 0.5, 0.25, 1, NAN, NAN, NAN};
  const KvSubpopFiles files{path("f"), path("h"), path("p"), path("a")};
  kvWriteSubpopSummaries(files, t, groups, 0);
  kvWriteSubpopSummaries(files, t, groups, 1);
  const std::string homozygosity =
      "all.obs\tall.exp\t4.obs\t4.exp 8.obs\t8.exp\n"
      "0.500 0.520 0.500 0.520 NA NA \n"
      "0.250 0.520 0.250 0.520 NA NA \n"
      "1.000 NA 1.000 NA NA NA \n";
  EXPECT_EQ(homozygosity + homozygosity, read(path("h")));
  EXPECT_EQ("3\n4 8\n0.600000  0.400000  \nNA  NA  \n0.600000  0.400000  \nNA  NA  \n", read(path("f")));
  EXPECT_EQ("NA\t\nNA\t\n", read(path("p")));
  EXPECT_EQ("4\t8\tNA\tNA\tNA\tNA\n4\t8\tNA\tNA\tNA\tNA\n", read(path("a")));

  // Identical groups: distance 0, Ochiai coefficient 1.
  groups.sizes = {4, 2, 2};
  t.freq = {0.6, 0.4, 0.6, 0.4, 0.6, 0.4};
  kvWriteSubpopSummaries(files, t, groups, 0);
  EXPECT_EQ("0.000\t\n", read(path("p")));
  EXPECT_EQ("4\t8\t0.000000\t0.000000\t0.520000\t1.000000\n", read(path("a")));

  // One group: the heading ends with its columns, no pair is written.
  groups.G = t.G = 1;
  groups.unique_labels = {1};
  groups.sizes = {2, 0};
  t.freq = {0.6, 0.4, NAN, NAN};
  t.observed = {0.5, 0.25, 1, NAN, NAN, NAN};
  kvWriteSubpopSummaries(files, t, groups, 0);
  EXPECT_EQ("all.obs\tall.exp\t1.obs\t1.exp\n0.500 0.520 NA NA \n0.250 0.520 NA NA \n1.000 NA NA NA \n", read(path("h")));
  EXPECT_EQ("\n", read(path("p")));
  EXPECT_EQ("", read(path("a")));
  EXPECT_EQ("3\n1\nNA  NA  \n", read(path("f")));
}

}  // namespace
