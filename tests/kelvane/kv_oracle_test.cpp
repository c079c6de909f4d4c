// The forward-backward passes and the E-step's expected counts against
// enumeration of every cluster path (and allele assignment) on tiny models:
// L <= 3 loci, K <= 3 clusters, all six genotype codes, likelihood input,
// known haplotypes and the deletion model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_impute.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_test_model.h"

namespace {

constexpr double kLn10 = 2.302585092994045684;

// One allele outcome of a cluster: 0, 1 or none (deletion cluster).
enum Allele { kZero = 0, kOne = 1, kNone = 2 };

struct Event {
  double weight;  // probability of the alleles and of the observation
  double num[2];  // allele-1 copies credited to haplotype 1, 2
  double den[2];  // allele copies credited to haplotype 1, 2
};

// Every way cluster pair (t1, t2) can produce code `code`, built from the
// alleles up: one observed allele of "7"/"8" is either haplotype's with
// probability 1/2; beside a deletion cluster the genotype is one copy.
std::vector<Event> genotypeEvents(char code, double t1, double t2) {
  std::vector<Event> events;
  auto outcomes = [](double t) {
    std::vector<std::pair<Allele, double>> out;
    if (t < 0) out.push_back({kNone, 1.0});
    else out = {{kZero, 1 - t}, {kOne, t}};
    return out;
  };
  for (auto [a1, p1] : outcomes(t1))
    for (auto [a2, p2] : outcomes(t2)) {
      const double p = p1 * p2;
      const bool d1 = a1 == kNone, d2 = a2 == kNone;
      if (code == '?') {
        events.push_back({p, {0, 0}, {0, 0}});
        continue;
      }
      if (d1 && d2) continue;
      if (d1 || d2) {
        const int h = d1 ? 1 : 0;
        const Allele a = d1 ? a2 : a1;
        bool fits = ((code == '0' || code == '8') && a == kZero) || ((code == '2' || code == '7') && a == kOne);
        if (!fits) continue;
        Event e{p, {0, 0}, {0, 0}};
        e.num[h] = a == kOne;
        e.den[h] = 1;
        events.push_back(e);
        continue;
      }
      const int ones = (a1 == kOne) + (a2 == kOne);
      if ((code == '0' && ones == 0) || (code == '2' && ones == 2) || (code == 'h' && ones == 1)) {
        events.push_back({p, {double(a1 == kOne), double(a2 == kOne)}, {1, 1}});
      } else if (code == '7' || code == '8') {
        const Allele seen = code == '7' ? kOne : kZero;
        if (a1 == seen) events.push_back({p / 2, {double(seen == kOne), 0}, {1, 0}});
        if (a2 == seen) events.push_back({p / 2, {0, double(seen == kOne)}, {0, 1}});
      }
    }
  return events;
}

// Probability of true genotype g (0, 1, 2 copies of allele 1; one copy
// beside a deletion cluster reads as homozygous) given the pair.
double genotypeGivenPair(int g, double t1, double t2) {
  double total = 0;
  for (const Event& e : genotypeEvents(g == 0 ? '0' : g == 1 ? 'h' : '2', t1, t2)) total += e.weight;
  return total;
}

// Row of the error matrix of an observed code.
int observedRow(char code) { return static_cast<int>(std::string("0h2?87").find(code)); }

double emission(char code, const double* like, char kind, double t1, double t2, const double* errmat = nullptr) {
  if (errmat && kind == 'g') {
    double e = 0;
    for (int g = 0; g < 3; ++g) e += genotypeGivenPair(g, t1, t2) * errmat[3 * observedRow(code) + g];
    return e;
  }
  if (kind == 'l') {
    double e = 0;
    for (int g = 0; g < 3; ++g) e += genotypeGivenPair(g, t1, t2) * like[g];
    return e;
  }
  double e = 0;
  for (const Event& ev : genotypeEvents(code, t1, t2)) e += ev.weight;
  return e;
}

// One haplotype's move from cluster u to x on locus m; `stays` when the
// deletion interval keeps it in the deletion cluster.
double moveProbability(const KvModel& model, int64_t m, int u, int x, const double* alpha, const double* jump) {
  const double rho = jump[m];
  return (u == x ? 1 - rho : 0.0) + rho * alpha[m * model.K + x];
}

// Transition weight of ordered pairs (u, v) -> (x, y) at locus m, and the
// fraction of it in which each haplotype jumped.
double pairTransition(const KvModel& model, int64_t m, int u, int v, int x, int y, const double* alpha,
                      const double* jump, double jumped[2]) {
  jumped[0] = jumped[1] = 0;
  const int D = model.del_cluster;
  const double rho = jump[m];
  if (model.deleted_interval(m) && (x == D || y == D)) {
    if (x == D && y == D) return u == D && v == D ? 1.0 : 0.0;
    // The haplotype in the deletion cluster stays; the other one moves.
    const bool first_moves = y == D;
    if ((first_moves ? v : u) != D) return 0.0;
    const int from = first_moves ? u : v, to = first_moves ? x : y;
    const double p = moveProbability(model, m, from, to, alpha, jump);
    jumped[first_moves ? 0 : 1] = p > 0 ? rho * alpha[m * model.K + to] / p : 0;
    return p;
  }
  const double p1 = moveProbability(model, m, u, x, alpha, jump);
  const double p2 = moveProbability(model, m, v, y, alpha, jump);
  jumped[0] = p1 > 0 ? rho * alpha[m * model.K + x] / p1 : 0;
  jumped[1] = p2 > 0 ? rho * alpha[m * model.K + y] / p2 : 0;
  return p1 * p2;
}

struct DiploidOracle {
  double likelihood = 0;
  std::vector<double> state_posterior;  // [L][K][K] ordered pairs
  std::vector<double> E2, num, den;     // [L][K]
  std::vector<double> truth;            // [L][3] posterior of the true genotype (error model)
};

DiploidOracle enumerateDiploid(const KvModel& model, const KvPassInput& in) {
  const bool errors = in.error_code > 0;
  const int K = model.K;
  const int64_t L = model.L;
  DiploidOracle o;
  o.state_posterior.assign(L * K * K, 0.0);
  o.E2.assign(L * K, 0.0);
  o.num.assign(L * K, 0.0);
  o.den.assign(L * K, 0.0);
  o.truth.assign(L * 3, 0.0);
  std::vector<int> x(L), y(L);
  const int64_t paths = static_cast<int64_t>(std::pow(K * K, L));
  for (int64_t path = 0; path < paths; ++path) {
    int64_t code = path;
    for (int64_t m = 0; m < L; ++m) {
      x[m] = code % K;
      code /= K;
      y[m] = code % K;
      code /= K;
    }
    double w = 1;
    std::vector<double> jumps(L * K, 0.0), emis(L);
    for (int64_t m = 0; m < L; ++m) {
      const double t1 = model.theta[m * K + x[m]], t2 = model.theta[m * K + y[m]];
      if (m == 0) {
        w *= in.alpha[x[0]] * in.alpha[y[0]];
        jumps[x[0]] += 1;
        jumps[y[0]] += 1;
      } else {
        double jumped[2];
        w *= pairTransition(model, m, x[m - 1], y[m - 1], x[m], y[m], in.alpha, in.jump, jumped);
        jumps[m * K + x[m]] += jumped[0];
        jumps[m * K + y[m]] += jumped[1];
      }
      emis[m] = emission(in.codes[m], in.likes ? in.likes + 3 * m : nullptr, in.kind, t1, t2,
                         errors ? &model.errmat[21 * m] : nullptr);
      w *= emis[m];
    }
    if (w == 0) continue;
    o.likelihood += w;
    for (int64_t m = 0; m < L; ++m) {
      o.state_posterior[(m * K + x[m]) * K + y[m]] += w;
      for (int k = 0; k < K; ++k) o.E2[m * K + k] += w * jumps[m * K + k];
      if (in.kind == 'l') continue;
      const double t1 = model.theta[m * K + x[m]], t2 = model.theta[m * K + y[m]];
      if (errors) {
        for (int g = 0; g < 3; ++g)
          o.truth[3 * m + g] += w / emis[m] * genotypeGivenPair(g, t1, t2) *
                                model.errmat[21 * m + 3 * observedRow(in.codes[m]) + g];
        continue;
      }
      for (const Event& e : genotypeEvents(in.codes[m], t1, t2)) {
        const double share = w * e.weight / emis[m];
        o.num[m * K + x[m]] += share * e.num[0];
        o.den[m * K + x[m]] += share * e.den[0];
        o.num[m * K + y[m]] += share * e.num[1];
        o.den[m * K + y[m]] += share * e.den[1];
      }
    }
  }
  for (auto* v : {&o.state_posterior, &o.E2, &o.num, &o.den, &o.truth})
    for (double& value : *v) value /= o.likelihood;
  return o;
}

struct HaplotypeOracle {
  double likelihood = 0;
  std::vector<double> E2, num, den;
  std::vector<double> posterior;  // [L][K]
};

HaplotypeOracle enumerateHaplotype(const KvModel& model, const KvPassInput& in) {
  const int K = model.K;
  const int64_t L = model.L;
  HaplotypeOracle o;
  o.E2.assign(L * K, 0.0);
  o.num.assign(L * K, 0.0);
  o.den.assign(L * K, 0.0);
  o.posterior.assign(L * K, 0.0);
  std::vector<int> x(L);
  const int64_t paths = static_cast<int64_t>(std::pow(K, L));
  for (int64_t path = 0; path < paths; ++path) {
    int64_t code = path;
    for (int64_t m = 0; m < L; ++m) x[m] = code % K, code /= K;
    double w = 1;
    std::vector<double> jumps(L * K, 0.0);
    for (int64_t m = 0; m < L; ++m) {
      if (m == 0) {
        w *= in.alpha[x[0]];
        jumps[x[0]] = 1;
      } else {
        const double p = moveProbability(model, m, x[m - 1], x[m], in.alpha, in.jump);
        w *= p;
        jumps[m * K + x[m]] = in.jump[m] * in.alpha[m * K + x[m]] / p;
      }
      const double t = model.theta[m * K + x[m]];
      w *= t < 0 ? 1.0 : in.codes[m] == '1' ? t : in.codes[m] == '0' ? 1 - t : 1.0;
    }
    o.likelihood += w;
    for (int64_t m = 0; m < L; ++m) {
      for (int k = 0; k < K; ++k) o.E2[m * K + k] += w * jumps[m * K + k];
      o.posterior[m * K + x[m]] += w;
      if (in.codes[m] == '1') o.num[m * K + x[m]] += w;
      if (in.codes[m] == '0' || in.codes[m] == '1') o.den[m * K + x[m]] += w;
    }
  }
  for (auto* v : {&o.E2, &o.num, &o.den, &o.posterior})
    for (double& value : *v) value /= o.likelihood;
  return o;
}

// A random tiny model; with `deletion` cluster K-1 is the deletion cluster
// with an interval of loci where it holds its haplotypes.
struct Case {
  KvModel model;
  KvData data;
};

Case randomCase(std::mt19937& rng, int64_t L, int K, bool deletion, char kind, int diploids, int haplotypes) {
  std::uniform_real_distribution<double> u(0.05, 0.95);
  Case c;
  kvRandomTestModel(rng, c.model, L, K);
  if (deletion) {
    c.model.del_cluster = K - 1;
    c.model.del_left = static_cast<int64_t>(rng() % (L + 1)) - 1;
    c.model.del_right = c.model.del_left + 1 + static_cast<int64_t>(rng() % L);
    for (int64_t m = 0; m < L; ++m) c.model.theta[m * K + K - 1] = -0.5;
  }
  c.data.N = diploids;
  c.data.L = L;
  c.data.M = haplotypes;
  static const char kCodes[] = "0h278?";
  for (int i = 0; i < diploids; ++i) {
    std::string codes(L, '?');
    for (auto& ch : codes) ch = kCodes[rng() % 6];
    c.data.codes.push_back(kind == 'l' ? std::string(L, '?') : codes);
    c.data.kind.push_back(kind);
  }
  if (kind == 'l') {
    c.data.likes.resize(3 * L * diploids);
    for (double& v : c.data.likes) v = u(rng);
  }
  static const char kAlleles[] = "01?";
  for (int h = 0; h < haplotypes; ++h) {
    std::string row(L, '?');
    for (auto& ch : row) ch = kAlleles[rng() % 3];
    c.data.haps.push_back(row);
  }
  return c;
}

void expectNear(double expected, double actual, const std::string& what) {
  EXPECT_NEAR(expected, actual, 1e-10 * std::max(1.0, std::fabs(expected))) << what;
}

// The random cases: every L and K up to 3, genotypes and likelihoods, with
// and without the deletion model.
void forEachCase(const std::function<void(Case&, const std::string&)>& check) {
  std::mt19937 rng(20261214);
  for (int64_t L = 1; L <= 3; ++L)
    for (int K = 1; K <= 3; ++K)
      for (bool deletion : {false, true}) {
        if (deletion && K < 2) continue;
        for (char kind : {'g', 'l'})
          for (int repeat = 0; repeat < 6; ++repeat) {
            Case c = randomCase(rng, L, K, deletion, kind, 2, 2);
            check(c, "L=" + std::to_string(L) + " K=" + std::to_string(K) + " deletion=" +
                         std::to_string(deletion) + " kind=" + kind + " repeat=" + std::to_string(repeat));
          }
      }
}

TEST(KvOracle, DiploidLikelihoodAndPosteriorsAtEveryLocus) {
  forEachCase([](Case& c, const std::string& what) {
    KvTables t;
    kvTablesInit(t, c.model.L, c.model.K);
    const int K = c.model.K, P = c.model.pairs();
    for (int64_t i = 0; i < c.data.N; ++i) {
      KvPassInput in = kvDiploidInput(c.model, c.data, i);
      DiploidOracle o = enumerateDiploid(c.model, in);
      Run_fwd_back(c.model, in, t);
      expectNear(std::log(o.likelihood), kvDiploidLogLike(t), what + " log-likelihood");
      for (int64_t m = 0; m < c.model.L; ++m) {
        double total = 0;
        for (int k1 = 0; k1 < K; ++k1)
          for (int k2 = 0; k2 < K; ++k2) {
            const int p = c.model.pair_index[k1 * K + k2];
            const double fb = t.phi[m * (P + 1) + p] * std::pow(10.0, -t.phi_exp[m]) * t.beta[m * P + p] *
                              std::exp(t.logcum[m]);
            total += fb;
            expectNear(o.state_posterior[(m * K + k1) * K + k2], fb / o.likelihood,
                       what + " pair posterior at locus " + std::to_string(m));
          }
        expectNear(o.likelihood, total, what + " sum of F x B at locus " + std::to_string(m));
        if (in.kind != 'l') continue;
        // The likelihood input's genotype posteriors: each unordered pair once.
        double X[3] = {0, 0, 0}, sum = 0;
        for (int g = 0; g < 3; ++g) {
          for (int k1 = 0; k1 < K; ++k1)
            for (int k2 = k1; k2 < K; ++k2)
              X[g] += genotypeGivenPair(g, c.model.theta[m * K + k1], c.model.theta[m * K + k2]) *
                      o.state_posterior[(m * K + k1) * K + k2];
          sum += X[g] *= in.likes[3 * m + g];
        }
        for (int g = 0; g < 3; ++g) expectNear(X[g] / sum, t.gtpost[3 * m + g], what + " genotype posterior");
      }
    }
  });
}

TEST(KvOracle, ExpectedCountsOfTheEStep) {
  forEachCase([](Case& c, const std::string& what) {
    KvTables t;
    kvTablesInit(t, c.model.L, c.model.K);
    KvCounts counts;
    kvCountsInit(counts, c.model);
    const std::string flags_d(c.data.N, '1'), flags_h(c.data.M, '1');
    const double ll = dFill_EZ_recom(c.model, c.data, t, counts, -1, 'y', flags_d, flags_h);
    const size_t LK = c.model.L * c.model.K;
    std::vector<double> E2(LK, 0.0), num(LK, 0.0), den(LK, 0.0);
    double expected_ll = 0;
    for (int64_t i = 0; i < c.data.N; ++i) {
      DiploidOracle o = enumerateDiploid(c.model, kvDiploidInput(c.model, c.data, i));
      expected_ll += std::log(o.likelihood);
      for (size_t x = 0; x < LK; ++x) E2[x] += o.E2[x], num[x] += o.num[x], den[x] += o.den[x];
    }
    for (int64_t h = 0; h < c.data.M; ++h) {
      KvPassInput in = kvHaplotypeInput(c.model, c.data, h);
      HaplotypeOracle o = enumerateHaplotype(c.model, in);
      expected_ll += std::log(o.likelihood);
      for (size_t x = 0; x < LK; ++x) E2[x] += o.E2[x], num[x] += o.num[x], den[x] += o.den[x];
      vFill_bw_fwdhap(c.model, in, t);
      expectNear(std::log(o.likelihood), kvHaplotypeLogLike(t), what + " haplotype log-likelihood");
    }
    expectNear(expected_ll, ll, what + " E-step log-likelihood");
    for (size_t x = 0; x < LK; ++x) {
      const std::string where = what + " locus " + std::to_string(x / c.model.K) + " cluster " +
                                std::to_string(x % c.model.K);
      expectNear(E2[x], counts.E2[x], where + " E2");
      if (c.data.kind[0] == 'l') continue;  // counts weighted by the specified genotype posteriors
      if (c.model.theta[x] < 0) continue;    // the deletion cluster's counts are never used
      expectNear(num[x], counts.num[x], where + " num");
      expectNear(den[x], counts.den[x], where + " den");
    }
  });
}

// With error matrices (test values, rows 0..5 by observed code): the
// likelihood, the true-genotype posteriors and the expected error counts.
TEST(KvOracle, ErrorMatricesAsData) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(0.01, 1.0);
  for (int64_t L = 1; L <= 3; ++L)
    for (int K = 1; K <= 3; ++K)
      for (bool deletion : {false, true}) {
        if (deletion && K < 2) continue;
        for (int repeat = 0; repeat < 4; ++repeat) {
          Case c = randomCase(rng, L, K, deletion, 'g', 2, 1);
          c.model.errmat.assign(21 * L, 0.0);
          for (double& v : c.model.errmat) v = u(rng);
          const std::string what = "L=" + std::to_string(L) + " K=" + std::to_string(K) + " deletion=" +
                                   std::to_string(deletion) + " repeat=" + std::to_string(repeat);
          KvTables t;
          kvTablesInit(t, L, K);
          std::vector<double> errors(21 * L, 0.0);
          for (int64_t i = 0; i < c.data.N; ++i) {
            KvPassInput in = kvDiploidInput(c.model, c.data, i);
            in.error_code = 15;
            DiploidOracle o = enumerateDiploid(c.model, in);
            Run_fwd_back(c.model, in, t);
            expectNear(std::log(o.likelihood), kvDiploidLogLike(t), what + " log-likelihood");
            for (int64_t m = 0; m < L; ++m)
              for (int g = 0; g < 3; ++g) {
                expectNear(o.truth[3 * m + g], t.gtpost[3 * m + g], what + " true-genotype posterior");
                errors[21 * m + 3 * observedRow(c.data.codes[i][m]) + g] += o.truth[3 * m + g];
              }
          }
          KvCounts counts;
          kvCountsInit(counts, c.model);
          dFill_EZ_recom(c.model, c.data, t, counts, 15, 'n', "", "");
          for (size_t x = 0; x < errors.size(); ++x) expectNear(errors[x], counts.errors[x], what + " error counts");
        }
      }
}

// Imputation probabilities: exact for "?" and for known-haplotype alleles;
// for one missing allele and for likelihood input the specified formula on
// the exact pair posteriors.
TEST(KvOracle, ImputationProbabilities) {
  forEachCase([](Case& c, const std::string& what) {
    KvTables t;
    kvTablesInit(t, c.model.L, c.model.K);
    KvImputation imputation;
    kvImputationInit(imputation, c.data);
    vImpute_missing_mpm_recom(c.model, c.data, t, imputation);
    const int K = c.model.K;
    int64_t entry = 0;
    for (int64_t i = 0; i < c.data.N; ++i) {
      KvPassInput in = kvDiploidInput(c.model, c.data, i);
      DiploidOracle o = enumerateDiploid(c.model, in);
      for (int64_t m = 0; m < c.model.L; ++m) {
        const char code = c.data.codes[i][m];
        if (code != '?' && code != '7' && code != '8') continue;
        double g[3] = {0, 0, 0};
        for (int x = 0; x < 3; ++x)
          for (int k1 = 0; k1 < K; ++k1)
            for (int k2 = 0; k2 < K; ++k2)
              g[x] += o.state_posterior[(m * K + k1) * K + k2] *
                      genotypeGivenPair(x, c.model.theta[m * K + k1], c.model.theta[m * K + k2]);
        if (code == '7') g[0] = 0;
        if (code == '8') g[2] = 0;
        if (in.kind == 'l')
          for (int x = 0; x < 3; ++x) g[x] *= in.likes[3 * m + x];
        const double sum = g[0] + g[1] + g[2];
        if (sum > 0) {
          expectNear(g[0] / sum, imputation.p0[entry], what + " P(0)");
          expectNear(g[1] / sum, imputation.p1[entry], what + " P(h)");
          expectNear(g[2] / sum, imputation.p2[entry], what + " P(2)");
        }
        ++entry;
      }
    }
    EXPECT_EQ(static_cast<size_t>(entry), imputation.p0.size());
    int64_t allele = 0;
    for (int64_t h = 0; h < c.data.M; ++h) {
      HaplotypeOracle o = enumerateHaplotype(c.model, kvHaplotypeInput(c.model, c.data, h));
      for (int64_t m = 0; m < c.model.L; ++m) {
        if (c.data.haps[h][m] != '?') continue;
        double p1 = 0, p0 = 0;
        for (int k = 0; k < K; ++k) {
          const double theta = c.model.theta[m * K + k];
          if (theta < 0) continue;
          p1 += o.posterior[m * K + k] * theta;
          p0 += o.posterior[m * K + k] * (1 - theta);
        }
        expectNear(p1 / (p0 + p1), imputation.hap1[allele++], what + " haplotype allele");
      }
    }
  });
}

// The choice of a genotype: the lower one wins ties, one observed allele
// never gives the impossible homozygote, marks below the threshold.
TEST(KvOracle, ImputedCodes) {
  KvImputation imp;
  imp.p0 = {0.4, 0.5, 0.1, 0.3};
  imp.p1 = {0.4, 0.5, 0.2, 0.3};
  imp.p2 = {0.2, 0.0, 0.7, 0.4};
  std::string codes = "?0?7?", marks(5, '0');
  EXPECT_EQ(4, iImpute_gtfor_indi(0, 5, codes, imp, 0, 0.6f, marks));
  EXPECT_EQ("00022", codes);
  EXPECT_EQ("10101", marks);
  std::vector<std::string> haps = {"0?1?"};
  EXPECT_EQ(2, iImpute_haps(haps, 4, {0.5, 0.51}));
  EXPECT_EQ("0011", haps[0]);
  int64_t differences = 0, compared = 0;
  vCompare_OrigImp(differences, compared, "0?h2", "0h22");
  EXPECT_EQ(1, differences);
  EXPECT_EQ(3, compared);
}

// Haplotypes simulated from the model: their frequencies against the exact
// probability of every haplotype (its forward likelihood), total variation
// below 0.01 in 1e5 draws.
TEST(KvOracle, SimulatedHaplotypes) {
  std::mt19937 rng(5);
  for (int K : {1, 3}) {
    Case c = randomCase(rng, 3, K, false, 'g', 0, 1);
    KvRandom generator;
    generator.srand48(11);
    std::map<std::string, double> seen;
    const int draws = 100000;
    std::string hap;
    for (int d = 0; d < draws; ++d) {
      vSim1hap(generator, hap, c.model, 0);
      seen[hap] += 1.0 / draws;
    }
    KvTables t;
    kvTablesInit(t, 3, K);
    double tv = 0, total = 0;
    for (int code = 0; code < 8; ++code) {
      c.data.haps[0] = std::string{char('0' + (code & 1)), char('0' + ((code >> 1) & 1)), char('0' + (code >> 2))};
      vFill_bw_fwdhap(c.model, kvHaplotypeInput(c.model, c.data, 0), t);
      const double exact = std::exp(kvHaplotypeLogLike(t));
      total += exact;
      tv += std::fabs(exact - seen[c.data.haps[0]]) / 2;
    }
    EXPECT_NEAR(1.0, total, 1e-12);
    EXPECT_LT(tv, 0.01) << "K=" << K;
  }
}

// Backward sampling of the unordered cluster pairs: frequencies of the
// sampled pair sequences against their exact posterior, total variation
// below 0.01 in 1e6 draws (216 sequences at K = 3); the ordered paths keep
// the pair at every locus. With the deletion model the interval covers
// loci 1 and 2, where the deletion cluster is entered only by staying.
TEST(KvOracle, SampledClusterPairs) {
  std::mt19937 rng(21);
  for (int K : {2, 3})
  for (bool deletion : {false, true}) {
    Case c = randomCase(rng, 3, K, deletion, 'g', 1, 0);
    c.data.codes[0] = deletion ? "0?7" : "h7?";
    if (deletion) c.model.del_left = 0, c.model.del_right = 2;
    const int64_t L = 3;
    KvPassInput in = kvDiploidInput(c.model, c.data, 0);
    // Exact posterior of each unordered sequence: the ordered paths summed.
    std::map<std::string, double> exact;
    std::vector<int> x(L), y(L);
    double total = 0;
    for (int64_t path = 0; path < static_cast<int64_t>(std::pow(K * K, L)); ++path) {
      int64_t code = path;
      for (int64_t m = 0; m < L; ++m) x[m] = code % K, code /= K, y[m] = code % K, code /= K;
      double w = in.alpha[x[0]] * in.alpha[y[0]];
      for (int64_t m = 0; m < L; ++m) {
        if (m > 0) {
          double jumped[2];
          w *= pairTransition(c.model, m, x[m - 1], y[m - 1], x[m], y[m], in.alpha, in.jump, jumped);
        }
        w *= emission(c.data.codes[0][m], nullptr, 'g', c.model.theta[m * K + x[m]], c.model.theta[m * K + y[m]]);
      }
      std::string key;
      for (int64_t m = 0; m < L; ++m) key += {char('0' + std::min(x[m], y[m])), char('0' + std::max(x[m], y[m]))};
      exact[key] += w;
      total += w;
    }
    KvTables t;
    kvTablesInit(t, L, K);
    vFill_bw_fwd(c.model, in, t);
    KvRandom generator;
    generator.srand48(4);
    std::vector<int> z;
    KvPairDrawSums sums;
    std::map<std::string, double> seen;
    const int draws = 1000000;
    for (int d = 0; d < draws; ++d) {
      vSim_Z_given_data(generator, z, c.model, in, t, sums);
      std::string key;
      for (int64_t m = 0; m < L; ++m) key += {char('0' + z[m]), char('0' + z[L + m])};
      seen[key] += 1.0 / draws;
      if (d % 100) continue;
      std::vector<int> ordered = z;
      vSim_phasedZ_given_Z(generator, ordered, c.model, in);
      for (int64_t m = 0; m < L; ++m)
        ASSERT_EQ(std::minmax(z[m], z[L + m]), std::minmax(ordered[m], ordered[L + m]));
    }
    double tv = 0;
    for (auto& [key, w] : exact) tv += std::fabs(w / total - seen[key]) / 2;
    EXPECT_LT(tv, 0.01) << "K=" << K << " deletion=" << deletion;
  }
}

// Best guesses from hand-set tallies: p = 0.5 gives "-", an imputed
// heterozygote takes the phase of the surer side, H = 0 switches nothing.
TEST(KvOracle, BestGuessFromTallies) {
  KvPhaseTallies t;
  t.hets = {{1, 3, 5}};
  t.rel2prev = {{0, 5, 4}};
  t.missing = {{0, 4, 6}};
  t.simhets = {{0, 10, 10}};
  t.disagree[0] = {{-1, 9, 2}};
  t.disagree[1] = {{0, 2, -1}};
  t.phase.assign(7, 0);
  std::string codes = "?h?hhh?";
  KvSwitchSummary summary;
  kvApplyBestMarks(0, codes, t, 10, summary);
  // Marks: "+" (first, no switch), "-" (p = 0.5), "+" (p = 0.4).
  EXPECT_EQ("?h?shs?", codes);
  EXPECT_EQ(2, summary.pairs);
  EXPECT_NEAR(0.5 + 0.4, summary.sum, 1e-15);
  codes = "hhhssss";
  codes[1] = 'h';
  codes = "h" + std::string("h") + "?" + "s" + "h" + "s" + "h";
  // Site 0 (no left heterozygote): from the right, fraction 0 -> same phase
  // as locus 1 (0): "h". Site 4: left fraction 0.9 (sure, switched against
  // locus 3, phase 1) -> 0; right 0.2. Site 6: left only, 0.2 -> copies 1.
  vPhase_imputedgenotypes(0, codes, t);
  EXPECT_EQ('h', codes[0]);
  EXPECT_EQ('h', codes[4]);
  EXPECT_EQ('s', codes[6]);
  KvSwitchSummary none;
  codes = "?h?hhh?";
  kvApplyBestMarks(0, codes, t, 0, none);
  EXPECT_EQ("?h?hhh?", codes);
}

TEST(KvOracle, StoredPassesGiveTheLikelihoodAtEveryLocus) {
  std::mt19937 rng(7);
  Case c = randomCase(rng, 3, 3, false, 'g', 3, 0);
  KvTables t;
  kvTablesInit(t, c.model.L, c.model.K);
  std::vector<KvStoredPass> stored;
  for (int64_t i = 0; i < c.data.N; ++i) {
    Run_fwd_back(c.model, kvDiploidInput(c.model, c.data, i), t);
    stored.push_back(kvStorePass(t));
  }
  const double ll = dlPG(c.model, c.data, t);
  for (int64_t m = 0; m < c.model.L; ++m) expectNear(ll, calc_like_giv_bw(stored, c.model.K, m), "locus");
}

// The model's small probability operations, each a row against the events
// it stands for, enumerated: alleles, genotypes (numeric alleles 0, 1 and 15
// for a missing one), data of a locus, pair moves, pair and cluster
// posteriors.
TEST(KvOracle, ProbabilityOperations) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  auto allele = [](int x, double t) { return x == 1 ? t : 1 - t; };
  const int kAlleles[3] = {0, 1, 15};
  for (int repeat = 0; repeat < 20; ++repeat) {
    const double t1 = u(rng), t2 = u(rng);
    for (int x1 : kAlleles) {
      expectNear(x1 == 15 ? 1.0 : allele(x1, t1), dBern(x1, t1), "dBern");
      for (int x2 : kAlleles) {
        const std::string what = "alleles " + std::to_string(x1) + ", " + std::to_string(x2);
        const bool observed = x1 != 15 && x2 != 15;
        // The unordered genotype: its code and the events that give it.
        const int sum = x1 + x2;
        const char code = sum == 0 ? '0' : sum == 1 ? 'h' : sum == 2 ? '2' : sum == 15 ? '8' : sum == 16 ? '7' : '?';
        expectNear(emission(code, nullptr, 'g', t1, t2), dP_xil_givprog_unord(x1, x2, t1, t2), what + " unordered");
        if (!observed) {
          // One allele seen on its own haplotype: the other's is summed out.
          const double seen = x1 == 15 && x2 == 15 ? 1.0 : x1 == 15 ? allele(x2, t2) : allele(x1, t1);
          expectNear(seen, dP_xil_givprog_ordered(x1, x2, t1, t2), what + " ordered");
          continue;
        }
        expectNear(allele(x1, t1) * allele(x2, t2), dPr_2indep_bern_ord(x1, x2, t1, t2), what + " both haplotypes");
        expectNear(genotypeGivenPair(sum, t1, t2), dPr_2indep_bern(x1, x2, t1, t2), what + " genotype");
        expectNear((x1 == x2 ? 1 : 2) * allele(x1, t1) * allele(x2, t2), dP_xil_givprog_ordered(x1, x2, t1, t2),
                   what + " ordered");
      }
    }
  }
  // The data of one locus given pair weights, with and without the error
  // matrices, the deletion cluster among the clusters.
  for (bool errors : {false, true}) {
    Case c = randomCase(rng, 1, 3, true, 'g', 0, 0);
    c.model.errmat.assign(21, 0.0);
    for (double& v : c.model.errmat) v = u(rng);
    std::vector<double> w(c.model.pairs());
    for (double& v : w) v = u(rng);
    for (char code : std::string("0h278?")) {
      double expected = 0;
      for (int k1 = 0, p = 0; k1 < 3; ++k1)
        for (int k2 = k1; k2 < 3; ++k2, ++p)
          expected += w[p] * emission(code, nullptr, 'g', c.model.theta[k1], c.model.theta[k2],
                                      errors ? c.model.errmat.data() : nullptr);
      expectNear(expected, d_Pdata_snp(code, 3, w.data(), c.model.theta.data(), errors ? 15 : -1, c.model.errmat.data()),
                 std::string("data of code ") + code);
    }
  }
  // Moves between unordered pairs: the ordered transitions of both
  // haplotypes summed over the target's orders, for one order of the source.
  {
    Case c = randomCase(rng, 2, 3, false, 'g', 0, 0);
    const double* a = c.model.alpha.data();
    for (int k1 = 0; k1 < 3; ++k1)
      for (int k2 = k1; k2 < 3; ++k2)
        for (int j1 = 0; j1 < 3; ++j1)
          for (int j2 = j1; j2 < 3; ++j2) {
            double jumped[2], expected = pairTransition(c.model, 1, k1, k2, j1, j2, a, c.model.jump.data(), jumped);
            if (j1 != j2) expected += pairTransition(c.model, 1, k1, k2, j2, j1, a, c.model.jump.data(), jumped);
            expectNear(expected, dPr_pair2pair(k1, k2, j1, j2, a[3 + j1], a[3 + j2], c.model.jump[1]), "pair move");
          }
  }
  expectNear(1 - std::exp(-0.002 * 250), dPr_recom(1000, 750, 0.002), "jump over 250 at rate 0.002");
  EXPECT_EQ(0.0, dPr_recom(1000, 750, 0.0));
  EXPECT_EQ(0.0, dPr_recom(1000, 750, -1.0));
  // Expected recombinations given the jumps: x d / p per jumping haplotype.
  EXPECT_EQ(0.0, dErecomsGivenJumps(0, 3, 2, 0.5));
  EXPECT_EQ(12.0, dErecomsGivenJumps(1, 3, 2, 0.5));
  EXPECT_EQ(24.0, dErecomsGivenJumps(2, 3, 2, 0.5));
  EXPECT_EQ(0.0, dErecomsGivenJumps(2, 3, 2, 0.0));
  EXPECT_THROW(dErecomsGivenJumps(3, 3, 2, 0.5), KvExit);
  // Pair and cluster posteriors from the passes' tables.
  forEachCase([](Case& c, const std::string& what) {
    const int K = c.model.K, P = c.model.pairs();
    KvTables t;
    kvTablesInit(t, c.model.L, K);
    std::vector<double> post(P), q(K);
    KvPassInput in = kvDiploidInput(c.model, c.data, 0);
    DiploidOracle o = enumerateDiploid(c.model, in);
    Run_fwd_back(c.model, in, t);
    for (int64_t m = 0; m < c.model.L; ++m) {
      EXPECT_EQ(P, vFill_Ppair_givx(&t.phi[m * (P + 1)], K, post.data(), &t.beta[m * P]));
      for (int k1 = 0, p = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2, ++p)
          expectNear((k1 == k2 ? 1 : 2) * o.state_posterior[(m * K + k1) * K + k2], post[p], what + " pair posterior");
    }
    KvPassInput hin = kvHaplotypeInput(c.model, c.data, 0);
    HaplotypeOracle h = enumerateHaplotype(c.model, hin);
    vFill_bw_fwdhap(c.model, hin, t);
    vFill_bw_backhap(c.model, hin, t);
    for (int64_t m = 0; m < c.model.L; ++m) {
      vComputePrZgivH(q.data(), &t.hf[m * (K + 1)], &t.hb[m * K], K);
      for (int k = 0; k < K; ++k) expectNear(h.posterior[m * K + k], q[k], what + " cluster posterior");
    }
  });
}

// Edge cases: K = 1 ignores the jumps, an all-missing diploid or haplotype
// has likelihood 1 and is never rescaled, long contradicting runs stay finite.
TEST(KvOracle, EdgeCases) {
  std::mt19937 rng(11);
  Case c = randomCase(rng, 3, 1, false, 'g', 1, 0);
  KvTables t;
  kvTablesInit(t, 3, 1);
  c.data.codes[0] = "h2?";
  KvPassInput in = kvDiploidInput(c.model, c.data, 0);
  vFill_bw_fwd(c.model, in, t);
  const double ll = kvDiploidLogLike(t);
  c.model.jump[1] = 0.9;
  vFill_bw_fwd(c.model, in, t);
  EXPECT_DOUBLE_EQ(ll, kvDiploidLogLike(t));

  Case d = randomCase(rng, 3, 3, false, 'g', 1, 1);
  d.data.codes[0] = "???";
  d.data.haps[0] = "???";
  KvTables u;
  kvTablesInit(u, 3, 3);
  vFill_bw_fwd(d.model, kvDiploidInput(d.model, d.data, 0), u);
  EXPECT_NEAR(0.0, kvDiploidLogLike(u), 1e-14);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(0, u.phi_exp[m]);
  vFill_bw_fwdhap(d.model, kvHaplotypeInput(d.model, d.data, 0), u);
  EXPECT_NEAR(0.0, kvHaplotypeLogLike(u), 1e-14);

  // 2000 loci that contradict clusters at the bounds.
  const int64_t L = 2000;
  KvModel model;
  kvModelInit(model, L, 2, 0, std::vector<double>(L, 0.0));
  for (int64_t m = 0; m < L; ++m) {
    model.theta[2 * m] = 0.001;
    model.theta[2 * m + 1] = 0.001;
    model.jump[m] = m ? 0.01 : 1.0;
  }
  KvData data;
  data.N = 1;
  data.L = L;
  data.codes = {std::string(L, '2')};
  data.kind = {'g'};
  KvTables w;
  kvTablesInit(w, L, 2);
  KvPassInput deep = kvDiploidInput(model, data, 0);
  Run_fwd_back(model, deep, w);
  EXPECT_NEAR(L * 2 * std::log(0.001), kvDiploidLogLike(w), 1e-6 * L);
  for (int64_t m = 0; m < L; ++m) {
    const double total = w.phi[m * 4 + 3];
    EXPECT_TRUE(total >= 1e-4 && total <= 1e4) << m;
  }
}

// A probability that is not a number stops the run naming the pass, the
// individual and the locus.
TEST(KvOracle, NotANumberStopsThePass) {
  std::mt19937 rng(3);
  Case c = randomCase(rng, 3, 2, false, 'g', 2, 1);
  c.data.codes[1] = "000";
  c.model.theta[2 * 1 + 0] = std::nan("");
  KvTables t;
  kvTablesInit(t, 3, 2);
  try {
    vFill_bw_fwd(c.model, kvDiploidInput(c.model, c.data, 1), t);
    FAIL() << "no stop";
  } catch (const KvExit& e) {
    EXPECT_EQ(1, e.status);
    EXPECT_EQ("diploid forward pass, individual 2, locus 2: the probability total is nan, not positive and finite\n",
              e.message);
  }
  c.data.haps[0] = "010";
  EXPECT_THROW(vFill_bw_fwdhap(c.model, kvHaplotypeInput(c.model, c.data, 0), t), KvExit);
  // A zero total (every pair emits 0) stops as well.
  c.model.theta.assign(6, 0.5);
  c.model.theta[0] = c.model.theta[1] = -0.5;  // both clusters deleted: "0" cannot be emitted
  c.model.del_cluster = 1;
  try {
    vFill_bw_fwd(c.model, kvDiploidInput(c.model, c.data, 1), t);
    FAIL() << "no stop";
  } catch (const KvExit& e) {
    EXPECT_NE(std::string::npos, e.message.find("locus 1: the probability total is 0")) << e.message;
  }
}

}  // namespace
