/*
 * Runs the hidden Markov passes of a start, over a diploid's pairs of clusters or a haplotype's
 * single cluster. kvPairEmissions fills one locus's pair emissions; the forward pass
 * (kvForwardFirst, then forwardRow per locus) moves the previous row through the jump and applies
 * those emissions, and kvBackwardStep runs the same transition the other way over emissions times
 * backward values. Pairs k1 <= k2 sit in one row of P = K (K + 1) / 2 entries, k1 by k1, and
 * totals count off-diagonal pairs twice so they run over ordered pairs. vFill_bw_fwd must fill a
 * KvTables before iFill_baumwelch_back, which reads the emissions, forward rows and true-genotype
 * weights it left. Forward rows carry a base-10 exponent and backward rows a running log scale,
 * which the log-likelihood functions undo.
 */
#include "kv_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "kv_arrays.h"
#include "kv_coding.h"
#include "kv_common.h"
#include "kv_input.h"
#include "kv_random.h"

namespace {

// ln 10: forward exponents count powers of ten, so a log-likelihood subtracts exponent times this.
constexpr double kLn10 = 2.302585092994045684;

// A pass total that is zero, negative, infinite or NaN makes the pass stop through kvPassFault.
inline bool usable(double total) { return total > 0 && std::isfinite(total); }

}  // namespace

void kvPassFault(const char* pass, const char* who, int64_t number, int64_t m, double total) {
  kvStop(1, "%s pass, %s %ld, locus %ld: the probability total is %g, not positive and finite\n", pass, who,
         static_cast<long>(number), static_cast<long>(m + 1), total);
}

// Keeps the forward total row[P] between 1e-4 and 1e4 by factors of 1000, with exponent holding
// the powers of ten taken out, so the true row is row times 10^-exponent. Example: a total of 2e-9
// is raised twice to 2e-3 and exponent rises by 6. It needs a positive finite total, which callers
// check first. The error weights (three blocks of P + 1, totals at P, 2P + 1 and 3P + 2) are
// raised only while one of their totals is under 0.01; the genotype posteriors read them only as
// ratios.
void kvRescaleForward(double* row, int P, int& exponent, double* err) {
  while (row[P] < 1e-4) {
    for (int p = 0; p <= P; ++p) row[p] *= 1000.0;
    exponent += 3;
    if (err && (err[P] < 0.01 || err[2 * P + 1] < 0.01 || err[3 * P + 2] < 0.01))
      for (int x = 0; x < 3 * (P + 1); ++x) err[x] *= 1000.0;
  }
  while (row[P] > 1e4) {
    for (int p = 0; p <= P; ++p) row[p] /= 1000.0;
    exponent -= 3;
  }
}

// Numbers the unordered pairs row by row, k1 <= k2, and stores each number at both [k1][k2] and
// [k2][k1]. Example K = 3: (0,0)=0, (0,1)=1, (0,2)=2, (1,1)=3, (1,2)=4, (2,2)=5, so P = 6.
void vFill_pairindex(std::vector<int>& pair_index, int K) {
  pair_index.assign(static_cast<size_t>(K) * K, 0);
  int p = 0;
  for (int k1 = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2) {
      pair_index[k1 * K + k2] = p;
      pair_index[k2 * K + k1] = p;
      ++p;
    }
}

// Sizes a start's model at its neutral values: every theta 0.5, every alpha weight 1/K and every
// jump 1.0, with alpha, jump and rate held for G + 1 groups (group 0 is the one used when the data
// carry no labels).
void kvModelInit(KvModel& model, int64_t L, int K, int G, const std::vector<double>& pos) {
  model.L = L;
  model.K = K;
  model.G = G;
  model.theta = dAllocate2Darray(L, K);
  std::fill(model.theta.begin(), model.theta.end(), 0.5);
  model.alpha = dAllocate3Darray(G + 1, L, K);
  std::fill(model.alpha.begin(), model.alpha.end(), 1.0 / K);
  model.jump = dAllocate2Darray(G + 1, L);
  std::fill(model.jump.begin(), model.jump.end(), 1.0);
  model.rate = dAllocate2Darray(G + 1, L);
  model.pos = pos;
  vFill_pairindex(model.pair_index, K);
}

void kvTablesInit(KvTables& t, int64_t L, int K) {
  // The old tables go before the new ones are sized.
  t = KvTables();
  t.L = L;
  t.K = K;
  t.P = K * (K + 1) / 2;
  // Each diploid row of phi holds the P pair values and, at index P, their ordered total; phi_err
  // holds per locus three blocks of P + 1, one per true genotype 0, h, 2.
  t.phi = dAllocate2Darray(L, t.P + 1);
  t.phi_exp = iAllocate2Darray(L, 1);
  t.beta = dAllocate2Darray(L, t.P);
  t.logcum = dAllocate2Darray(L, 1);
  t.gtpost = dAllocate2Darray(L, 3);
  t.phi_err = dAllocate3Darray(L, 3, t.P + 1);
  t.hf = dAllocate2Darray(L, K + 1);
  t.hf_exp = iAllocate2Darray(L, 1);
  t.hb = dAllocate2Darray(L, K);
  t.hb_exp = iAllocate2Darray(L, 1);
  t.W = dAllocate2Darray(1, K);
  t.S = dAllocate2Darray(1, K);
  t.eb = dAllocate2Darray(1, t.P);
  t.emis = dAllocate2Darray(L, t.P);
  // L rows, like emis: vFill_bw_fwd keeps every locus's row sums, and the backward pass reads the
  // kept emissions.
  t.rowsums = dAllocate2Darray(L, K);
  t.masked = dAllocate2Darray(1, t.P);
}

// Chance of genotype code given the allele-1 frequencies t1, t2 of the two haplotypes' clusters:
// '0' both alleles 0, '2' both 1, 'h' one of each in either order, '7' and '8' the mean chance of
// allele 1 and of allele 0; any other code gives 1. Example: t1 = 0.2, t2 = 0.5 gives 'h' =
// 0.2·0.5 + 0.8·0.5 = 0.5.
double dP_gim(char code, double t1, double t2) {
  if (t1 < 0 || t2 < 0) {
    // The deletion cluster carries no allele: with one deleted haplotype the
    // genotype is that of the other one alone; two deleted carry nothing.
    if (t1 < 0 && t2 < 0) return code == '0' || code == '2' || code == 'h' || code == '7' || code == '8' ? 0.0 : 1.0;
    double t = t1 < 0 ? t2 : t1;
    switch (code) {
      case '0': case '8': return 1.0 - t;
      case '2': case '7': return t;
      case 'h': return 0.0;
      default: return 1.0;
    }
  }
  switch (code) {
    case '0': return (1.0 - t1) * (1.0 - t2);
    case '2': return t1 * t2;
    case 'h': return t1 * (1.0 - t2) + (1.0 - t1) * t2;
    case '7': return (t1 + t2) / 2.0;
    case '8': return ((1.0 - t1) + (1.0 - t2)) / 2.0;
    default: return 1.0;
  }
}

// Weighs the chances of genotypes 0, h, 2 by the locus's likelihoods like[0..2]; a negative
// frequency goes through dP_gim's deletion cases.
double dP_obslike(const double* like, double t1, double t2) {
  if (t1 < 0 || t2 < 0)
    return dP_gim('0', t1, t2) * like[0] + dP_gim('h', t1, t2) * like[1] + dP_gim('2', t1, t2) * like[2];
  return (1.0 - t1) * (1.0 - t2) * like[0] + (t1 * (1.0 - t2) + (1.0 - t1) * t2) * like[1] + t1 * t2 * like[2];
}

// Chance of allele x1 from the first cluster and x2 from the second, in that order; any value
// other than 1 counts as allele 0.
double dPr_2indep_bern_ord(int x1, int x2, double t1, double t2) {
  return (x1 == 1 ? t1 : 1 - t1) * (x2 == 1 ? t2 : 1 - t2);
}

// Picks by allele count: x1 + x2 of 0, 1, 2 indexes '0', 'h', '2' (1 + 0 gives 'h', t1(1 - t2) +
// (1 - t1)t2); any other sum gives 1.
double dPr_2indep_bern(int x1, int x2, double t1, double t2) {
  const int sum = x1 + x2;
  return sum >= 0 && sum <= 2 ? dP_gim("0h2"[sum], t1, t2) : 1.0;
}

// Sums 0 to 2 go to dPr_2indep_bern; 15 and 16 take the mean-allele formulas of '8' and '7', 30
// gives 1, and any other sum is printed and counts as 1.
double dP_xil_givprog_unord(int x1, int x2, double t1, double t2) {
  const int sum = x1 + x2;
  switch (sum) {
    case 0: case 1: case 2: return dPr_2indep_bern(x1, x2, t1, t2);
    case 15: return 1 - (t1 + t2) / 2;
    case 16: return (t1 + t2) / 2;
    case 30: return 1.0;
    default:
      std::printf("unknown genotype: %d !!!\n", sum);
      return 1.0;
  }
}

// Either order of two observed alleles: one missing leaves the other's Bernoulli chance, both
// missing give 1, and unequal alleles double the ordered chance (x1 = 1, x2 = 0 gives 2 t1 (1 -
// t2)).
double dP_xil_givprog_ordered(int x1, int x2, double t1, double t2) {
  const bool missing1 = iIs_missing_charval(x1), missing2 = iIs_missing_charval(x2);
  if (missing1 && missing2) return 1.0;
  if (missing1) return dBern(x2, t2);
  if (missing2) return dBern(x1, t1);
  const double p = dPr_2indep_bern_ord(x1, x2, t1, t2);
  return x1 != x2 ? 2 * p : p;
}

// With the error model the chance of observing code is summed over true genotypes 0, h, 2: entry g
// of the code's row of three (rows in kvErrorRow's order) times the chance of true genotype g.
double kvEmission(char code, double t1, double t2, int error_code, const double* errors) {
  if (error_code <= 0) return dP_gim(code, t1, t2);
  const double* row = errors + 3 * kvErrorRow(code);
  return row[0] * dP_gim('0', t1, t2) + row[1] * dP_gim('h', t1, t2) + row[2] * dP_gim('2', t1, t2);
}

// w holds one weight per unordered pair, p counting along with the (k1, k2) loop in pair order.
double d_Pdata_snp(char code, int K, const double* w, const double* theta, int error_code, const double* errors) {
  double sum = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) sum += w[p] * kvEmission(code, theta[k1], theta[k2], error_code, errors);
  return sum;
}

// move is the chance a haplotype in cluster from is in cluster to one interval on: it stays with 1
// - rho, or jumps with rho and lands on to with weight a_to; kvPairToPair combines the four moves.
double dPr_pair2pair(int k1, int k2, int j1, int j2, double a_j1, double a_j2, double rho) {
  auto move = [rho](int from, int to, double a_to) { return (from == to ? 1 - rho : 0.0) + rho * a_to; };
  return kvPairToPair(k1, k2, j1, j2, move(k1, j1, a_j1), move(k1, j2, a_j2), move(k2, j1, a_j1),
                      move(k2, j2, a_j2));
}

// Chance of at least one jump between positions x1 and x2, 1 - exp(-rate |x2 - x1|); a rate of
// zero or below gives 0. Example: rate 0.01 over 100 gives 1 - e^-1, about 0.632.
double dPr_recom(double x1, double x2, double rate) {
  return rate > 0 ? 1.0 - std::exp(-rate * std::fabs(x2 - x1)) : 0.0;
}

// Forward times backward, doubled off the diagonal so each unordered pair stands for both orders,
// then divided by their sum so the P entries add to 1; returns the sum before the division.
double kvPairPosteriorSum(const double* F, const double* B, int K, double* out) {
  const int P = K * (K + 1) / 2;
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    out[p0] = 1.0 * F[p0] * B[p0];
    for (int p = p0 + 1; p < p0 + K - k1; ++p) out[p] = 2.0 * F[p] * B[p];
  }
  double sum = 0;
  for (int p = 0; p < P; ++p) sum += out[p];
  for (int p = 0; p < P; ++p) out[p] /= sum;
  return sum;
}

// Returns the number of entries written, P.
int vFill_Ppair_givx(const double* F, int K, double* out, const double* B) {
  kvPairPosteriorSum(F, B, K, out);
  return K * (K + 1) / 2;
}

// out[k] is a[k] b[k] scaled so the K entries sum to 1.
void vComputePrZgivH(double* out, const double* a, const double* b, int K) {
  double sum = 0;
  for (int k = 0; k < K; ++k) sum += out[k] = a[k] * b[k];
  for (int k = 0; k < K; ++k) out[k] /= sum;
}

// Row of an observed code among the error entries: '0', 'h', '2', '?', '8', '7' take rows 0 to 5;
// any other code stops the run.
int kvErrorRow(char code) {
  switch (code) {
    case '0': return 0;
    case 'h': return 1;
    case '2': return 2;
    case '?': return 3;
    case '8': return 4;
    case '7': return 5;
    default: kvStop(1, "unrecognized char iCountmissing_gt\n");
  }
}

namespace {

// out[p] = f(theta[k1], theta[k2]) for every pair, row by row: each row a
// contiguous run over k2 from the diagonal.
template <typename F>
inline void pairRows(double* __restrict out, const double* __restrict theta, int K, F f) {
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const double t1 = theta[k1];
    const double* __restrict t2 = theta + k1;
    double* __restrict r = out + p0;
    for (int j = 0; j < K - k1; ++j) r[j] = f(t1, t2[j]);
  }
}

}  // namespace

// Fills out with the P emissions of locus m. Likelihood input weighs genotypes by its likelihoods;
// code input takes the error-model or plain formulas. With a deletion cluster each pair goes
// through the generic functions, which check for a negative frequency; without one the code's
// formula is chosen once and written inline, so the pair loop carries no branch.
void kvPairEmissions(const KvModel& model, const KvPassInput& in, int64_t m, double* out) {
  const int K = model.K;
  const double* theta = &model.theta[static_cast<size_t>(m) * K];
  if (in.kind == 'l') {
    const double* like = in.likes + 3 * m;
    pairRows(out, theta, K, [like](double t1, double t2) { return dP_obslike(like, t1, t2); });
    return;
  }
  const char code = in.codes[m];
  if (in.error_code > 0) {
    // Locus m's error entries start 21 apart; the code's three are picked by kvErrorRow.
    const double* errors = &model.errmat[21 * m];
    if (model.del_cluster >= 0) {
      pairRows(out, theta, K, [&](double t1, double t2) { return kvEmission(code, t1, t2, in.error_code, errors); });
      return;
    }
    // dP_gim's formulas for two clusters that carry alleles.
    const double* row = errors + 3 * kvErrorRow(code);
    const double r0 = row[0], r1 = row[1], r2 = row[2];
    pairRows(out, theta, K, [=](double t1, double t2) {
      return r0 * ((1.0 - t1) * (1.0 - t2)) + r1 * (t1 * (1.0 - t2) + (1.0 - t1) * t2) + r2 * (t1 * t2);
    });
    return;
  }
  if (model.del_cluster >= 0) {
    pairRows(out, theta, K, [code](double t1, double t2) { return dP_gim(code, t1, t2); });
    return;
  }
  // The same formulas as dP_gim, one loop per code.
  switch (code) {
    case '0': pairRows(out, theta, K, [](double t1, double t2) { return (1.0 - t1) * (1.0 - t2); }); break;
    case '2': pairRows(out, theta, K, [](double t1, double t2) { return t1 * t2; }); break;
    case 'h':
      pairRows(out, theta, K, [](double t1, double t2) { return t1 * (1.0 - t2) + (1.0 - t1) * t2; });
      break;
    case '7': pairRows(out, theta, K, [](double t1, double t2) { return (t1 + t2) / 2.0; }); break;
    case '8': pairRows(out, theta, K, [](double t1, double t2) { return ((1.0 - t1) + (1.0 - t2)) / 2.0; }); break;
    default: pairRows(out, theta, K, [](double, double) { return 1.0; }); break;
  }
}

// W[k] becomes the sum of row over every ordered pair whose first cluster is k: the diagonal (k,
// k) once and each (k, j), j != k, read from its one stored copy. Example K = 2: W[0] = row[0] +
// row[1], W[1] = row[1] + row[2]. These are what a haplotype staying at k brings while its partner
// moves.
void kvForwardRowSums(const double* row, int K, double* W) {
  for (int k = 0; k < K; ++k) W[k] = 0;
  // Pair (k1, k2) adds to W[k1] and W[k2], in table order: each W[k] takes
  // its column entries row by row, then its own row from the diagonal on.
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const int n = K - 1 - k1;
    const double* __restrict r = row + p0 + 1;
    double* __restrict Wc = W + k1 + 1;
    double own = W[k1] + row[p0];
    for (int j = 0; j < n; ++j) {
      own += r[j];
      Wc[j] += r[j];
    }
    W[k1] = own;
  }
}

namespace {

// The forward weight of each true genotype of a pair (error model).
inline void trueGenotypeWeights(double* err, int P, int p, double prior, double t1, double t2) {
  if (t1 < 0 || t2 < 0) {
    err[p] = prior * dP_gim('0', t1, t2);
    err[P + 1 + p] = prior * dP_gim('h', t1, t2);
    err[2 * (P + 1) + p] = prior * dP_gim('2', t1, t2);
    return;
  }
  // dP_gim's formulas for two clusters that carry alleles.
  err[p] = prior * ((1.0 - t1) * (1.0 - t2));
  err[P + 1 + p] = prior * (t1 * (1.0 - t2) + (1.0 - t1) * t2);
  err[2 * (P + 1) + p] = prior * (t1 * t2);
}

// Sets entry P of each block to the sum of its P entries, each pair counted once.
inline void trueGenotypeTotals(double* err, int P) {
  for (int g = 0; g < 3; ++g) {
    double* a = err + g * (P + 1);
    a[P] = 0;
    for (int p = 0; p < P; ++p) a[P] += a[p];
  }
}

// Total of a pair-indexed row over ordered pairs, summed in table order.
inline double orderedTotal(const double* row, int K) {
  // Example K = 2: row[0] + 2 row[1] + row[2].
  double total = 0;
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    total += row[p0];
    for (int p = p0 + 1; p < p0 + K - k1; ++p) total += 2.0 * row[p];
  }
  return total;
}

// Row m of the forward table from row m - 1 (prev, with its row sums W):
// the brackets of every pair (the previous row moved through the interval)
// go into row first, the deleted interval's pairs are put right, then the
// emissions are applied. Returns the row's exponent.
int forwardRow(const KvModel& model, const KvPassInput& in, int64_t m, const double* prev, int prev_exp,
               const double* W, const double* e, double* row, double* err) {
  const int K = model.K, P = model.pairs();
  const int D = model.del_cluster;
  const double T = prev[P];
  const double rho = in.jump[m];
  const double* a = in.alpha + m * K;
  // Each haplotype stays with 1 - rho or jumps with rho to a cluster weighted by alpha: both
  // staying keeps prev, one staying while the other jumps gives stay1 times alpha of the new
  // cluster times W of the kept one, and both jumping give rho squared times both alphas times the
  // ordered total T.
  const double stay2 = (1 - rho) * (1 - rho), stay1 = (1 - rho) * rho, jump2 = rho * rho;
  // Row k1 of the pair table holds (k1, k1), (k1, k1 + 1), ... (k1, K - 1):
  // the diagonal, then a contiguous run over k2 with no branch.
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const double a1 = a[k1], W1 = W[k1], ja1 = jump2 * a1;
    // On the diagonal both one-jump terms are a1 W1.
    row[p0] = stay2 * prev[p0] + stay1 * (a1 * W1 + a1 * W1) + ja1 * a1 * T;
    const int n = K - 1 - k1;
    const double* __restrict ar = a + k1 + 1;
    const double* __restrict Wr = W + k1 + 1;
    const double* __restrict pr = prev + p0 + 1;
    double* __restrict br = row + p0 + 1;
    for (int j = 0; j < n; ++j) br[j] = stay2 * pr[j] + stay1 * (ar[j] * W1 + a1 * Wr[j]) + ja1 * ar[j] * T;
  }
  if (model.deleted_interval(m)) {
    // A haplotype in the deletion cluster stays there on the interval.
    for (int k1 = 0; k1 < D; ++k1) {
      // For each cluster k1 below D the pair (k1, D) keeps D: the other haplotype stays at k1 or
      // jumps there from any pair holding D (W[D]); (D, D) is reached only by staying.
      const int p = model.pair_index[k1 * K + D];
      row[p] = (1 - rho) * prev[p] + rho * a[k1] * W[D];
    }
    const int pDD = model.pair_index[D * K + D];
    row[pDD] = prev[pDD];
  }
  // The true-genotype weights take the row before emissions, so the backward pass applies the
  // observation's chance itself.
  if (err) {
    const double* theta = &model.theta[static_cast<size_t>(m) * K];
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) trueGenotypeWeights(err, P, p, row[p], theta[k1], theta[k2]);
  }
  // The emissions applied, and the total over ordered pairs in table order.
  double total = 0;
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    // The diagonal counts once and each other pair twice, so row[P] is the total over ordered
    // pairs.
    total += row[p0] *= e[p0];
    double* __restrict r = row + p0 + 1;
    const double* __restrict er = e + p0 + 1;
    for (int j = 0; j < K - 1 - k1; ++j) total += 2.0 * (r[j] *= er[j]);
  }
  row[P] = total;
  if (err) trueGenotypeTotals(err, P);
  if (!usable(total)) kvPassFault("diploid forward", "individual", in.number, m, total);
  // The exponent carries over from the previous row and changes only by this row's rescaling.
  int exponent = prev_exp;
  kvRescaleForward(row, P, exponent, err);
  return exponent;
}

}  // namespace

// Row 0: pair (k1, k2) has prior a[k1] a[k2] from the first locus's alpha, times its emission; the
// exponent starts at 0 and the error weights are not rescaled here.
int kvForwardFirst(const KvModel& model, const KvPassInput& in, const double* e, double* row, double* err) {
  const int K = model.K, P = model.pairs();
  const double* a = in.alpha;
  const double* theta = model.theta.data();
  double total = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      const double prior = a[k1] * a[k2];
      row[p] = prior * e[p];
      total += (k1 == k2 ? 1.0 : 2.0) * row[p];
      if (err) trueGenotypeWeights(err, P, p, prior, theta[k1], theta[k2]);
    }
  row[P] = total;
  if (err) trueGenotypeTotals(err, P);
  if (!usable(total)) kvPassFault("diploid forward", "individual", in.number, 0, total);
  int exponent = 0;
  kvRescaleForward(row, P, exponent, nullptr);
  return exponent;
}

// One forward step for a caller holding the previous row: W (K entries) is filled from prev before
// forwardRow reads it.
int kvForwardAdvance(const KvModel& model, const KvPassInput& in, int64_t m, const double* prev, int prev_exp,
                     const double* e, double* row, double* err, double* W) {
  kvForwardRowSums(prev, model.K, W);
  return forwardRow(model, in, m, prev, prev_exp, W, e, row, err);
}

// Forward pass of diploid in over every locus into t: row m is written P + 1 entries after row m -
// 1, and each locus's emissions, row sums and error weights stay in t for the backward pass. Error
// weights are kept only for code input with an error model.
void vFill_bw_fwd(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int K = model.K, P = t.P;
  const int64_t L = model.L;
  // An atomic counter shared by all threads stamps each fill with its own increasing number.
  static std::atomic<uint64_t> passes{0};
  t.pass = ++passes;
  double* e = t.emis.data();
  const bool with_errors = in.error_code > 0 && in.kind != 'l';
  double* err = with_errors ? t.phi_err.data() : nullptr;
  double* row = t.phi.data();
  double* W = t.rowsums.data();
  kvPairEmissions(model, in, 0, e);
  t.phi_exp[0] = kvForwardFirst(model, in, e, row, err);
  for (int64_t m = 1; m < L; ++m) {
    kvForwardRowSums(row, K, W);
    e += P;
    kvPairEmissions(model, in, m, e);
    if (err) err += 3 * (P + 1);
    t.phi_exp[m] = forwardRow(model, in, m, row, t.phi_exp[m - 1], W, e, row + P + 1, err);
    row += P + 1;
    W += K;
  }
}

// Backward pass after vFill_bw_fwd on the same t: each beta row is scaled to an ordered total of
// 1, logcum[m] holding the log of the scale taken out. At each locus the true-genotype posterior
// goes to gtpost when the error model or likelihood input is used; otherwise gtpost is left as it
// was.
void iFill_baumwelch_back(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int K = model.K, P = t.P;
  const int64_t L = model.L;
  double* eb = t.eb.data();
  double* S = t.S.data();

  double* B = &t.beta[static_cast<size_t>(L - 1) * P];
  // K diagonal entries plus K (K - 1) off-diagonal ones counted twice make K² entries of 1/K²,
  // total 1; logcum log(K²) undoes it, so the true last row is all ones. Example K = 2: three
  // entries of 0.25 and logcum log 4.
  for (int p = 0; p < P; ++p) B[p] = 1.0 / (static_cast<double>(K) * K);
  t.logcum[L - 1] = std::log(static_cast<double>(K) * K);

  for (int64_t m = L - 1; m >= 0; --m) {
    B = &t.beta[static_cast<size_t>(m) * P];
    const double* e = &t.emis[static_cast<size_t>(m) * P];
    if (in.error_code > 0 && in.kind != 'l') {
      // Posteriors of the true genotype: its forward weight times the
      // backward value, over ordered pairs, times the chance of the
      // observation given it.
      const double* err = &t.phi_err[static_cast<size_t>(m) * 3 * (P + 1)];
      const double* row = &model.errmat[21 * m + 3 * kvErrorRow(in.codes[m])];
      // One walk over the pairs for the three sums, each in pair order.
      double X[3] = {0, 0, 0}, sum = 0;
      const double *e0 = err, *e1 = err + P + 1, *e2 = err + 2 * (P + 1);
      for (int k1 = 0, p = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2, ++p) {
          const double c = k1 == k2 ? 1.0 : 2.0;
          X[0] += c * e0[p] * B[p];
          X[1] += c * e1[p] * B[p];
          X[2] += c * e2[p] * B[p];
        }
      for (int g = 0; g < 3; ++g) sum += X[g] *= row[g];
      for (int g = 0; g < 3; ++g) t.gtpost[3 * m + g] = X[g] / sum;
    } else if (in.kind == 'l') {
      // Posteriors of the true genotype as the likelihood input weighs them:
      // each unordered pair once, times the locus's own likelihoods.
      const double* F = &t.phi[static_cast<size_t>(m) * (P + 1)];
      const double* theta = &model.theta[static_cast<size_t>(m) * K];
      double X[3] = {0, 0, 0};
      for (int k1 = 0, p = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2, ++p) {
          double w = F[p] * B[p];
          X[0] += dP_gim('0', theta[k1], theta[k2]) * w;
          X[1] += dP_gim('h', theta[k1], theta[k2]) * w;
          X[2] += dP_gim('2', theta[k1], theta[k2]) * w;
        }
      double sum = 0;
      for (int g = 0; g < 3; ++g) sum += X[g] *= in.likes[3 * m + g];
      for (int g = 0; g < 3; ++g) t.gtpost[3 * m + g] = X[g] / sum;
    }
    // Row 0 has no earlier row to fill.
    if (m == 0) break;
    // kvBackwardStep uses eb and S as scratch and returns row m - 1's running log scale.
    t.logcum[m - 1] = kvBackwardStep(model, in, m, e, B, t.logcum[m], &t.beta[static_cast<size_t>(m - 1) * P], eb, S);
  }
}

// Row m - 1 of the backward table from row m: v is emissions at m times B, and each pair sums
// where its two haplotypes go: both stay (stay2 times its own v), one stays at k while the other
// jumps (S[k], the alpha-weighted sum of v over pairs holding k), or both jump (R, the
// alpha-weighted ordered total). Bprev is divided by its ordered total Z, and log Z joins logcum.
double kvBackwardStep(const KvModel& model, const KvPassInput& in, int64_t m, const double* e, const double* B,
                      double logcum, double* Bprev, double* eb, double* S) {
  const int K = model.K, P = model.pairs();
  const int D = model.del_cluster;
  for (int p = 0; p < P; ++p) eb[p] = e[p] * B[p];
  const double rho = in.jump[m];
  const double* a = in.alpha + m * K;
  const bool deleted = model.deleted_interval(m);
  // On a deleted interval the pairs holding the deletion cluster are entered
  // only as the forward pass enters them; the rest is the usual transition.
  // The usual sums then leave those pairs out: they read a copy (in Bprev,
  // which the new row overwrites afterwards) with the pairs at 0.
  double V = 0, ebDD = 0;
  const double* v = eb;
  if (deleted) {
    // V: the haplotype in D staying while its partner jumps into a cluster below D, times rho.
    for (int x = 0; x < D; ++x) V += a[x] * eb[model.pair_index[x * K + D]];
    V *= rho;
    ebDD = eb[model.pair_index[D * K + D]];
    for (int p = 0; p < P; ++p) Bprev[p] = eb[p];
    for (int x = 0; x <= D; ++x) Bprev[model.pair_index[x * K + D]] = 0.0;
    v = Bprev;
  }
  // These sums must read v before the loop below overwrites Bprev, which holds v's copy on a
  // deleted interval.
  for (int k = 0; k < K; ++k) S[k] = 0;
  double R = 0;
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const double a1 = a[k1], ta1 = 2.0 * a1;
    S[k1] += a1 * v[p0];
    R += a1 * a1 * v[p0];
    const int n = K - 1 - k1;
    const double* __restrict vr = v + p0 + 1;
    const double* __restrict ar = a + k1 + 1;
    double* __restrict Sc = S + k1 + 1;
    double own = S[k1];
    for (int j = 0; j < n; ++j) {
      own += ar[j] * vr[j];
      R += ta1 * ar[j] * vr[j];
      Sc[j] += a1 * vr[j];
    }
    S[k1] = own;
  }
  const double stay1 = (1 - rho) * rho, stay2 = (1 - rho) * (1 - rho);
  // Scaled after the sums: S by one stay and one jump, R by two jumps.
  for (int k = 0; k < K; ++k) S[k] *= stay1;
  R *= rho * rho;
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const double S1 = S[k1];
    Bprev[p0] = stay2 * eb[p0] + S1 + S1 + R;
    const int n = K - 1 - k1;
    const double* er = eb + p0 + 1;
    const double* Sr = S + k1 + 1;
    double* Ur = Bprev + p0 + 1;
    for (int j = 0; j < n; ++j) Ur[j] = stay2 * er[j] + S1 + Sr[j] + R;
  }
  // Pairs holding D take the one-jump and two-jump terms from the sums without them, plus V, plus
  // their own stay term: (1 - rho) times eb for (k1, D); for (D, D), a second V and its eb
  // unchanged, as the forward pass keeps (D, D) only by staying.
  if (deleted) {
    for (int k1 = 0; k1 <= D; ++k1) {
      const int p = model.pair_index[k1 * K + D];
      Bprev[p] = S[k1] + S[D] + R + V + (k1 == D ? V + ebDD : (1 - rho) * eb[p]);
    }
  }
  // Ordered total, off-diagonal pairs twice, so each row ends with ordered total 1 like the last
  // one; Z is checked before the division.
  const double Z = orderedTotal(Bprev, K);
  if (!usable(Z)) kvPassFault("diploid backward", "individual", in.number, m - 1, Z);
  for (int p = 0; p < P; ++p) Bprev[p] /= Z;
  return std::log(Z) + logcum;
}

// Forward pass of one haplotype over K clusters: row m is the chance of its allele at m under
// cluster k times staying in k or jumping there (alpha times S, the previous row's total). Rows
// are only scaled up, by 100 while the total is under 0.1, with a cumulative exponent. Example: a
// total of 0.0004 is raised twice to 4 and the exponent rises by 4.
void vFill_bw_fwdhap(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int K = model.K;
  const int64_t L = model.L;
  double* row = t.hf.data();
  const double* theta = model.theta.data();
  double total = 0;
  for (int k = 0; k < K; ++k) {
    row[k] = in.alpha[k] * dBernchar(in.codes[0], theta[k]);
    total += row[k];
  }
  row[K] = total;
  int exponent = 0;
  for (int64_t m = 0; m < L; ++m) {
    if (m > 0) {
      const double* prev = row;
      row += K + 1;
      theta = &model.theta[static_cast<size_t>(m) * K];
      const double* a = in.alpha + m * K;
      const double rho = in.jump[m];
      double S = 0;
      for (int k = 0; k < K; ++k) S += prev[k];
      total = 0;
      for (int k = 0; k < K; ++k) {
        row[k] = dBernchar(in.codes[m], theta[k]) * ((1 - rho) * prev[k] + rho * a[k] * S);
        total += row[k];
      }
      row[K] = total;
    }
    if (!usable(row[K])) kvPassFault("haplotype forward", "haplotype", in.number, m, row[K]);
    while (row[K] < 0.1) {
      for (int k = 0; k <= K; ++k) row[k] *= 100.0;
      exponent += 2;
    }
    t.hf_exp[m] = exponent;
  }
}

// Backward pass of one haplotype: hb[L - 1] is all ones, and each earlier row sums over the next
// locus's allele chance times its backward value, staying with 1 - rho or jumping with rho by that
// locus's alpha. Rows scale up by 100 while their sum is under 0.1, exponents carried from m + 1.
void vFill_bw_backhap(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int K = model.K;
  const int64_t L = model.L;
  double* row = &t.hb[static_cast<size_t>(L - 1) * K];
  for (int k = 0; k < K; ++k) row[k] = 1.0;
  t.hb_exp[L - 1] = 0;
  for (int64_t m = L - 2; m >= 0; --m) {
    const double* next = row;
    row -= K;
    const double rho = in.jump[m + 1];
    const double* a = in.alpha + (m + 1) * K;
    const double* theta = &model.theta[static_cast<size_t>(m + 1) * K];
    double S = 0;
    for (int k = 0; k < K; ++k) S += a[k] * dBernchar(in.codes[m + 1], theta[k]) * next[k];
    S *= rho;
    double sum = 0;
    for (int k = 0; k < K; ++k) {
      row[k] = dBernchar(in.codes[m + 1], theta[k]) * next[k] * (1 - rho) + S;
      sum += row[k];
    }
    if (!usable(sum)) kvPassFault("haplotype backward", "haplotype", in.number, m, sum);
    int exponent = t.hb_exp[m + 1];
    while (sum < 0.1) {
      for (int k = 0; k < K; ++k) row[k] *= 100.0;
      sum *= 100.0;
      exponent += 2;
    }
    t.hb_exp[m] = exponent;
  }
}

// Log of the ordered total at the last locus, less the exponent in natural logs. Example: total
// 2.5 with exponent 30 gives 0.916 - 69.078, about -68.16.
double kvDiploidLogLike(const KvTables& t) {
  return std::log(t.phi[static_cast<size_t>(t.L - 1) * (t.P + 1) + t.P]) - t.phi_exp[t.L - 1] * kLn10;
}

double kvHaplotypeLogLike(const KvTables& t) {
  return std::log(t.hf[static_cast<size_t>(t.L - 1) * (t.K + 1) + t.K]) - t.hf_exp[t.L - 1] * kLn10;
}

// Pass input of diploid i: its codes and kind, its 3 L likelihoods for likelihood input, and the
// alpha and jumps of its label's group (group 0 without labels); number is 1-based for messages.
// error_code is not set here, so callers set it.
KvPassInput kvDiploidInput(const KvModel& model, const KvData& data, int64_t i) {
  KvPassInput in;
  in.codes = data.codes[i].data();
  in.kind = data.kind[i];
  if (in.kind == 'l') in.likes = &data.likes[static_cast<size_t>(3) * data.L * i];
  int g = data.labels.empty() ? 0 : data.labels[i];
  in.alpha = model.alpha_of(g);
  in.jump = model.jump_of(g);
  in.number = i + 1;
  return in;
}

KvPassInput kvHaplotypeInput(const KvModel& model, const KvData& data, int64_t h) {
  KvPassInput in;
  in.codes = data.haps[h].data();
  // Haplotype h's label comes after the N diploids' labels.
  int g = data.labels.empty() ? 0 : data.labels[data.N + h];
  in.alpha = model.alpha_of(g);
  in.jump = model.jump_of(g);
  in.number = h + 1;
  return in;
}

// Log-likelihood of all the data: one diploid forward pass per diploid with error_code and one
// haplotype forward pass per haplotype, each reusing tables, which must be sized to the model's L
// and K.
double dlPG(const KvModel& model, const KvData& data, KvTables& tables, int error_code) {
  double ll = 0;
  for (int64_t i = 0; i < data.N; ++i) {
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = error_code;
    vFill_bw_fwd(model, in, tables);
    ll += kvDiploidLogLike(tables);
  }
  for (int64_t h = 0; h < data.M; ++h) {
    vFill_bw_fwdhap(model, kvHaplotypeInput(model, data, h), tables);
    ll += kvHaplotypeLogLike(tables);
  }
  return ll;
}

// Keeps the forward rows and exponents and the backward rows and scales of the last pass: the four
// tables calc_like_giv_bw reads.
KvStoredPass kvStorePass(const KvTables& t) { return KvStoredPass{t.phi, t.phi_exp, t.beta, t.logcum}; }

// Sum over stored passes of the log-likelihood read at locus m: forward (data up to m) times
// backward (data after m) over ordered pairs, with the backward log scale added back and the
// forward exponent taken out.
double calc_like_giv_bw(const std::vector<KvStoredPass>& stored, int K, int64_t m) {
  const int P = K * (K + 1) / 2;
  double ll = 0;
  for (const KvStoredPass& s : stored) {
    const double* F = &s.phi[static_cast<size_t>(m) * (P + 1)];
    const double* B = &s.beta[static_cast<size_t>(m) * P];
    double sum = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) sum += (k1 == k2 ? 1.0 : 2.0) * F[p] * B[p];
    ll += std::log(sum) + s.logcum[m] - s.phi_exp[m] * kLn10;
  }
  return ll;
}

// Pair posteriors at locus m of the last pass in t: P entries summing to 1, off-diagonal pairs
// doubled.
void kvPairPosteriors(const KvTables& t, int K, int64_t m, double* w) {
  const int P = K * (K + 1) / 2;
  vFill_Ppair_givx(&t.phi[static_cast<size_t>(m) * (P + 1)], K, w, &t.beta[static_cast<size_t>(m) * P]);
}

// Draws one haplotype of L alleles for the group: a cluster from alpha at locus 0, then at each
// later locus a jump with chance jump_of(group)[m] that draws a new cluster from that locus's
// alpha. The allele is '1' when the cluster's theta beats a uniform draw, so a negative theta
// always gives '0'. Returns the last allele.
char vSim1hap(KvRandom& rng, std::string& hap, const KvModel& model, int group) {
  const int K = model.K;
  const double* alpha = model.alpha_of(group);
  const double* r = model.jump_of(group);
  hap.assign(model.L, '0');
  // A cluster drawn from the weights of locus m, in single precision as the
  // categorical draws always were.
  // A rounding shortfall takes the last cluster with weight (never a
  // weightless one such as the deletion cluster).
  auto drawCluster = [&](int64_t m) {
    // Example: u = 0.55 with weights 0.2, 0.3, 0.5 gives cumulative sums 0.2, 0.5, 1.0 and takes
    // cluster 2.
    const float u = static_cast<float>(rng.drand48());
    double cumulative = 0;
    int last = K - 1;
    for (int k = 0; k < K; ++k) {
      if (alpha[m * K + k] > 0) last = k;
      cumulative += alpha[m * K + k];
      if (cumulative >= u) return k;
    }
    return last;
  };
  int z = 0;
  for (int64_t m = 0; m < model.L; ++m) {
    // Locus 0 takes no jump draw, so it uses two draws (cluster, allele); each later locus uses
    // two or three: the jump, the cluster only when it jumps and is not held, then the allele.
    const bool jumps = m == 0 || static_cast<float>(r[m]) > static_cast<float>(rng.drand48());
    // On the deleted interval a haplotype in the deletion cluster stays there.
    if (jumps && !(z == model.del_cluster && model.deleted_interval(m))) z = drawCluster(m);
    const float t = static_cast<float>(model.theta[m * K + z]);
    hap[m] = t > static_cast<float>(rng.drand48()) ? '1' : '0';
  }
  return hap[model.L - 1];
}
