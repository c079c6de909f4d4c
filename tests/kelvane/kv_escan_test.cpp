// The per-site likelihood-ratio scan of the genotype-error model: its
// checkpointed backward rows against the full backward pass, every site's
// re-fitted log-likelihood against a plain forward-backward over ordered
// cluster pairs written here, the ratio table's columns and signs, and a
// model left as it was found.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kv_em.h"
#include "kv_errors.h"
#include "kv_escan.h"
#include "kv_input.h"
#include "kv_model.h"

namespace {

// A random model with error matrices of code 15 (entries moved off their
// start) and random diploids over every observed code.
struct Fixture {
  KvModel model;
  KvData data;
};

// Positions are 100 apart, theta lies in [0.05, 0.95], each locus's alpha row is normalised from
// draws of at least 0.2, and jump is drawn only for m > 0, leaving jump[0] as kvModelInit set it.
Fixture makeFixture(int64_t L, int K, int N, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Fixture f;
  std::vector<double> pos(L);
  for (int64_t m = 0; m < L; ++m) pos[m] = 100.0 * m;
  kvModelInit(f.model, L, K, 0, pos);
  for (auto& t : f.model.theta) t = 0.05 + 0.9 * u(gen);
  for (int64_t m = 0; m < L; ++m) {
    double sum = 0;
    for (int k = 0; k < K; ++k) sum += f.model.alpha[m * K + k] = 0.2 + u(gen);
    for (int k = 0; k < K; ++k) f.model.alpha[m * K + k] /= sum;
    if (m > 0) f.model.jump[m] = 0.05 + 0.5 * u(gen);
  }
  // Each locus owns 21 doubles. The loop below overwrites the first nine, so the other twelve keep
  // what this call put there.
  vInitialise_errorprobs(15, f.model.errmat, L, -7);
  for (int64_t m = 0; m < L; ++m)
    for (int g = 0; g < 3; ++g) {
      // Entry 3*o+g is the chance of observing o given true genotype g. Each column gets two
      // off-diagonal draws below 0.02 and a diagonal of 1 minus them: draws 0.01 and 0.005 give
      // 0.985, so every column sums to 1.
      double* e = &f.model.errmat[21 * m];
      double off[2] = {0.02 * u(gen), 0.02 * u(gen)};
      int j = 0;
      for (int o = 0; o < 3; ++o)
        if (o != g) e[3 * o + g] = off[j++];
      e[3 * g + g] = 1 - off[0] - off[1];
    }
  f.data.N = N;
  f.data.L = L;
  f.data.pos = pos;
  f.data.letters.assign(2 * L, 'A');
  // Each of 0, h and 2 appears twice, so each is drawn with chance 2/9, and each of ?, 7 and 8
  // with 1/9.
  const std::string alphabet = "00hh22?78";
  for (int i = 0; i < N; ++i) {
    std::string row(L, '0');
    for (auto& c : row) c = alphabet[gen() % alphabet.size()];
    f.data.codes.push_back(row);
    f.data.kind.push_back('g');
  }
  return f;
}

// Index 0, 1 and 2 stand for the true-genotype codes 0, h and 2.
double trueGivenPair(int g, double t1, double t2) { return dP_gim("0h2"[g], t1, t2); }

// What the scan must find at one site for one diploid: a forward-backward
// over the K^2 ordered pairs, normalised at every locus, with the site's
// emission without error model (site_code < 0) or through its matrix.
struct Plain {
  // The sum over loci of the log of each normalising constant, which is the log-likelihood of this
  // diploid's codes.
  double ll = 0;
  std::vector<double> post;  // unordered pairs at the site
  double X[3] = {0, 0, 0};   // true-genotype posterior at the site (site_code > 0)
};

Plain plainPass(const KvModel& model, const std::string& codes, int64_t site, int site_code) {
  const int K = model.K, S = K * K;
  const int64_t L = model.L;
  // With site_code < 0 the site is scored on its code directly. Every other locus, and the site
  // otherwise, sums the observed code's matrix row times the chance of each true genotype under
  // the pair.
  auto emission = [&](int64_t m, int k1, int k2) {
    const double t1 = model.theta[m * K + k1], t2 = model.theta[m * K + k2];
    if (m == site && site_code < 0) return dP_gim(codes[m], t1, t2);
    const double* row = &model.errmat[21 * m + 3 * kvErrorRow(codes[m])];
    double e = 0;
    for (int g = 0; g < 3; ++g) e += row[g] * trueGivenPair(g, t1, t2);
    return e;
  };
  // This is one haplotype's move. With jump 0.2 and alpha[to] 0.5, staying gives 0.8 + 0.1 = 0.9
  // and moving to that other cluster gives 0.1. The pair's two haplotypes move independently, so a
  // pair's move is the product.
  auto move = [&](int64_t m, int from, int to) {
    return (from == to ? 1 - model.jump[m] : 0.0) + model.jump[m] * model.alpha[m * K + to];
  };
  std::vector<std::vector<double>> f(L, std::vector<double>(S)), pred(L, std::vector<double>(S)),
      b(L, std::vector<double>(S, 1.0));
  std::vector<double> c(L);
  Plain out;
  for (int64_t m = 0; m < L; ++m) {
    for (int s = 0; s < S; ++s) {
      const int x = s / K, y = s % K;
      if (m == 0) {
        // Locus 0 starts each haplotype from alpha's first row.
        pred[m][s] = model.alpha[x] * model.alpha[y];
      } else {
        pred[m][s] = 0;
        for (int r = 0; r < S; ++r) pred[m][s] += f[m - 1][r] * move(m, r / K, x) * move(m, r % K, y);
      }
      f[m][s] = pred[m][s] * emission(m, x, y);
    }
    c[m] = 0;
    for (double v : f[m]) c[m] += v;
    // Dividing by c[m] keeps f summing to 1 at every locus, so long chains do not underflow.
    for (double& v : f[m]) v /= c[m];
    out.ll += std::log(c[m]);
  }
  for (int64_t m = L - 1; m > 0; --m)
    for (int r = 0; r < S; ++r) {
      double v = 0;
      for (int s = 0; s < S; ++s) v += move(m, r / K, s / K) * move(m, r % K, s % K) * emission(m, s / K, s % K) * b[m][s];
      // Dividing by locus m's forward constant makes f times b at each locus proportional to the
      // posterior over pairs.
      b[m - 1][r] = v / c[m];
    }
  out.post.assign(K * (K + 1) / 2, 0.0);
  double total = 0;
  // total re-normalises f*b at the site before the ordered pairs are folded through
  // vFill_pairindex into the K(K+1)/2 unordered ones.
  for (int s = 0; s < S; ++s) total += f[site][s] * b[site][s];
  std::vector<int> pair_index;
  vFill_pairindex(pair_index, K);
  for (int s = 0; s < S; ++s) out.post[pair_index[s]] += f[site][s] * b[site][s] / total;
  if (site_code > 0) {
    const double* row = &model.errmat[21 * site + 3 * kvErrorRow(codes[site])];
    double sum = 0;
    for (int g = 0; g < 3; ++g) {
      // X uses pred, the site's prior before its emission, so each true genotype g is weighted by
      // its matrix entry row[g] alone and then normalised to a posterior.
      for (int s = 0; s < S; ++s)
        out.X[g] += pred[site][s] * b[site][s] *
                    trueGivenPair(g, model.theta[site * K + s / K], model.theta[site * K + s % K]);
      sum += out.X[g] *= row[g];
    }
    for (double& x : out.X) x /= sum;
  }
  return out;
}

// site[m] computed independently: theta[m] re-fitted with fillTheta for
// exactly `itermax` iterations; the log-likelihood of the last one.
double plainSite(KvModel model, const KvData& data, int64_t m, int run_code, int itermax, double eps) {
  const int K = model.K;
  int site_code = -1;
  // Code 40 rewrites the site's matrix so that observed 0 given true 0 and observed 2 given true 2
  // are impossible, while 0 given 2 and 2 given 0 are certain. The model is a copy, so the
  // caller's is untouched.
  if (run_code == 40) {
    double* e = &model.errmat[21 * m];
    e[0] = 0, e[2] = 1, e[6] = 1, e[8] = 0;
    site_code = 40;
  }
  double ll = 0;
  for (int it = 0; it < itermax; ++it) {
    std::vector<double> num(K, 0.0), den(K, 0.0);
    // ll is reset each iteration and computed with the theta that iteration starts from, so the
    // returned value belongs to the last iteration's input, not to its update.
    ll = 0;
    for (int64_t i = 0; i < data.N; ++i) {
      const Plain p = plainPass(model, data.codes[i], m, site_code);
      ll += p.ll;
      fillTheta(data.codes[i][m], &model.theta[m * K], num.data(), den.data(), site_code, K, p.X, p.post.data());
    }
    for (int k = 0; k < K; ++k)
      model.theta[m * K + k] = std::clamp(den[k] > 0 ? num[k] / den[k] : 0.0, eps, 1 - eps);
  }
  return ll;
}

TEST(KvEscan, CheckpointedBackwardRowsEqualTheFullPass) {
  // Even and odd L, and L = 1, exercise the last block's shorter range.
  for (int64_t L : {1, 2, 3, 7, 8}) {
    Fixture f = makeFixture(L, 3, 4, 11 + static_cast<unsigned>(L));
    KvTables tables;
    kvTablesInit(tables, L, 3);
    KvScanContext ctx;
    kvScanInit(ctx, f.model, f.data, 75, 3, 1e-4);
    kvScanCheckpoints(ctx);
    // Blocks cover two loci each: L = 7 gives 4 blocks, the last holding locus 6 alone.
    ASSERT_EQ(ctx.blocks, (L + 1) / 2);
    const int P = ctx.P;
    for (int64_t b = 0; b < ctx.blocks; ++b) {
      kvScanBlock(ctx, b);
      for (size_t j = 0; j < ctx.individuals.size(); ++j) {
        KvPassInput in = kvDiploidInput(f.model, f.data, ctx.individuals[j]);
        in.error_code = 15;
        Run_fwd_back(f.model, in, tables);
        // Block b is checked on loci 2b to 2b + 2, so its edges overlap the neighbouring blocks'
        // edges.
        for (int64_t m = 2 * b; m <= std::min(2 * b + 2, L - 1); ++m) {
          const double* row = kvScanBackwardRow(ctx, j, m);
          for (int p = 0; p < P; ++p)
            EXPECT_NEAR(row[p], tables.beta[m * P + p], 1e-12) << "L " << L << " locus " << m << " pair " << p;
          EXPECT_NEAR(row[P], tables.logcum[m], 1e-12 * std::max(1.0, std::fabs(tables.logcum[m])))
              << "L " << L << " locus " << m;
        }
      }
    }
  }
}

TEST(KvEscan, SitesEqualAnIndependentRefit) {
  struct Case {
    int64_t L;
    int K, run_code, itermax;
  };
  for (const Case& c : {Case{6, 2, 75, 3}, Case{7, 3, 75, 1}, Case{7, 3, 60, 5}, Case{6, 3, 40, 1}, Case{5, 2, 40, 3}}) {
    Fixture f = makeFixture(c.L, c.K, 5, 100 + c.run_code + c.itermax);
    // This copy is kept to check below that the scan leaves theta and errmat unchanged.
    const KvModel before = f.model;
    const double eps = 1e-4;
    std::vector<double> site;
    double full = 0;
    calc_gterr_lr(f.model, f.data, c.run_code, c.itermax, eps, site, full);
    const std::string what = "code " + std::to_string(c.run_code) + " itermax " + std::to_string(c.itermax);
    KvTables tables;
    kvTablesInit(tables, c.L, c.K);
    // The model is checked unchanged afterwards, so this is the full likelihood of the model as
    // given.
    const double expected_full = dlPG(f.model, f.data, tables, 15);
    EXPECT_NEAR(full, expected_full, 1e-9 * std::fabs(expected_full)) << what;
    ASSERT_EQ(site.size(), static_cast<size_t>(c.L));
    // The first and last loci are not scanned and hold exactly 0.
    EXPECT_EQ(site[0], 0.0);
    EXPECT_EQ(site[c.L - 1], 0.0);
    for (int64_t m = 1; m < c.L - 1; ++m) {
      // Each site's expected value comes from an independent re-fit on a copy of the model.
      const double expected = plainSite(f.model, f.data, m, c.run_code, c.itermax, eps);
      EXPECT_NEAR(site[m], expected, 1e-9 * std::fabs(expected)) << what << " site " << m;
    }
    EXPECT_EQ(f.model.theta, before.theta) << what;
    EXPECT_EQ(f.model.errmat, before.errmat) << what;
  }
}

TEST(KvEscan, RatioTableColumnsAndSigns) {
  Fixture f = makeFixture(6, 2, 4, 5);
  std::vector<double> site;
  double full = 0;
  KvErrorReport r;
  // Each locus takes four columns: one for each start added below, and their sum in the last.
  kvErrorReportInit(r, 6, 3);
  // A code without a scan keeps its column at 99.0.
  KvErrorStart start;
  // The start of a scan that returned false is still added, filling column 0 with 99.0 while the
  // sum column stays 0.
  EXPECT_FALSE(kvErrorScan(f.model, f.data, r, start, 35, 3, 1e-4));
  kvAddErrorStart(r, start, 0);
  for (int64_t m = 0; m < 6; ++m) {
    EXPECT_EQ(r.lr[4 * m], 99.0);
    EXPECT_EQ(r.lr[4 * m + 3], 0.0);
  }
  // Code 75: full - site; code 40: site - full (positive favours exchanged
  // homozygotes); the last column sums the starts.
  ASSERT_TRUE(kvErrorScan(f.model, f.data, r, start, 75, 3, 1e-4));
  kvAddErrorStart(r, start, 1);
  // The scan is rerun with the same arguments, so near-exact equality holds only if it is
  // deterministic.
  calc_gterr_lr(f.model, f.data, 75, 3, 1e-4, site, full);
  for (int64_t m = 0; m < 6; ++m) EXPECT_DOUBLE_EQ(r.lr[4 * m + 1], full - site[m]);
  ASSERT_TRUE(kvErrorScan(f.model, f.data, r, start, 40, 1, 1e-4));
  kvAddErrorStart(r, start, 2);
  calc_gterr_lr(f.model, f.data, 40, 1, 1e-4, site, full);
  for (int64_t m = 0; m < 6; ++m) {
    EXPECT_DOUBLE_EQ(r.lr[4 * m + 2], site[m] - full);
    // The sum column adds columns 1 and 2 only; column 0's 99.0 is not in it.
    EXPECT_DOUBLE_EQ(r.lr[4 * m + 3], r.lr[4 * m + 1] + r.lr[4 * m + 2]);
  }
}

// fillTheta with the error model (the scan's code 40 and every E-step of the
// model): the counts of getNumDenom's split of each true genotype weighted by
// its posterior, to the last bit.
TEST(KvEscan, ErrorModelAlleleCountsAreTheSplitOfEachTrueGenotype) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.01, 0.99);
  // K = 3 has six unordered pairs, enumerated below as k1 <= k2 in the order p takes.
  const int K = 3, P = 6;
  // Codes 7 and 8 must add nothing, while ? and the three genotype codes add each true genotype's
  // split.
  for (char code : std::string("0h2?78")) {
    std::vector<double> theta(K), post(P);
    for (double& t : theta) t = u(gen);
    for (double& p : post) p = u(gen);
    double X[3] = {u(gen), u(gen), u(gen)};
    std::vector<double> num(K, 0.0), den(K, 0.0), want_num(K, 0.0), want_den(K, 0.0);
    fillTheta(code, theta.data(), num.data(), den.data(), 15, K, X, post.data());
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        double r1[2] = {0, 0}, r2[2] = {0, 0};
        if (code != '7' && code != '8')
          for (int g = 0; g < 3; ++g) {
            // getNumDenom updates both arrays in place from post[p], one array per haplotype of
            // the pair.
            double a[2] = {post[p], post[p]}, b[2] = {post[p], post[p]};
            getNumDenom("0h2"[g], a, b, theta[k1], theta[k2]);
            r1[0] += a[0] * X[g];
            r1[1] += a[1] * X[g];
            r2[0] += b[0] * X[g];
            r2[1] += b[1] * X[g];
          }
        // When k1 equals k2, both halves go to the same cluster. EXPECT_EQ below compares bit for
        // bit, so these sums must be made in the order fillTheta makes them.
        want_num[k1] += r1[0];
        want_den[k1] += r1[1];
        want_num[k2] += r2[0];
        want_den[k2] += r2[1];
      }
    EXPECT_EQ(want_num, num) << code;
    EXPECT_EQ(want_den, den) << code;
  }
}

}  // namespace
