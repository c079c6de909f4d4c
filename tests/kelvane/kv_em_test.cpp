// The EM fit: its log-likelihood never falls for genotype input (with and
// without known haplotypes, subpopulation groups, the second stage and every
// model code), and the M-steps' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_settings.h"
#include "kv_start.h"

namespace {

// A cohort drawn from a 3-cluster model: N diploids, M known haplotypes, L
// loci, about 5% of alleles missing.
KvData simulate(int N, int M, int L, bool groups, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  const int K = 3;
  std::vector<double> theta(L * K);
  for (double& t : theta) t = u(rng) < 0.5 ? 0.1 : 0.9;
  auto haplotype = [&]() {
    std::string h(L, '0');
    int k = rng() % K;
    for (int m = 0; m < L; ++m) {
      if (u(rng) < 0.1) k = rng() % K;
      h[m] = u(rng) < theta[m * K + k] ? '1' : '0';
      if (u(rng) < 0.05) h[m] = '?';
    }
    return h;
  };
  KvData d;
  d.N = N;
  d.M = M;
  d.L = L;
  for (int m = 0; m < L; ++m) d.pos.push_back(1000.0 * m + (rng() % 500));
  for (int i = 0; i < N; ++i) {
    std::string a = haplotype(), b = haplotype(), codes(L, '?');
    for (int m = 0; m < L; ++m) {
      char pair[2] = {a[m], b[m]};
      char letters[2] = {'?', '?'};
      EXPECT_TRUE(iCheck_input(pair, 2, letters, true));
      codes[m] = pair[0];
    }
    d.codes.push_back(codes);
    d.kind.push_back('g');
  }
  for (int h = 0; h < M; ++h) d.haps.push_back(haplotype());
  d.labels.assign(N + M, 0);
  d.G = groups ? 2 : 0;
  if (groups)
    for (int i = 0; i < N + M; ++i) d.labels[i] = 1 + i % 2;
  d.round1dips.assign(N, '1');
  d.round1haps.assign(M, '1');
  for (int i = 0; i < N; i += 5) d.round1dips[i] = '0';
  return d;
}

struct EMCase {
  const char* name;
  int M;          // known haplotypes
  bool groups;    // subpopulation groups
  int model;      // -M
  int second;     // iterations of the second stage
};

TEST(KvEM, LogLikelihoodNeverFalls) {
  const EMCase cases[] = {
      {"genotypes", 0, false, 2, 0},        {"known haplotypes", 6, false, 2, 0}, {"groups", 4, true, 2, 0},
      {"rate model", 4, false, 3, 0},       {"free weights", 4, true, 4, 0},      {"second stage", 4, false, 2, 4},
  };
  for (const EMCase& c : cases) {
    KvData data = simulate(20, c.M, 30, c.groups, 17);
    KvModel model;
    kvModelInit(model, data.L, 4, data.G, data.pos);
    KvTables tables;
    kvTablesInit(tables, data.L, 4);
    KvSettings settings;
    settings.M = c.model;
    int jump = 0, alpha = 0;
    kvModelFlags(c.model, 0, 1, jump, alpha);
    KvRandom draws;
    kvInitialParameters(draws, model, settings, 12345, jump);
    KvEMSettings em;
    em.jump_rate_flag = jump;
    em.constant_alpha_flag = alpha;
    em.r_by_group = c.groups;
    em.maxit = 1;
    const std::string all_d(data.N, '1'), all_h(data.M, '1');
    double previous = -1e300;
    for (int step = 0; step < 25; ++step) {
      // One iteration per call: the value returned is the log-likelihood of
      // the parameters the call started from.
      const bool second = c.second > 0 && step >= 25 - c.second;
      int iter = 0;
      const double ll = dEM(model, data, tables, em, second ? all_d : data.round1dips, second ? all_h : data.round1haps,
                            iter);
      ASSERT_TRUE(std::isfinite(ll)) << c.name;
      // The second stage adds individuals, so its first value may be lower.
      if (!(second && step == 25 - c.second)) {
        EXPECT_GE(ll, previous - 1e-9 * std::fabs(ll)) << c.name << " iteration " << step;
      }
      previous = ll;
    }
  }
}

// Stopping: a start whose log-likelihood stops changing ends there; C = t
// runs no iteration and returns 0.
TEST(KvEM, StoppingRule) {
  KvData data = simulate(10, 0, 12, false, 5);
  KvModel model;
  kvModelInit(model, data.L, 2, 0, data.pos);
  KvTables tables;
  kvTablesInit(tables, data.L, 2);
  KvSettings settings;
  KvRandom draws;
  kvInitialParameters(draws, model, settings, 1, 0);
  KvEMSettings em;
  em.maxit = 0;
  int iter = 0;
  EXPECT_EQ(0.0, dEM(model, data, tables, em, data.round1dips, data.round1haps, iter));
  EXPECT_EQ(0, iter);
  em.maxit = 2000;
  em.tolerance = 1e-6;
  dEM(model, data, tables, em, data.round1dips, data.round1haps, iter);
  EXPECT_GT(iter, 1);
  EXPECT_LT(iter, 2000);
}

// The rate M-step: an interval that cannot be jumped adds no expected
// recombination, loci all at one position keep the rates, and a group
// without members keeps its jumps.
TEST(KvEM, RateMStepEdges) {
  KvModel model;
  kvModelInit(model, 3, 2, 1, {0.0, 100.0, 300.0});
  for (int g = 0; g < 2; ++g) {
    double* r = model.jump_of(g);
    r[0] = 1;
    r[1] = 0;  // an interval that cannot be jumped
    r[2] = 0.2;
    for (int m = 0; m < 3; ++m) model.rate[g * 3 + m] = 0.001;
  }
  std::vector<double> E1 = {0, 0.5, 1.0, 0, 0.5, 1.0};
  std::vector<int64_t> n_d = {2, 0}, n_h = {0, 0};
  iest_R(model, E1, n_d, n_h, 1, true);
  // Only the second interval counts: 1.0 x 0.001 x 200 / 0.2 = 1 event in
  // 4 haplotypes x 300 units.
  EXPECT_NEAR(1.0 / 1200, model.rate[0], 1e-15);
  EXPECT_NEAR(1 - std::exp(-100.0 / 1200), model.jump_of(0)[1], 1e-15);
  EXPECT_TRUE(std::isfinite(model.jump_of(0)[2]));
  EXPECT_EQ(0.2, model.jump_of(1)[2]);  // no members in group 1
  EXPECT_EQ(0.001, model.rate[3]);

  KvModel flat;
  kvModelInit(flat, 3, 2, 0, {5.0, 5.0, 5.0});
  flat.jump_of(0)[1] = flat.jump_of(0)[2] = 0.3;
  flat.rate.assign(3, 0.002);
  iest_R(flat, {0, 0.4, 0.4}, {2}, {0}, 1, false);
  EXPECT_EQ(0.3, flat.jump_of(0)[1]);
  EXPECT_EQ(0.002, flat.rate[0]);
}

// Weights: a locus whose counts are all 0 gets 1/K; with the deletion model
// the deletion cluster keeps weight 0 away from its own locus, also when
// the weights are pooled over the loci.
TEST(KvEM, WeightMStep) {
  KvModel model;
  kvModelInit(model, 3, 3, 0, {0, 1, 2});
  model.del_cluster = 2;
  std::vector<double> E2 = {1, 3, 0, 0, 0, 0, 2, 2, 4};
  iEst_Alpha4(model, E2, 0, 2);
  EXPECT_DOUBLE_EQ(0.25, model.alpha[0]);
  EXPECT_DOUBLE_EQ(0.5, model.alpha[3]);
  EXPECT_DOUBLE_EQ(0.0, model.alpha[5]);
  EXPECT_DOUBLE_EQ(0.5, model.alpha[8]);
  iEst_Alpha4(model, E2, 1, 2);
  EXPECT_DOUBLE_EQ(0.0, model.alpha[2]);
  EXPECT_DOUBLE_EQ(0.0, model.alpha[5]);
  EXPECT_DOUBLE_EQ(3.0 / 8.0, model.alpha[0]);
  EXPECT_DOUBLE_EQ(4.0 / 12.0, model.alpha[8]);
}

// Theta: clamped into [eps, 1 - eps], 0 counts give eps, -Xt rounds.
TEST(KvEM, ThetaMStep) {
  KvModel model;
  kvModelInit(model, 1, 4, 0, {0});
  KvCounts counts;
  kvCountsInit(counts, model);
  counts.num = {0, 1, 3, 0.4};
  counts.den = {0, 1, 4, 1};
  est_theta_matrix(model.theta.data(), counts.num.data(), counts.den.data(), 1, 4, 0.001, 0);
  EXPECT_EQ((std::vector<double>{0.001, 0.999, 0.75, 0.4}), model.theta);
  est_theta_matrix(model.theta.data(), counts.num.data(), counts.den.data(), 1, 4, 0.001, 1);
  EXPECT_EQ((std::vector<double>{0.001, 0.999, 0.999, 0.001}), model.theta);
}

// Start seeds: T < 2 uses the seed itself, otherwise rand() after srand(S).
TEST(KvEM, StartSeedsAndSchedule) {
  KvSettings s;
  s.T = 3;
  s.S = 5;
  KvRandom draws;
  draws.srand(5);
  std::vector<int64_t> seeds = kvStartSeeds(draws, s);
  EXPECT_EQ(590011675, seeds[0]);
  EXPECT_EQ(99788765, seeds[1]);
  s.T = 1;
  EXPECT_EQ(5, kvStartSeeds(draws, s)[0]);
  s.K = -111;
  s.KL = 10;
  s.KU = 20;
  s.T = 20;
  std::vector<int> expected = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
  EXPECT_EQ(expected, kvKSchedule(s, s.K));
}

}  // namespace
