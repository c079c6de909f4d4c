#include "kv_model.h"

#include <cmath>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_random.h"

namespace {

constexpr double kLn10 = 2.302585092994045684;

// A pass whose probability total is 0, negative or not finite can be neither
// rescaled nor continued (the rescaling loops would never end and a NaN would
// reach every output), so the run stops there.
[[noreturn]] void passFault(const char* pass, const char* who, int64_t number, int64_t m, double total) {
  kvStop(1, false, "%s pass, %s %ld, locus %ld: the probability total is %g, not positive and finite\n", pass, who,
         static_cast<long>(number), static_cast<long>(m + 1), total);
}

inline bool usable(double total) { return total > 0 && std::isfinite(total); }

}  // namespace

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

void kvModelInit(KvModel& model, int64_t L, int K, int G, const std::vector<double>& pos) {
  model.L = L;
  model.K = K;
  model.G = G;
  model.theta.assign(static_cast<size_t>(L) * K, 0.5);
  model.alpha.assign(static_cast<size_t>(G + 1) * L * K, 1.0 / K);
  model.jump.assign(static_cast<size_t>(G + 1) * L, 1.0);
  model.rate.assign(static_cast<size_t>(G + 1) * L, 0.0);
  model.pos = pos;
  vFill_pairindex(model.pair_index, K);
}

void kvTablesInit(KvTables& t, int64_t L, int K) {
  t.L = L;
  t.K = K;
  t.P = K * (K + 1) / 2;
  t.phi.assign(static_cast<size_t>(L) * (t.P + 1), 0.0);
  t.phi_exp.assign(L, 0);
  t.beta.assign(static_cast<size_t>(L) * t.P, 0.0);
  t.logcum.assign(L, 0.0);
  t.gtpost.assign(static_cast<size_t>(L) * 3, 0.0);
  t.phi_err.assign(static_cast<size_t>(L) * 3 * (t.P + 1), 0.0);
  t.hf.assign(static_cast<size_t>(L) * (K + 1), 0.0);
  t.hf_exp.assign(L, 0);
  t.hb.assign(static_cast<size_t>(L) * K, 0.0);
  t.hb_exp.assign(L, 0);
  t.W.assign(K, 0.0);
  t.S.assign(K, 0.0);
  t.eb.assign(t.P, 0.0);
  t.emis.assign(static_cast<size_t>(L) * t.P, 0.0);
}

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

double dP_obslike(const double* like, double t1, double t2) {
  if (t1 < 0 || t2 < 0)
    return dP_gim('0', t1, t2) * like[0] + dP_gim('h', t1, t2) * like[1] + dP_gim('2', t1, t2) * like[2];
  return (1.0 - t1) * (1.0 - t2) * like[0] + (t1 * (1.0 - t2) + (1.0 - t1) * t2) * like[1] + t1 * t2 * like[2];
}

int kvErrorRow(char code) {
  switch (code) {
    case '0': return 0;
    case 'h': return 1;
    case '2': return 2;
    case '?': return 3;
    case '8': return 4;
    case '7': return 5;
    default: kvStop(1, false, "unrecognized char iCountmissing_gt\n");
  }
}

void kvPairEmissions(const KvModel& model, const KvPassInput& in, int64_t m, double* out) {
  const int K = model.K;
  const double* theta = &model.theta[static_cast<size_t>(m) * K];
  int p = 0;
  if (in.kind == 'l') {
    const double* like = in.likes + 3 * m;
    for (int k1 = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2) out[p++] = dP_obslike(like, theta[k1], theta[k2]);
    return;
  }
  const char code = in.codes[m];
  if (in.error_code > 0) {
    const double* row = &model.errmat[21 * m + 3 * kvErrorRow(code)];
    if (model.del_cluster < 0) {
      // dP_gim's formulas for two clusters that carry alleles.
      for (int k1 = 0; k1 < K; ++k1) {
        const double t1 = theta[k1];
        for (int k2 = k1; k2 < K; ++k2) {
          const double t2 = theta[k2];
          out[p++] = row[0] * ((1.0 - t1) * (1.0 - t2)) + row[1] * (t1 * (1.0 - t2) + (1.0 - t1) * t2) +
                     row[2] * (t1 * t2);
        }
      }
      return;
    }
    for (int k1 = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2)
        out[p++] = row[0] * dP_gim('0', theta[k1], theta[k2]) + row[1] * dP_gim('h', theta[k1], theta[k2]) +
                   row[2] * dP_gim('2', theta[k1], theta[k2]);
    return;
  }
  if (model.del_cluster >= 0) {
    for (int k1 = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2) out[p++] = dP_gim(code, theta[k1], theta[k2]);
    return;
  }
  // The same formulas as dP_gim, one loop per code.
  switch (code) {
    case '0':
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = (1.0 - theta[k1]) * (1.0 - theta[k2]);
      break;
    case '2':
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = theta[k1] * theta[k2];
      break;
    case 'h':
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = theta[k1] * (1.0 - theta[k2]) + (1.0 - theta[k1]) * theta[k2];
      break;
    case '7':
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = (theta[k1] + theta[k2]) / 2.0;
      break;
    case '8':
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = ((1.0 - theta[k1]) + (1.0 - theta[k2])) / 2.0;
      break;
    default:
      for (int k1 = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2) out[p++] = 1.0;
      break;
  }
}

void kvForwardRowSums(const double* row, int K, double* W) {
  for (int k = 0; k < K; ++k) W[k] = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1) {
    W[k1] += row[p++];
    for (int k2 = k1 + 1; k2 < K; ++k2, ++p) {
      W[k1] += row[p];
      W[k2] += row[p];
    }
  }
}

namespace {

// Keeps a forward row's total within [1e-4, 1e4] in steps of 1000. With the
// error model the true-genotype weights of the row (err, 3 arrays of P + 1)
// follow each step up while any of their totals is below 0.01.
inline void rescaleForward(double* row, int P, int& exponent, double* err) {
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

inline void trueGenotypeTotals(double* err, int P) {
  for (int g = 0; g < 3; ++g) {
    double* a = err + g * (P + 1);
    a[P] = 0;
    for (int p = 0; p < P; ++p) a[P] += a[p];
  }
}

}  // namespace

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
  if (!usable(total)) passFault("diploid forward", "individual", in.number, 0, total);
  int exponent = 0;
  rescaleForward(row, P, exponent, nullptr);
  return exponent;
}

int kvForwardAdvance(const KvModel& model, const KvPassInput& in, int64_t m, const double* prev, int prev_exp,
                     const double* e, double* row, double* err, double* W) {
  const int K = model.K, P = model.pairs();
  const int D = model.del_cluster;
  kvForwardRowSums(prev, K, W);
  const double T = prev[P];
  const double rho = in.jump[m];
  const double* a = in.alpha + m * K;
  const double stay2 = (1 - rho) * (1 - rho), stay1 = (1 - rho) * rho, jump2 = rho * rho;
  const bool deleted = model.deleted_interval(m);
  const double* theta = &model.theta[static_cast<size_t>(m) * K];
  double total = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1) {
    const double a1 = a[k1], W1 = W[k1];
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      double bracket;
      if (deleted && k2 == D) {
        // A haplotype in the deletion cluster stays there on the interval.
        bracket = k1 == D ? prev[p] : (1 - rho) * prev[p] + rho * a1 * W[D];
      } else {
        bracket = stay2 * prev[p] + stay1 * (a[k2] * W1 + a1 * W[k2]) + jump2 * a1 * a[k2] * T;
      }
      row[p] = e[p] * bracket;
      total += (k1 == k2 ? 1.0 : 2.0) * row[p];
      if (err) trueGenotypeWeights(err, P, p, bracket, theta[k1], theta[k2]);
    }
  }
  row[P] = total;
  if (err) trueGenotypeTotals(err, P);
  if (!usable(total)) passFault("diploid forward", "individual", in.number, m, total);
  int exponent = prev_exp;
  rescaleForward(row, P, exponent, err);
  return exponent;
}

void vFill_bw_fwd(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int P = t.P;
  const int64_t L = model.L;
  double* e = t.emis.data();
  const bool with_errors = in.error_code > 0 && in.kind != 'l';
  double* err = with_errors ? t.phi_err.data() : nullptr;
  double* row = t.phi.data();
  kvPairEmissions(model, in, 0, e);
  t.phi_exp[0] = kvForwardFirst(model, in, e, row, err);
  for (int64_t m = 1; m < L; ++m) {
    e += P;
    kvPairEmissions(model, in, m, e);
    if (err) err += 3 * (P + 1);
    t.phi_exp[m] = kvForwardAdvance(model, in, m, row, t.phi_exp[m - 1], e, row + P + 1, err, t.W.data());
    row += P + 1;
  }
}

void iFill_baumwelch_back(const KvModel& model, const KvPassInput& in, KvTables& t) {
  const int K = model.K, P = t.P;
  const int64_t L = model.L;
  double* eb = t.eb.data();
  double* S = t.S.data();

  double* B = &t.beta[static_cast<size_t>(L - 1) * P];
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
    if (m == 0) break;
    t.logcum[m - 1] = kvBackwardStep(model, in, m, e, B, t.logcum[m], &t.beta[static_cast<size_t>(m - 1) * P], eb, S);
  }
}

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
  double V = 0, ebDD = 0;
  if (deleted) {
    for (int x = 0; x < D; ++x) V += a[x] * eb[model.pair_index[x * K + D]];
    V *= rho;
    ebDD = eb[model.pair_index[D * K + D]];
  }
  for (int k = 0; k < K; ++k) S[k] = 0;
  double R = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      double v = (deleted && k2 == D) ? 0.0 : eb[p];
      if (k1 == k2) {
        S[k1] += a[k1] * v;
        R += a[k1] * a[k1] * v;
      } else {
        S[k1] += a[k2] * v;
        S[k2] += a[k1] * v;
        R += 2.0 * a[k1] * a[k2] * v;
      }
    }
  const double stay1 = (1 - rho) * rho, stay2 = (1 - rho) * (1 - rho);
  for (int k = 0; k < K; ++k) S[k] *= stay1;
  R *= rho * rho;
  double Z = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      double U;
      if (deleted && k2 == D) {
        U = S[k1] + S[k2] + R + V + (k1 == D ? V + ebDD : (1 - rho) * eb[p]);
      } else {
        U = stay2 * eb[p] + S[k1] + S[k2] + R;
      }
      Bprev[p] = U;
      Z += (k1 == k2 ? 1.0 : 2.0) * U;
    }
  if (!usable(Z)) passFault("diploid backward", "individual", in.number, m - 1, Z);
  for (int p = 0; p < P; ++p) Bprev[p] /= Z;
  return std::log(Z) + logcum;
}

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
    if (!usable(row[K])) passFault("haplotype forward", "haplotype", in.number, m, row[K]);
    while (row[K] < 0.1) {
      for (int k = 0; k <= K; ++k) row[k] *= 100.0;
      exponent += 2;
    }
    t.hf_exp[m] = exponent;
  }
}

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
    if (!usable(sum)) passFault("haplotype backward", "haplotype", in.number, m, sum);
    int exponent = t.hb_exp[m + 1];
    while (sum < 0.1) {
      for (int k = 0; k < K; ++k) row[k] *= 100.0;
      sum *= 100.0;
      exponent += 2;
    }
    t.hb_exp[m] = exponent;
  }
}

double kvDiploidLogLike(const KvTables& t) {
  return std::log(t.phi[static_cast<size_t>(t.L - 1) * (t.P + 1) + t.P]) - t.phi_exp[t.L - 1] * kLn10;
}

double kvHaplotypeLogLike(const KvTables& t) {
  return std::log(t.hf[static_cast<size_t>(t.L - 1) * (t.K + 1) + t.K]) - t.hf_exp[t.L - 1] * kLn10;
}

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
  int g = data.labels.empty() ? 0 : data.labels[data.N + h];
  in.alpha = model.alpha_of(g);
  in.jump = model.jump_of(g);
  in.number = h + 1;
  return in;
}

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

KvStoredPass kvStorePass(const KvTables& t) { return KvStoredPass{t.phi, t.phi_exp, t.beta, t.logcum}; }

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

void kvPairPosteriors(const KvTables& t, int K, int64_t m, double* w) {
  const int P = K * (K + 1) / 2;
  const double* F = &t.phi[static_cast<size_t>(m) * (P + 1)];
  const double* B = &t.beta[static_cast<size_t>(m) * P];
  double sum = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) sum += w[p] = (k1 < k2 ? 2.0 : 1.0) * F[p] * B[p];
  for (int p = 0; p < P; ++p) w[p] /= sum;
}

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
    if (m == 0 || static_cast<float>(r[m]) > static_cast<float>(rng.drand48())) z = drawCluster(m);
    const float t = static_cast<float>(model.theta[m * K + z]);
    hap[m] = t > static_cast<float>(rng.drand48()) ? '1' : '0';
  }
  return hap[model.L - 1];
}
