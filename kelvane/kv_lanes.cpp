/*
 * Runs the forward-backward E-step for 2 or 4 diploids at once, one per vector lane. kvLaneEStep
 * picks the AVX2 four-lane or the two-lane build of laneEStep. laneEStep gathers each lane's
 * codes, cluster weights and jump rates, and fills forward rows scaled by powers of ten. It then
 * walks the loci downward, making pair posteriors and cluster jumps for each locus into a ring.
 * Those are added to the shared counts when the KvCountTurn allows. KvEmissionRows supplies the
 * emission rows, keeping one locus per genotype code and remaking a row when another locus is
 * asked for.
 */
#include "kv_lanes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kv_em.h"
#include "kv_input.h"

// Each codes[c] is L copies of one code, so kvPairEmissions sees that code at whatever locus it
// reads. Setting made to -1 means no row from an earlier model is taken as made.
void kvEmissionRowsFill(KvEmissionRows& e, const KvModel& model) {
  static const char kCodes[6] = {'0', '2', 'h', '7', '8', '?'};
  e.model = &model;
  e.P = model.pairs();
  e.rows.resize(static_cast<size_t>(6) * e.P);
  for (int c = 0; c < 6; ++c) {
    e.codes[c].assign(model.L, kCodes[c]);
    e.made[c] = -1;
  }
}

// Keeps one locus per code: lanes sharing a code at locus m get the same pointer, and asking for
// another locus overwrites the slot in place.
const double* KvEmissionRows::row(int64_t m, char code) {
  const int c = slot(code);
  double* r = &rows[static_cast<size_t>(c) * P];
  if (made[c] != m) {
    KvPassInput in;
    in.codes = codes[c].data();
    kvPairEmissions(*model, in, m, r);
    made[c] = m;
  }
  return r;
}

// A negative E-step code and no deletion cluster are both needed; anything else goes to the
// one-diploid passes.
bool kvLanesServe(const KvModel& model, int estep_code) { return estep_code < 0 && model.del_cluster < 0; }

int kvLaneWidth() {
  // The static makes the CPU check once per process; C++ makes its initialisation thread-safe.
  static const int width = __builtin_cpu_supports("avx2") ? 4 : 2;
  return width;
}

namespace {

// ln 10, which turns the decimal exponents of the scaled rows into natural-log terms.
constexpr double kLn10 = 2.302585092994045684;

// Rejects zero, negative, NaN and infinite totals.
inline bool usable(double total) { return total > 0 && std::isfinite(total); }

// W doubles, one per lane; loads and stores need no alignment beyond a
// double's.
template <int W>
struct Lanes {
  // aligned(8) lowers the vector's alignment to a double's, so the vector pointers cast over
  // std::vector<double> storage stay valid.
  typedef double V __attribute__((vector_size(8 * W), aligned(8)));
};

// Forced inlining puts the lane code inside laneEStep4, so it is compiled with that function's
// AVX2 target.
#define KV_INLINE [[gnu::always_inline]] inline

// e[p] lane w = the emission row of lane w's code at locus m.
template <int W>
KV_INLINE void gatherEmissions(KvEmissionRows& rows, const char* const* codes, int64_t m, int P,
                               typename Lanes<W>::V* e) {
  // Every lane asks at the same locus m, and each code has its own slot, so no call here
  // overwrites a row another lane still reads.
  const double* r[W];
  for (int w = 0; w < W; ++w) r[w] = rows.row(m, codes[w][m]);
  for (int p = 0; p < P; ++p) {
    typename Lanes<W>::V v{};  // every lane is set below; {} keeps GCC from reading it as uninitialised
    for (int w = 0; w < W; ++w) v[w] = r[w][p];
    e[p] = v;
  }
}

// av[k] lane w = lane w's weight of cluster k at locus m.
template <int W>
KV_INLINE void gatherWeights(const double* const* alpha, int64_t m, int K, typename Lanes<W>::V* av) {
  for (int w = 0; w < W; ++w)
    for (int k = 0; k < K; ++k) av[k][w] = alpha[w][m * K + k];
}

// The lanes whose row total cannot go on; the first of them in `fault`.
template <int W>
KV_INLINE bool usableLanes(typename Lanes<W>::V total, const char* pass, int64_t m, KvLaneFault& fault) {
  // Stops at the lowest failing lane, so fault names the first in lane order.
  for (int w = 0; w < W; ++w)
    if (!usable(total[w])) {
      fault = {pass, w, m, total[w]};
      return false;
    }
  return true;
}

// kvRescaleForward lane by lane: a lane that needs no step is multiplied or
// divided by 1, which leaves it as it is.
template <int W>
KV_INLINE void rescale(typename Lanes<W>::V* row, int P, int* exponent) {
  using V = typename Lanes<W>::V;
  // Example: a total of 2e-9 is multiplied by 1000 twice, giving 2e-3 with exponent 6. row[P], the
  // total, is scaled with the row, and the exponent records the decimal power that was applied.
  for (;;) {
    V f;
    bool any = false;
    for (int w = 0; w < W; ++w) {
      const bool step = row[P][w] < 1e-4;
      f[w] = step ? 1000.0 : 1.0;
      exponent[w] += step ? 3 : 0;
      any = any || step;
    }
    if (!any) break;
    for (int p = 0; p <= P; ++p) row[p] *= f;
  }
  for (;;) {
    V f;
    bool any = false;
    for (int w = 0; w < W; ++w) {
      const bool step = row[P][w] > 1e4;
      f[w] = step ? 1000.0 : 1.0;
      exponent[w] -= step ? 3 : 0;
      any = any || step;
    }
    if (!any) break;
    for (int p = 0; p <= P; ++p) row[p] /= f;
  }
}

// kvForwardRowSums.
template <int W>
KV_INLINE void rowSums(const typename Lanes<W>::V* __restrict row, int K, typename Lanes<W>::V* __restrict Ws) {
  using V = typename Lanes<W>::V;
  // Ws[k] sums the row over the packed pairs that contain k. A diagonal pair adds once, and an
  // off-diagonal pair (k1,k2) adds to both Ws[k1] and Ws[k2]. The pairs of k1 start at p0; with K
  // = 3, p0 is 0, 3 and 5.
  for (int k = 0; k < K; ++k) Ws[k] = V{};
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const int n = K - 1 - k1;
    const V* r = row + p0 + 1;
    V* Wc = Ws + k1 + 1;
    V own = Ws[k1] + row[p0];
    for (int j = 0; j < n; ++j) {
      own += r[j];
      Wc[j] += r[j];
    }
    Ws[k1] = own;
  }
}

// The lanes' E-step (kvLaneEStep) with W lanes.
template <int W>
KV_INLINE bool laneEStep(const KvModel& model, const KvData& data, const int64_t* ids, KvEmissionRows& rows,
                         KvLaneTables& t, KvCounts& c, double* ll, KvLaneFault& fault, KvCountTurn& turn) {
  using V = typename Lanes<W>::V;
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
  const size_t LK = static_cast<size_t>(L) * K;

  const char* codes[W];
  const double* alpha[W];
  const double* jump[W];
  int group[W];
  for (int w = 0; w < W; ++w) {
    const KvPassInput in = kvDiploidInput(model, data, ids[w]);
    codes[w] = in.codes;
    alpha[w] = in.alpha;
    jump[w] = in.jump;
    // Without labels every diploid counts in group 0.
    group[w] = data.labels.empty() ? 0 : data.labels[ids[w]];
  }
  t.phi.resize(static_cast<size_t>(L) * (P + 1) * W);
  t.rowsums.resize(LK * W);
  t.exps.resize(static_cast<size_t>(L) * W);
  t.work.resize(static_cast<size_t>(5 * P + 6 * K) * W);
  t.shares.resize(P);
  // The ring of kept loci: about 1 MB, at least 8 loci, at most all.
  const int64_t ring = std::min<int64_t>(L, std::max<int64_t>(8, (1 << 17) / ((P + K) * W)));
  t.kept_post.resize(static_cast<size_t>(ring) * W * P);
  t.kept_jumps.resize(static_cast<size_t>(ring) * K * W);
  // Adds the kept counts of locus m, lane after lane, and tells the next
  // unit.
  auto add = [&](int64_t m) {
    // Slot m % ring holds locus m; the ring logic below ensures that slot is not reused before
    // locus m is added.
    const double* theta = &model.theta[static_cast<size_t>(m) * K];
    double* num = &c.num[static_cast<size_t>(m) * K];
    double* den = &c.den[static_cast<size_t>(m) * K];
    const double* kept = &t.kept_post[static_cast<size_t>(m % ring) * W * P];
    const double* jumps = &t.kept_jumps[static_cast<size_t>(m % ring) * K * W];
    bool het = false;
    for (int w = 0; w < W; ++w) het = het || codes[w][m] == 'h';
    if (het) kvHetShares(theta, K, t.shares.data());
    for (int w = 0; w < W; ++w) fillTheta(codes[w][m], theta, num, den, -1, K, nullptr, kept + w * P, t.shares.data());
    // Lanes are the inner loop, so each cluster's jumps reach E2 in lane order.
    for (int k = 0; k < K; ++k)
      for (int w = 0; w < W; ++w) c.E2[group[w] * LK + m * K + k] += jumps[k * W + w];
    turn.added();
  };
  int64_t next_add = L - 1;  // the kept loci: next_add down to the current locus
  V* phi = reinterpret_cast<V*>(t.phi.data());
  V* sums = reinterpret_cast<V*>(t.rowsums.data());
  int* ex = t.exps.data();
  // Layout: e, B, Bprev, eb and post of P vectors each, then av, S, A1, A2, A3 and ones of K each,
  // which makes the 5P + 6K resized above.
  V* e = reinterpret_cast<V*>(t.work.data());
  V* B = e + P;
  V* Bprev = B + P;
  V* eb = Bprev + P;
  V* post = eb + P;
  V* av = post + P;
  V* S = av + K;
  V* A1 = S + K;
  V* A2 = A1 + K;
  V* A3 = A2 + K;
  V* ones = A3 + K;

  // Forward passes (vFill_bw_fwd).
  {
    gatherEmissions<W>(rows, codes, 0, P, e);
    gatherWeights<W>(alpha, 0, K, av);
    V* row = phi;
    V total = {};
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        const V prior = av[k1] * av[k2];
        row[p] = prior * e[p];
        // An off-diagonal unordered pair stands for two ordered pairs, so it counts twice in the
        // total.
        total += (k1 == k2 ? 1.0 : 2.0) * row[p];
      }
    row[P] = total;
    if (!usableLanes<W>(total, "diploid forward", 0, fault)) return false;
    int* exponent = ex;
    for (int w = 0; w < W; ++w) exponent[w] = 0;
    rescale<W>(row, P, exponent);
  }
  for (int64_t m = 1; m < L; ++m) {
    const V* prev = phi + (m - 1) * (P + 1);
    V* row = phi + m * (P + 1);
    V* Ws = sums + (m - 1) * K;
    // Row sums of locus m - 1 stay in the table, and the backward pass reuses them as Ws.
    rowSums<W>(prev, K, Ws);
    gatherEmissions<W>(rows, codes, m, P, e);
    gatherWeights<W>(alpha, m, K, av);
    V rho;
    for (int w = 0; w < W; ++w) rho[w] = jump[w][m];
    const V T = prev[P];
    // The factors are for both haplotypes staying, exactly one jumping, and both jumping.
    const V stay2 = (1.0 - rho) * (1.0 - rho), stay1 = (1.0 - rho) * rho, jump2 = rho * rho;
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      const V a1 = av[k1], W1 = Ws[k1], ja1 = jump2 * a1;
      row[p0] = stay2 * prev[p0] + stay1 * (a1 * W1 + a1 * W1) + ja1 * a1 * T;
      const int n = K - 1 - k1;
      const V* __restrict ar = av + k1 + 1;
      const V* __restrict Wr = Ws + k1 + 1;
      const V* __restrict pr = prev + p0 + 1;
      V* __restrict br = row + p0 + 1;
      for (int j = 0; j < n; ++j) br[j] = stay2 * pr[j] + stay1 * (ar[j] * W1 + a1 * Wr[j]) + ja1 * ar[j] * T;
    }
    V total = {};
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      total += row[p0] *= e[p0];
      V* __restrict r = row + p0 + 1;
      const V* __restrict er = e + p0 + 1;
      for (int j = 0; j < K - 1 - k1; ++j) total += 2.0 * (r[j] *= er[j]);
    }
    row[P] = total;
    if (!usableLanes<W>(total, "diploid forward", m, fault)) return false;
    int* exponent = ex + m * W;
    // Exponents accumulate: ex[m] is the total decimal scaling of row m since locus 0.
    for (int w = 0; w < W; ++w) exponent[w] = ex[(m - 1) * W + w];
    rescale<W>(row, P, exponent);
  }
  const V total_last = phi[(L - 1) * (P + 1) + P];
  const int* exp_last = ex + (L - 1) * W;
  // The row was scaled by 10^exponent. For example, a total of 0.5 with exponent 6 gives ln(0.5) -
  // 6 ln 10.
  for (int w = 0; w < W; ++w) ll[w] = std::log(total_last[w]) - exp_last[w] * kLn10;

  // Backward passes (iFill_baumwelch_back), the counts of locus m
  // (dFill_EZ_recom) made as soon as its row is known.
  for (int p = 0; p < P; ++p) B[p] = V{} + 1.0 / (static_cast<double>(K) * K);
  double logcum[W];
  for (int w = 0; w < W; ++w) logcum[w] = std::log(static_cast<double>(K) * K);
  for (int k = 0; k < K; ++k) ones[k] = V{} + 1.0;
  for (int64_t m = L - 1; m >= 0; --m) {
    const V* F = phi + m * (P + 1);
    // Pair posteriors (kvPairPosteriorSum).
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      // The diagonal has weight 1 and off-diagonals weight 2, matching the totals; the
      // normalisation below makes each lane's posteriors sum to 1.
      post[p0] = 1.0 * F[p0] * B[p0];
      for (int p = p0 + 1; p < p0 + K - k1; ++p) post[p] = 2.0 * F[p] * B[p];
    }
    V sum = {};
    for (int p = 0; p < P; ++p) sum += post[p];
    for (int p = 0; p < P; ++p) post[p] /= sum;

    double s[W];
    for (int w = 0; w < W; ++w) {
      // s undoes the scales: 10 to the exponent gap between the last row and row m - 1, times the
      // backward scale exp(logcum), over the last total. At locus 0 the row before counts as 1
      // with exponent 0.
      const double x = m >= 1 ? exp_last[w] - ex[(m - 1) * W + w] : exp_last[w];
      s[w] = std::exp(x * kLn10 + logcum[w]) / total_last[w];
    }
    V rho;
    // At locus 0, rho = 1, T = 1 and Ws = ones make the whole mass come from the cluster weights.
    for (int w = 0; w < W; ++w) rho[w] = m >= 1 ? jump[w][m] : 1.0;
    gatherWeights<W>(alpha, m, K, av);
    // A full ring waits for the turn of its older half.
    if (next_add - m >= ring) {
      const int64_t low = next_add - ring / 2;
      turn.waitRange(next_add, low);
      for (; next_add >= low; --next_add) add(next_add);
    }
    // Posteriors are stored lane by lane, [w][p], as add reads them.
    double* kept = &t.kept_post[static_cast<size_t>(m % ring) * W * P];
    for (int w = 0; w < W; ++w)
      for (int p = 0; p < P; ++p) kept[w * P + p] = post[p][w];
    double* jumps = &t.kept_jumps[static_cast<size_t>(m % ring) * K * W];

    const V T = m >= 1 ? phi[(m - 1) * (P + 1) + P] : V{} + 1.0;
    const V* Ws = m >= 1 ? sums + (m - 1) * K : ones;
    gatherEmissions<W>(rows, codes, m, P, e);
    for (int p = 0; p < P; ++p) eb[p] = e[p] * B[p];
    kvPairClusterSums<Lanes<W>>(eb, Ws, av, T, K, A1, A2, A3);
    for (int k = 0; k < K; ++k) {
      // The three terms are weighted by exactly one jump (2 rho(1 - rho)) and by two jumps
      // (rho^2).
      const V bracket = 2.0 * rho * (1.0 - rho) * A1[k] + 2.0 * rho * rho * T * A2[k] + rho * rho * A3[k];
      for (int w = 0; w < W; ++w) jumps[k * W + w] = s[w] * av[k][w] * bracket[w];
    }
    // Does not wait: it adds only the loci whose turn has already come.
    for (; next_add >= m && turn.ready(next_add); --next_add) add(next_add);
    // Locus 0 has no row before it, so the backward step is skipped.
    if (m == 0) break;

    // The backward step to m - 1 (kvBackwardStep), from eb.
    for (int k = 0; k < K; ++k) S[k] = V{};
    V R = {};
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      const V a1 = av[k1], ta1 = 2.0 * a1;
      S[k1] += a1 * eb[p0];
      R += a1 * a1 * eb[p0];
      const int n = K - 1 - k1;
      const V* __restrict vr = eb + p0 + 1;
      const V* __restrict ar = av + k1 + 1;
      V* __restrict Sc = S + k1 + 1;
      V own = S[k1];
      for (int j = 0; j < n; ++j) {
        own += ar[j] * vr[j];
        R += ta1 * ar[j] * vr[j];
        Sc[j] += a1 * vr[j];
      }
      S[k1] = own;
    }
    const V stay1 = (1.0 - rho) * rho, stay2 = (1.0 - rho) * (1.0 - rho);
    for (int k = 0; k < K; ++k) S[k] *= stay1;
    R *= rho * rho;
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      const V S1 = S[k1];
      Bprev[p0] = stay2 * eb[p0] + S1 + S1 + R;
      const int n = K - 1 - k1;
      const V* er = eb + p0 + 1;
      const V* Sr = S + k1 + 1;
      V* Ur = Bprev + p0 + 1;
      for (int j = 0; j < n; ++j) Ur[j] = stay2 * er[j] + S1 + Sr[j] + R;
    }
    // Z uses the same pair weights as the totals. Dividing by Z and adding ln Z to logcum keeps
    // the true backward row equal to B times exp(logcum).
    V Z = {};
    for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
      Z += Bprev[p0];
      for (int p = p0 + 1; p < p0 + K - k1; ++p) Z += 2.0 * Bprev[p];
    }
    if (!usableLanes<W>(Z, "diploid backward", m - 1, fault)) return false;
    for (int p = 0; p < P; ++p) Bprev[p] /= Z;
    for (int w = 0; w < W; ++w) logcum[w] = std::log(Z[w]) + logcum[w];
    // The two buffers alternate, so no row is copied.
    V* swap = B;
    B = Bprev;
    Bprev = swap;
  }
  // Blocks until every remaining kept locus may be added, then adds them down to locus 0.
  turn.waitRange(next_add, 0);
  for (; next_add >= 0; --next_add) add(next_add);
  return true;
}

// Compiled for AVX2, so it needs a processor with AVX2; kvLaneWidth gives 4 only there.
__attribute__((target("avx2"))) bool laneEStep4(const KvModel& model, const KvData& data, const int64_t* ids,
                                                KvEmissionRows& rows, KvLaneTables& t, KvCounts& c, double* ll,
                                                KvLaneFault& fault, KvCountTurn& turn) {
  return laneEStep<4>(model, data, ids, rows, t, c, ll, fault, turn);
}

bool laneEStep2(const KvModel& model, const KvData& data, const int64_t* ids, KvEmissionRows& rows,
                KvLaneTables& t, KvCounts& c, double* ll, KvLaneFault& fault, KvCountTurn& turn) {
  return laneEStep<2>(model, data, ids, rows, t, c, ll, fault, turn);
}

}  // namespace

bool kvLaneEStep(const KvModel& model, const KvData& data, const int64_t* ids, int lanes, KvEmissionRows& rows,
                 KvLaneTables& tables, KvCounts& counts, double* ll, KvLaneFault& fault, KvCountTurn turn) {
  // Any lane count other than 4 runs the two-lane pass.
  if (lanes == 4) return laneEStep4(model, data, ids, rows, tables, counts, ll, fault, turn);
  return laneEStep2(model, data, ids, rows, tables, counts, ll, fault, turn);
}
