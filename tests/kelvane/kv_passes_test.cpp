// The diploid passes, the expected counts and the backward draws against
// plain versions of their loops (one pair at a time in table order, as the
// model states them): the fast loops make the same sums in the same order,
// so every value must be equal to the last bit. Random models up to K = 12
// on 25 loci, every genotype code, the deletion model and the error model.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_test_model.h"

namespace {

constexpr int64_t kLoci = 25;

// The number of ordered cluster pairs that one unordered pair stands for: (k1, k2) with k1 != k2
// counts as both (k1, k2) and (k2, k1), so the weighted sum of a row covers all K*K ordered pairs.
inline double c(int k1, int k2) { return k1 == k2 ? 1.0 : 2.0; }

// Tables built by the plain loops, laid out as the fast tables are so that they can be compared
// entry by entry. phi has P + 1 entries per locus, the last being the row's weighted total. err
// has three blocks of P + 1 per locus, one per true genotype. exp holds one scaling exponent per
// locus.
struct Plain {
  std::vector<double> phi, beta, logcum, err, emis, E2, num, den;
  std::vector<int> exp;
};

// W[k]: the sum of the row's pairs that hold k, pair by pair.
void plainRowSums(const double* row, int K, std::vector<double>& W) {
  // A homozygous pair adds to its cluster once and a mixed pair adds to both of its clusters. With
  // K = 2 and the row (r0, r1, r2) for (0,0), (0,1), (1,1), this gives W = (r0 + r1, r1 + r2).
  std::fill(W.begin(), W.end(), 0.0);
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      W[k1] += row[p];
      if (k2 != k1) W[k2] += row[p];
    }
}

// Forward: bracket of each pair from the previous row, times the emission.
void plainForward(const KvModel& model, const KvPassInput& in, Plain& o) {
  const int K = model.K, P = model.pairs(), D = model.del_cluster;
  const int64_t L = model.L;
  // The true-genotype weights are only kept when an error model is set.
  const bool errors = in.error_code > 0;
  o.phi.assign(L * (P + 1), 0.0);
  o.exp.assign(L, 0);
  o.emis.assign(L * P, 0.0);
  o.err.assign(L * 3 * (P + 1), 0.0);
  std::vector<double> W(K);
  for (int64_t m = 0; m < L; ++m) {
    double* e = &o.emis[m * P];
    kvPairEmissions(model, in, m, e);
    double* row = &o.phi[m * (P + 1)];
    double* err = errors ? &o.err[m * 3 * (P + 1)] : nullptr;
    // The first locus has no previous row, so its row and exponent come from the fast code's own
    // first step.
    if (m == 0) {
      o.exp[0] = kvForwardFirst(model, in, e, row, err);
      continue;
    }
    const double* prev = row - (P + 1);
    plainRowSums(prev, K, W);
    // T is the previous row's weighted total, the mass that both haplotypes jumping draws on.
    const double T = prev[P], rho = in.jump[m];
    const double* a = in.alpha + m * K;
    // Per-haplotype transition factors: both stay, exactly one jumps, or both jump.
    const double stay2 = (1 - rho) * (1 - rho), stay1 = (1 - rho) * rho, jump2 = rho * rho;
    double total = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        double bracket = stay2 * prev[p] + stay1 * (a[k2] * W[k1] + a[k1] * W[k2]) + jump2 * a[k1] * a[k2] * T;
        // On the deleted interval, cluster D is entered only by staying in it. A (D, D) pair
        // carries over unchanged. A (k1, D) pair either stays, or its first haplotype jumps into
        // k1 from any pair that holds D.
        if (model.deleted_interval(m) && k2 == D) bracket = k1 == D ? prev[p] : (1 - rho) * prev[p] + rho * a[k1] * W[D];
        row[p] = e[p] * bracket;
        total += c(k1, k2) * row[p];
        if (!err) continue;
        const double* theta = &model.theta[m * K];
        // These weights use the bracket without the emission, times the chance of each true
        // genotype "0", "h" or "2" under the pair's theta.
        for (int g = 0; g < 3; ++g) err[g * (P + 1) + p] = bracket * dP_gim("0h2"[g], theta[k1], theta[k2]);
      }
    row[P] = total;
    if (err)
      for (int g = 0; g < 3; ++g) {
        // The totals are summed pair by pair after the row is complete, in table order, which is
        // the order whose rounding the fast loop must match.
        err[g * (P + 1) + P] = 0;
        for (int p = 0; p < P; ++p) err[g * (P + 1) + P] += err[g * (P + 1) + p];
      }
    // The exponent starts from the previous locus's, so the rescale adds to a running total;
    // plainCounts later reads these as powers of ten through the ln 10 factor.
    o.exp[m] = o.exp[m - 1];
    kvRescaleForward(row, P, o.exp[m], err);
  }
}

// Backward: each pair's value moved back through the interval.
void plainBackward(const KvModel& model, const KvPassInput& in, Plain& o) {
  const int K = model.K, P = model.pairs(), D = model.del_cluster;
  const int64_t L = model.L;
  // The last row is uniform over the K*K ordered pairs, so its weighted sum is 1 and its log
  // normaliser is log(K*K).
  o.beta.assign(L * P, 1.0 / (K * K));
  o.logcum.assign(L, std::log(static_cast<double>(K) * K));
  std::vector<double> eb(P), S(K);
  for (int64_t m = L - 1; m >= 1; --m) {
    const double* B = &o.beta[m * P];
    const double* e = &o.emis[m * P];
    for (int p = 0; p < P; ++p) eb[p] = e[p] * B[p];
    const double rho = in.jump[m];
    const double* a = in.alpha + m * K;
    const bool deleted = model.deleted_interval(m);
    double V = 0, ebDD = 0;
    // V is the mass of the first haplotype jumping into x while the second stays in D. It is only
    // needed on the deleted interval.
    if (deleted) {
      for (int x = 0; x < D; ++x) V += a[x] * eb[model.pair_index[x * K + D]];
      V *= rho;
      ebDD = eb[model.pair_index[D * K + D]];
    }
    std::fill(S.begin(), S.end(), 0.0);
    double R = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        // Pairs holding D are left out of the jump sums on the deleted interval, because D cannot
        // be entered by a jump there.
        const double v = deleted && k2 == D ? 0.0 : eb[p];
        if (k1 == k2) {
          S[k1] += a[k1] * v;
          R += a[k1] * a[k1] * v;
        } else {
          S[k1] += a[k2] * v;
          S[k2] += a[k1] * v;
          R += 2.0 * a[k1] * a[k2] * v;
        }
      }
    // The sums are scaled only after all pairs are added, so that each addition uses the unscaled
    // value as the fast loop does.
    for (double& x : S) x *= (1 - rho) * rho;
    R *= rho * rho;
    double* Bprev = &o.beta[(m - 1) * P];
    double Z = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        Bprev[p] = deleted && k2 == D ? S[k1] + S[k2] + R + V + (k1 == D ? V + ebDD : (1 - rho) * eb[p])
                                      : (1 - rho) * (1 - rho) * eb[p] + S[k1] + S[k2] + R;
        Z += c(k1, k2) * Bprev[p];
      }
    // Each row is divided by its weighted sum, so that the values stay near 1. log Z is added to
    // the running log normaliser counted from the last locus.
    for (int p = 0; p < P; ++p) Bprev[p] /= Z;
    o.logcum[m - 1] = std::log(Z) + o.logcum[m];
  }
}

// Expected counts of one diploid without the error model.
void plainCounts(const KvModel& model, const KvPassInput& in, Plain& o) {
  const int K = model.K, P = model.pairs(), D = model.del_cluster;
  const int64_t L = model.L;
  o.E2.assign(L * K, 0.0);
  o.num.assign(L * K, 0.0);
  o.den.assign(L * K, 0.0);
  const double total_last = o.phi[(L - 1) * (P + 1) + P];
  std::vector<double> post(P), W(K), eb(P), A1(K), A2(K), A3(K);
  for (int64_t m = 0; m < L; ++m) {
    const double* F = &o.phi[m * (P + 1)];
    const double* B = &o.beta[m * P];
    double sum = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) sum += post[p] = c(k1, k2) * F[p] * B[p];
    for (double& x : post) x /= sum;
    const double x = m >= 1 ? o.exp[L - 1] - o.exp[m - 1] : o.exp[L - 1];
    // s joins the scaling of the forward rows (base-ten exponents) and of the backward rows
    // (natural logs) with the likelihood's total, turning the products of those rows into
    // probabilities.
    const double s = std::exp(x * 2.302585092994045684 + o.logcum[m]) / total_last;
    // At the first locus each haplotype is drawn from alpha, which these formulas treat as a
    // certain jump from a row with W = 1 and T = 1.
    const double rho = m >= 1 ? in.jump[m] : 1.0;
    const double* a = in.alpha + m * K;
    const double* theta = &model.theta[m * K];
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        // getNumDenom overwrites each pair of values with the allele-1 and allele counts for one
        // haplotype, starting from the pair's posterior.
        double r1[2] = {post[p], post[p]}, r2[2] = {post[p], post[p]};
        getNumDenom(in.codes[m], r1, r2, theta[k1], theta[k2]);
        o.num[m * K + k1] += r1[0];
        o.den[m * K + k1] += r1[1];
        o.num[m * K + k2] += r2[0];
        o.den[m * K + k2] += r2[1];
      }
    double T = 1.0;
    std::fill(W.begin(), W.end(), 1.0);
    if (m >= 1) {
      plainRowSums(F - (P + 1), K, W);
      // F[-1] is the previous row's total, stored just before this row.
      T = F[-1];
    }
    const bool deleted = model.deleted_interval(m);
    std::fill(A1.begin(), A1.end(), 0.0);
    std::fill(A2.begin(), A2.end(), 0.0);
    std::fill(A3.begin(), A3.end(), 0.0);
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        // eb is filled for every pair, deleted ones included, because the deletion term below
        // reads the (k, D) entry.
        const double v = eb[p] = o.emis[m * P + p] * B[p];
        if (deleted && k2 == D) continue;
        if (k1 == k2) {
          A1[k1] += v * W[k1];
          // Assignment suffices here because each cluster has exactly one homozygous pair.
          A3[k1] = 2.0 * v * a[k1] * T;
        } else {
          A1[k1] += v * W[k2];
          A1[k2] += v * W[k1];
          A2[k1] += v * a[k2];
          A2[k2] += v * a[k1];
        }
      }
    for (int k = 0; k < K; ++k) {
      double bracket = 2 * rho * (1 - rho) * A1[k] + 2 * rho * rho * T * A2[k] + rho * rho * A3[k];
      // On the deleted interval, a haplotype can jump into k while its partner stays in D.
      if (deleted && k != D) bracket += 2 * rho * W[D] * eb[model.pair_index[k * K + D]];
      o.E2[m * K + k] += s * a[k] * bracket;
    }
  }
}

// One backward draw: the running sum over the pairs in table order, the
// first pair reaching the uniform draw times the total.
std::vector<int> plainDraw(KvRandom& generator, const KvModel& model, const KvPassInput& in, const Plain& o) {
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
  // The first haplotype's path is stored in z[0, L) and the second's in z[L, 2L).
  std::vector<int> z(2 * L);
  std::vector<std::pair<int, int>> pairs;
  for (int k1 = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2) pairs.push_back({k1, k2});
  const double* F = &o.phi[(L - 1) * (P + 1)];
  const double u = generator.drand48();
  double running = 0;
  int chosen = -1;
  for (int p = 0; p < P && chosen < 0; ++p) {
    running += c(pairs[p].first, pairs[p].second) * F[p];
    // The check running > 0 keeps a zero-weight pair from being chosen when u is 0.
    if (running / F[P] >= u && running > 0) chosen = p;
  }
  if (chosen < 0)  // a rounding shortfall: the last pair with weight
    for (int p = 0; p < P; ++p)
      if (F[p] > 0) chosen = p;
  z[L - 1] = pairs[chosen].first;
  z[2 * L - 1] = pairs[chosen].second;
  std::vector<double> sums(P);
  for (int64_t m = L - 2; m >= 0; --m) {
    const int z1 = z[m + 1], z2 = z[L + m + 1];
    // The step from locus m to m + 1 uses the jump and weights of locus m + 1.
    const double rho = in.jump[m + 1];
    const double* a = in.alpha + (m + 1) * K;
    auto move = [&](int from, int to) {
      if (model.deleted_interval(m + 1) && to == model.del_cluster) return from == to ? 1.0 : 0.0;
      return (from == to ? 1 - rho : 0.0) + rho * a[to];
    };
    running = 0;
    for (int p = 0; p < P; ++p) {
      const auto [k1, k2] = pairs[p];
      double T;
      // If the later pair is homozygous, only one assignment of haplotypes exists. A homozygous
      // earlier pair reaches a mixed later pair in two ways of equal weight. A mixed earlier pair
      // sums its two assignments.
      if (z1 == z2) T = move(k1, z1) * move(k2, z1);
      else if (k1 == k2) T = 2 * move(k1, z1) * move(k1, z2);
      else T = move(k1, z1) * move(k2, z2) + move(k2, z1) * move(k1, z2);
      sums[p] = running += c(k1, k2) * o.phi[m * (P + 1) + p] * T;
    }
    // There is one uniform draw per locus, in the same order as the fast sampler's draws, so the
    // same seed gives the same path.
    const double target = generator.drand48() * running;
    int p = 0;
    while (!(sums[p] >= target && sums[p] > 0)) ++p;
    z[m] = pairs[p].first;
    z[L + m] = pairs[p].second;
  }
  return z;
}

template <typename T>
void expectSame(const std::vector<T>& expected, const T* actual, size_t n, const std::string& what) {
  // The fast table may be longer than the plain one. Each compared entry must be exactly equal.
  ASSERT_LE(n, expected.size()) << what;
  for (size_t x = 0; x < n; ++x) ASSERT_EQ(expected[x], actual[x]) << what << " entry " << x;
}

TEST(KvPasses, FastLoopsMakeThePlainSums) {
  std::mt19937 rng(314);
  std::uniform_real_distribution<double> u(0.01, 1.0);
  for (int K = 1; K <= 12; ++K)
    for (int variant = 0; variant < 3; ++variant) {  // plain, deletion model, error model
      // The deletion model needs a cluster besides the deletion cluster.
      if (variant == 1 && K < 2) continue;
      KvModel model;
      kvRandomTestModel(rng, model, kLoci, K);
      KvData data;
      data.N = 1;
      data.L = kLoci;
      data.kind = {'g'};
      data.codes = {std::string(kLoci, '?')};
      for (char& code : data.codes[0]) code = "00hh22278?"[rng() % 10];
      if (variant == 1) {
        model.del_cluster = K - 1;
        model.del_left = 3;
        model.del_right = 15;
        // The deletion cluster gets a negative theta at every locus, as the deletion helper in the
        // sampling tests also does.
        for (int64_t m = 0; m < kLoci; ++m) model.theta[m * K + K - 1] = -0.5;
      }
      KvPassInput in = kvDiploidInput(model, data, 0);
      if (variant == 2) {
        // The error model gets 21 random entries per locus, and its code is set on the input after
        // the input is built.
        model.errmat.assign(21 * kLoci, 0.0);
        for (double& v : model.errmat) v = u(rng);
        in.error_code = 15;
      }
      const std::string what = "K=" + std::to_string(K) + " variant " + std::to_string(variant);
      Plain o;
      plainForward(model, in, o);
      plainBackward(model, in, o);
      KvTables t;
      kvTablesInit(t, kLoci, K);
      Run_fwd_back(model, in, t);
      expectSame(o.phi, t.phi.data(), o.phi.size(), what + " forward");
      expectSame(o.exp, t.phi_exp.data(), o.exp.size(), what + " forward exponents");
      if (variant == 2) expectSame(o.err, t.phi_err.data(), o.err.size(), what + " true-genotype weights");
      expectSame(o.beta, t.beta.data(), o.beta.size(), what + " backward");
      expectSame(o.logcum, t.logcum.data(), o.logcum.size(), what + " backward normalisers");
      // plainCounts has no error model, so the error variant stops after the passes.
      if (variant == 2) continue;

      plainCounts(model, in, o);
      KvCounts counts;
      kvCountsInit(counts, model);
      dFill_EZ_recom(model, data, t, counts, -1, 'n', "", "");
      expectSame(o.E2, counts.E2.data(), o.E2.size(), what + " jump counts");
      expectSame(o.num, counts.num.data(), o.num.size(), what + " allele-1 counts");
      expectSame(o.den, counts.den.data(), o.den.size(), what + " allele counts");

      // Draws with the sums kept, and with none kept (each made afresh).
      vFill_bw_fwd(model, in, t);
      // The draws are made once with a large limit of kept sums and once with none kept, and both
      // must match the plain draws.
      for (size_t kept : {size_t{1} << 22, size_t{0}}) {
        KvPairDrawSums sums(kept);
        KvRandom generator;
        std::vector<int> z;
        for (int d = 0; d < 200; ++d) {
          // Reseeding before each sampler makes both read the same stream of uniforms.
          generator.srand48(d);
          const std::vector<int> expected = plainDraw(generator, model, in, o);
          generator.srand48(d);
          vSim_Z_given_data(generator, z, model, in, t, sums);
          ASSERT_EQ(expected, z) << what << " draw " << d << " with " << kept << " kept";
        }
      }
    }
}

// The kept sums belong to one forward table: a new pass (another diploid)
// drops them.
TEST(KvPasses, KeptSumsFollowTheForwardTable) {
  std::mt19937 rng(2);
  KvModel model;
  kvRandomTestModel(rng, model, kLoci, 4);
  KvData data;
  data.N = 2;
  data.L = kLoci;
  data.kind = {'g', 'g'};
  data.codes = {std::string(kLoci, 'h'), std::string(kLoci, '0')};
  KvTables t;
  kvTablesInit(t, kLoci, 4);
  KvPairDrawSums sums;
  KvRandom generator;
  std::vector<int> z;
  // Diploid 0 returns after diploid 1, so any sums kept from the first pass would be stale if they
  // survived the second.
  for (int i : {0, 1, 0}) {
    const KvPassInput in = kvDiploidInput(model, data, i);
    Plain o;
    plainForward(model, in, o);
    // The shared tables are refilled for each diploid, while the plain forward table is rebuilt
    // from scratch.
    vFill_bw_fwd(model, in, t);
    for (int d = 0; d < 50; ++d) {
      generator.srand48(100 + d);
      const std::vector<int> expected = plainDraw(generator, model, in, o);
      generator.srand48(100 + d);
      vSim_Z_given_data(generator, z, model, in, t, sums);
      ASSERT_EQ(expected, z) << "diploid " << i << " draw " << d;
    }
  }
}

}  // namespace
