// The genotype-error model: starting matrices of every code, the M-step of
// every code on hand-made counts (loci with no typed genotype included), the
// prior and site list of codes 14 and 15, and the EM with the model on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_errors.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_settings.h"
#include "kv_start.h"

namespace {

double entry(const std::vector<double>& e, int64_t m, int o, int g) { return e[21 * m + 3 * o + g]; }

void expectColumnsSumToOne(const std::vector<double>& e, int64_t L, bool with_missing_row, const std::string& what) {
  for (int64_t m = 0; m < L; ++m)
    for (int g = 0; g < 3; ++g) {
      double sum = 0;
      for (int o = 0; o < (with_missing_row ? 4 : 3); ++o) {
        ASSERT_TRUE(std::isfinite(entry(e, m, o, g))) << what << " locus " << m;
        sum += entry(e, m, o, g);
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << what << " locus " << m << " column " << g;
    }
}

const int kAllCodes[] = {1, 2, 3, 7, 8, 11, 12, 14, 15, 17, 20, 30, 40, 66, 99, 1701, 17001, 170001};

TEST(KvErrors, StartingMatrices) {
  for (int code : kAllCodes) {
    std::vector<double> e;
    vInitialise_errorprobs(code, e, 3, -7);
    ASSERT_EQ(e.size(), 63u);
    expectColumnsSumToOne(e, 3, code == 30, "code " + std::to_string(code));
    for (int o = code == 30 ? 4 : 3; o < 7; ++o)
      for (int g = 0; g < 3; ++g) EXPECT_EQ(entry(e, 1, o, g), 1.0) << code;
  }
  std::vector<double> e;
  vInitialise_errorprobs(7, e, 2, -7);
  EXPECT_DOUBLE_EQ(entry(e, 0, 0, 1), 0.0075 / 3);
  vInitialise_errorprobs(170001, e, 2, -7);
  EXPECT_DOUBLE_EQ(entry(e, 1, 1, 1), 1 - 2 * 0.0001 / 3);
  vInitialise_errorprobs(40, e, 2, -7);
  EXPECT_EQ(entry(e, 0, 0, 0), 1.0);
  EXPECT_EQ(entry(e, 0, 2, 0), 0.0);
  vInitialise_errorprobs(15, e, 2, -7);
  EXPECT_EQ(entry(e, 1, 1, 0), 0.001);
  EXPECT_EQ(entry(e, 1, 1, 1), 0.998);
  vInitialise_errorprobs(30, e, 1, -7);
  EXPECT_DOUBLE_EQ(entry(e, 0, 3, 1), 0.2);
  EXPECT_DOUBLE_EQ(entry(e, 0, 1, 1), 0.99 * 0.8);

  // A held-out locus cannot use a symmetric start; the other starts take it.
  try {
    vInitialise_errorprobs(12, e, 4, 2);
    FAIL() << "no stop";
  } catch (const KvExit& x) {
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.message, "not implemented for new model!!!! \n");
  }
  EXPECT_NO_THROW(vInitialise_errorprobs(15, e, 4, 2));
}

TEST(KvErrors, RowsAndCodes) {
  const int codes[][2] = {{0, 0}, {1, 1}, {2, 2}, {30, 3}, {15, 4}, {16, 5}, {9, 6}, {-1, 6}};
  for (const auto& c : codes) EXPECT_EQ(iGetxgTpmCol(c[0]), c[1]) << c[0];
  const int mapped[][2] = {{75, 15}, {750, 15}, {60, 12}, {600, 12}, {70, 14}, {55, 1}, {550, 1}, {40, 40}, {15, 15}};
  for (const auto& c : mapped) EXPECT_EQ(kvStartErrorCode(c[0]), c[1]) << c[0];

  std::vector<double> N(2 * 21, 0.0);
  const double post[6] = {0.7, 0.2, 0.1, 0.0, 0.5, 0.5};
  vCreateFidelityMatrix("h?", post, N, 2);
  EXPECT_EQ(entry(N, 0, 1, 0), 0.7);
  EXPECT_EQ(entry(N, 1, 3, 2), 0.5);
  EXPECT_THROW(vCreateFidelityMatrix("s0", post, N, 2), KvExit);
}

// Counts of three loci: a typical one, one with errors in every cell, and
// one with no typed genotype (all zero).
std::vector<double> handCounts() {
  std::vector<double> N(3 * 21, 0.0);
  const double typical[3][3] = {{40, 0.5, 0.1}, {0.4, 30, 0.3}, {0.05, 0.6, 20}};
  const double noisy[3][3] = {{10, 2, 1}, {3, 12, 2}, {1, 1, 9}};
  for (int o = 0; o < 3; ++o)
    for (int g = 0; g < 3; ++g) {
      N[3 * o + g] = typical[o][g];
      N[21 + 3 * o + g] = noisy[o][g];
    }
  N[3 * 3 + 0] = 2;  // missing genotypes of locus 0
  N[3 * 3 + 1] = 1;
  return N;
}

TEST(KvErrors, MStepOfEveryCodeKeepsColumnsAndEmptyLoci) {
  const std::vector<double> N = handCounts();
  for (int code : kAllCodes) {
    std::vector<double> e;
    vInitialise_errorprobs(code, e, 3, -7);
    const std::vector<double> start = e;
    KvErrorPrior prior;
    for (int pass = 0; pass < 3; ++pass) vEstimateFidelityMatrix(e, N, 3, code, -7, prior);
    expectColumnsSumToOne(e, 3, code == 30, "M-step code " + std::to_string(code));
    // The locus without typed genotypes keeps its matrix; code 17 pools the
    // loci, so there every locus gets the shared rate.
    if (code != 17) {
      for (int i = 0; i < 21; ++i) EXPECT_EQ(e[42 + i], start[42 + i]) << "code " << code << " entry " << i;
    }
    const bool fixed = code == 7 || code == 20 || code == 30 || code >= 66;
    if (fixed) {
      EXPECT_EQ(e, start) << code;
    } else {
      EXPECT_NE(e, start) << code;
    }
  }
  // Code 17 with no typed genotype anywhere keeps every matrix.
  std::vector<double> e;
  vInitialise_errorprobs(17, e, 2, -7);
  const std::vector<double> start = e;
  KvErrorPrior prior;
  vEstimateFidelityMatrix(e, std::vector<double>(42, 0.0), 2, 17, -7, prior);
  EXPECT_EQ(e, start);
}

TEST(KvErrors, MStepValues) {
  const std::vector<double> N = handCounts();
  KvErrorPrior prior;
  std::vector<double> e;
  // Code 15 without a prior: plain frequencies kept within [0.001, 0.999];
  // the homozygote exchange entries stay 0.
  vInitialise_errorprobs(15, e, 3, -7);
  vEstimateFidelityMatrix(e, N, 3, 15, -7, prior);
  EXPECT_DOUBLE_EQ(entry(e, 1, 0, 1), 2.0 / 15);
  EXPECT_DOUBLE_EQ(entry(e, 1, 1, 0), 3.0 / 14);
  EXPECT_DOUBLE_EQ(entry(e, 0, 1, 2), 0.3 / 20.4);
  EXPECT_DOUBLE_EQ(entry(e, 0, 1, 1), 1 - 0.5 / 31.1 - 0.6 / 31.1);
  EXPECT_EQ(entry(e, 1, 2, 0), 0.0);
  EXPECT_EQ(entry(e, 1, 0, 2), 0.0);
  // With a prior: [0]["h"] and [1][0] use 2a in the denominator, the two
  // after an update of column 0 or 2 use a.
  prior.pseudo_a = 1;
  prior.pseudo_b = 2;
  vInitialise_errorprobs(15, e, 3, -7);
  vEstimateFidelityMatrix(e, N, 3, 15, -7, prior);
  EXPECT_DOUBLE_EQ(entry(e, 1, 0, 1), 3.0 / (15 + 2 + 2));
  EXPECT_DOUBLE_EQ(entry(e, 1, 1, 0), 4.0 / (14 + 2 + 2));
  EXPECT_DOUBLE_EQ(entry(e, 1, 1, 2), 3.0 / (12 + 2 + 1));
  EXPECT_DOUBLE_EQ(entry(e, 1, 2, 1), 2.0 / (15 + 2 + 1));
  // The empty locus: D = b + c is above 1e-7, so the prior alone sets it.
  EXPECT_DOUBLE_EQ(entry(e, 2, 0, 1), std::max(0.001, 1.0 / 4));

  // Codes 8 and 40: homozygote exchange only.
  prior = KvErrorPrior();
  vInitialise_errorprobs(40, e, 3, -7);
  vEstimateFidelityMatrix(e, N, 3, 40, -7, prior);
  EXPECT_DOUBLE_EQ(entry(e, 1, 2, 0), 2.0 / (14 + 12));
  EXPECT_DOUBLE_EQ(entry(e, 1, 0, 0), 1 - 2.0 / 26);
  EXPECT_EQ(entry(e, 1, 1, 0), 0.0);

  // -Xm: row 3 from the missing counts; the locus without any keeps its row.
  prior.mnar = 1;
  vInitialise_errorprobs(30, e, 3, -7);
  vEstimateFidelityMatrix(e, N, 3, 30, -7, prior);
  EXPECT_DOUBLE_EQ(entry(e, 0, 3, 0), 2.0 / 3);
  EXPECT_DOUBLE_EQ(entry(e, 1, 3, 1), 0.2);

  // Pseudo-counts never fall below 0.
  prior = KvErrorPrior();
  prior.pseudo_a = 0.5;
  prior.pseudo_a_delta = -1;
  vEstimateFidelityMatrix(e, N, 3, 7, -7, prior);
  EXPECT_EQ(prior.pseudo_a, 0.0);
}

TEST(KvErrors, SiteListLimitsCodes14And15) {
  std::vector<double> N = handCounts();
  for (int code : {14, 15}) {
    std::vector<double> e;
    vInitialise_errorprobs(code, e, 3, -7);
    const std::vector<double> start = e;
    KvErrorPrior prior;
    prior.have_file_errsites = true;
    prior.errsites = {1, 2};
    vEstimateFidelityMatrix(e, N, 3, code, -7, prior);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(e[i], start[i]) << code;
    EXPECT_NE(entry(e, 1, 0, 1), entry(start, 1, 0, 1)) << code;
  }
}

// A cohort with planted genotype errors: every error code keeps the EM's
// log-likelihood finite, also with a locus that nobody is typed at.
KvData cohort(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const int N = 24, L = 20;
  KvData d;
  d.N = N;
  d.L = L;
  for (int m = 0; m < L; ++m) d.pos.push_back(1000.0 * m);
  for (int i = 0; i < N; ++i) {
    std::string codes(L, '0');
    for (int m = 0; m < L; ++m) {
      const int k = (i + m / 5) % 3;
      const double p = k == 0 ? 0.1 : 0.8;
      const int g = (u(rng) < p) + (u(rng) < p);
      codes[m] = "0h2"[u(rng) < 0.03 ? (g + 1) % 3 : g];
      if (u(rng) < 0.05 || m == 7) codes[m] = '?';
    }
    d.codes.push_back(codes);
    d.kind.push_back('g');
  }
  d.labels.assign(N, 0);
  d.round1dips.assign(N, '1');
  return d;
}

TEST(KvErrors, EMWithEveryCode) {
  const KvData data = cohort(3);
  for (int code : {1, 7, 8, 12, 14, 15, 17, 40}) {
    KvModel model;
    kvModelInit(model, data.L, 3, 0, data.pos);
    KvTables tables;
    kvTablesInit(tables, data.L, 3);
    KvSettings settings;
    KvRandom draws;
    kvInitialParameters(draws, model, settings, 777, 0);
    vInitialise_errorprobs(code, model.errmat, data.L, -7);
    KvErrorPrior prior;
    KvEMSettings em;
    em.error_code = code;
    em.error_prior = &prior;
    em.theta_eps = 0.0001;
    em.maxit = 1;
    double previous = -1e300;
    for (int step = 0; step < 15; ++step) {
      int iter = 0;
      const double ll = dEM(model, data, tables, em, data.round1dips, "", iter);
      ASSERT_TRUE(std::isfinite(ll)) << "code " << code << " iteration " << step;
      if (code == 15 || code == 40 || code == 8) {
        EXPECT_GE(ll, previous - 1e-9 * std::fabs(ll)) << "code " << code << " iteration " << step;
      }
      previous = ll;
    }
    for (double v : model.errmat) ASSERT_TRUE(std::isfinite(v)) << code;
  }
}

}  // namespace
