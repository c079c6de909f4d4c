/*
 * Reports the expected genotype errors and runs a per-site likelihood-ratio scan. kvExpectedErrors
 * runs forward-backward for each diploid and keeps the posterior mass off each observed genotype.
 * kvAddErrorStart adds one start's results into the report, and kvWriteErrorSummary averages them
 * over T starts and writes the table. calc_gterr_lr first stores backward checkpoints every two
 * loci. It then rebuilds each block's backward rows, carries one forward row per individual across
 * the loci, and re-fits theta at each interior site for comparison with the full log-likelihood.
 * Blocks must run in ascending order because the forward rows carry over between them.
 */
#include "kv_escan.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_settings.h"

void kvErrorReportInit(KvErrorReport& r, int64_t L, int lr_starts) {
  r.total.assign(L, 0.0);
  r.exchange.assign(L, 0.0);
  r.lr_starts = lr_starts;
  // The lr table has lr_starts start columns plus one summed column per locus; with no starts it
  // stays empty, and that turns the scan off.
  r.lr.assign(lr_starts > 0 ? static_cast<size_t>(L) * (lr_starts + 1) : 0, 0.0);
}

void kvErrorProbsInit(KvErrorReport& r, const std::string& name, double threshold, int T) {
  r.probs_name = name;
  r.threshold = threshold;
  r.T = T;
  // The file is truncated and given its header here; every later write appends.
  KvOutFile out(name, "w");
  out.printf("ind\tsnp\tobs.geno\tprob.obs\tpredicted.geno\tprob.predicted\n");
  out.close();
}

namespace {

// The line of one typed genotype whose posterior X (true 0, "h", 2) doubts
// its observed genotype o: the predicted genotype is the most probable other
// one, the lower on ties.
void doubtLine(KvOutFile& out, const KvErrorReport& r, const KvData& data, int64_t i, int64_t m, int o,
               const double* X) {
  // e is the posterior mass of the two genotypes not observed. best starts below any probability,
  // so a genotype is always chosen, and the strict > keeps the lower one on ties.
  double e = 0, best = -0.5;
  int predicted = 0;
  for (int g = 0; g < 3; ++g) {
    if (g == o) continue;
    e += X[g];
    if (X[g] > best) {
      best = X[g];
      predicted = g;
    }
  }
  // For X = (0.1, 0.3, 0.6) with o = 2: e = 0.4 and the prediction is 1. The line is written only
  // if the threshold is below 0.4.
  if (!(X[o] < X[predicted] || e > r.threshold)) return;
  char observed_letters[3] = {0, 0, 0}, predicted_letters[3] = {0, 0, 0};
  gtcode2str(o, &data.letters[2 * m], observed_letters);
  gtcode2str(predicted, &data.letters[2 * m], predicted_letters);
  out.printf("%ld\t%ld\t%s\t%.3f\t%s\t%.3f\n", static_cast<long>(i + 1), static_cast<long>(m + 1), observed_letters,
             X[o], predicted_letters, X[predicted]);
}

}  // namespace

void kvWriteAveragedErrorProbs(const KvErrorReport& r, const KvData& data) {
  // With T = 1 the lines were already written by kvExpectedErrors during the start.
  if (r.probs_name.empty() || r.T <= 1) return;
  KvOutFile out(r.probs_name, "a");
  for (int64_t i = 0; i < data.N; ++i)
    for (int64_t m = 0; m < data.L; ++m) {
      const char c = data.codes[i][m];
      if (c != '0' && c != 'h' && c != '2') continue;
      const size_t at = static_cast<size_t>(i) * data.L + m;
      // The p0 and ph sums are averaged over T; the third posterior is whatever they leave.
      const float p0 = r.p0[at] / r.T, ph = r.ph[at] / r.T;
      const double X[3] = {p0, ph, 1.0f - p0 - ph};
      doubtLine(out, r, data, i, m, kvErrorRow(c), X);
    }
  out.close();
}

void kvExpectedErrors(const KvModel& model, const KvData& data, KvTables& tables, const KvErrorReport& r,
                      KvErrorStart& st, int code, const std::string& probs_name, const std::string& lderr_name,
                      int start) {
  const int64_t L = data.L;
  st.errors.assign(static_cast<size_t>(data.N) * L, 0.0);
  st.start_sum.assign(L, 0.0);
  if (!r.p0.empty()) {
    st.p0.assign(static_cast<size_t>(data.N) * L, 0.0f);
    st.ph.assign(static_cast<size_t>(data.N) * L, 0.0f);
  }
  std::unique_ptr<KvOutFile> probs;
  if (!r.probs_name.empty() && r.T == 1) probs = std::make_unique<KvOutFile>(probs_name, "a");
  for (int64_t i = 0; i < data.N; ++i) {
    // Individuals of kind 'l' get no pass, so their errors stay 0.
    if (data.kind[i] == 'l') continue;
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = code;
    Run_fwd_back(model, in, tables);
    for (int64_t m = 0; m < L; ++m) {
      const char c = in.codes[m];
      // Codes 7, 8 and ? carry no error term here.
      if (c == '7' || c == '8' || c == '?') continue;
      if (c != '0' && c != 'h' && c != '2') kvStop(1, "unrecognized char iCountmissing_gt\n");
      const int o = kvErrorRow(c);
      double e = 0;
      for (int g = 0; g < 3; ++g)
        if (g != o) e += tables.gtpost[3 * m + g];
      const size_t at = static_cast<size_t>(i) * L + m;
      st.errors[at] = e;
      st.start_sum[m] += e;
      if (probs) doubtLine(*probs, r, data, i, m, o, &tables.gtpost[3 * m]);
      if (!st.p0.empty()) {
        st.p0[at] = static_cast<float>(tables.gtpost[3 * m]);
        st.ph[at] = static_cast<float>(tables.gtpost[3 * m + 1]);
      }
    }
  }
  if (probs) probs->close();
  if (!lderr_name.empty()) {
    // Start 0 truncates the file and later starts append, L lines each.
    KvOutFile out(lderr_name, start == 0 ? "w" : "a");
    for (int64_t m = 0; m < L; ++m) out.printf("%.4lf\n", st.start_sum[m]);
    out.close();
  }
}

// Keeps e[2] (observed 0 for true 2) per locus, then sets the homozygote entries of rows 0 and 2
// to the identity. Row 1 is untouched.
void kvExchangeReset(KvModel& model, KvErrorStart& st) {
  st.exchange.assign(model.L, 0.0);
  for (int64_t m = 0; m < model.L; ++m) {
    double* e = &model.errmat[21 * m];
    st.exchange[m] = e[2];
    e[0] = e[8] = 1.0;
    e[2] = e[6] = 0.0;
  }
}

void kvAddErrorStart(KvErrorReport& r, const KvErrorStart& st, int s) {
  const int64_t L = static_cast<int64_t>(r.total.size());
  // Diploid by diploid, as a single pass adds them; an untyped entry adds 0.
  for (size_t at = 0; at < st.errors.size(); ++at) r.total[at % L] += st.errors[at];
  for (size_t at = 0; at < st.p0.size(); ++at) {
    r.p0[at] += st.p0[at];
    r.ph[at] += st.ph[at];
  }
  for (size_t m = 0; m < st.exchange.size(); ++m) r.exchange[m] += st.exchange[m];
  if (st.lr.empty()) return;
  const int columns = r.lr_starts + 1;
  for (int64_t m = 0; m < L; ++m) {
    double* row = &r.lr[static_cast<size_t>(m) * columns];
    // The summed column is cleared when start 0 arrives. An unscanned start stores its 99 but adds
    // nothing to the sum.
    if (s == 0) row[r.lr_starts] = 0.0;
    row[s] = st.lr[m];
    if (st.scanned) row[r.lr_starts] += row[s];
  }
}

namespace {

// The integer scale exponents count powers of ten; multiplying by ln 10 turns them into natural
// logs.
constexpr double kLn10 = 2.302585092994045684;

// Locus of checkpoint b: the last locus of block b.
int64_t checkpointLocus(const KvScanContext& c, int64_t b) { return std::min(2 * b + 2, c.L - 1); }

// Each row holds P pair values and, in slot P, the row's log scale.
double* rowOf(double* v, size_t j, int64_t slot, int64_t slots, int P) { return &v[(j * slots + slot) * (P + 1)]; }

KvPassInput scanInput(const KvScanContext& c, size_t j, int code) {
  KvPassInput in = kvDiploidInput(*c.model, *c.data, c.individuals[j]);
  in.error_code = code;
  return in;
}

}  // namespace

void kvScanInit(KvScanContext& c, KvModel& model, const KvData& data, int run_code, int itermax, double theta_eps) {
  c.model = &model;
  c.data = &data;
  c.run_code = run_code;
  c.itermax = itermax;
  c.theta_eps = theta_eps;
  c.L = model.L;
  c.K = model.K;
  c.P = model.pairs();
  // For L = 6 there are 3 blocks, with checkpoints at loci 2, 4 and 5. For odd L the last two
  // blocks share a checkpoint.
  c.blocks = (c.L + 1) / 2;
  c.block = -1;
  c.individuals.clear();
  for (int64_t i = 0; i < data.N; ++i)
    if (data.kind[i] != 'l') c.individuals.push_back(i);
  const size_t n = c.individuals.size(), row = static_cast<size_t>(c.P) + 1;
  // what names the allocation that a bad_alloc reports.
  const char* what = "norm_fwd";
  try {
    what = "Backminor in calc gterr lr";
    // Every checkpoint is written before it is read: no zeroing of the
    // largest table of the scan.
    c.checkpoints.reset(new double[n * c.blocks * row]);
    c.rows.assign(n * 3 * row, 0.0);
    what = "Fwd in calc gterr lr";
    c.fwd.assign(n * row, 0.0);
    c.fwd_exp.assign(n, 0);
    what = "MxThPars";
    c.num.assign(c.K, 0.0);
    c.den.assign(c.K, 0.0);
    c.post.assign(c.P, 0.0);
    c.row.assign(row, 0.0);
    c.bracket.assign(n * row, 0.0);
    c.bracket_exp.assign(n, 0);
    c.ones.assign(c.P, 1.0);
    c.e.assign(c.P, 0.0);
    c.eb.assign(c.P, 0.0);
    c.S.assign(c.K, 0.0);
    c.W.assign(c.K, 0.0);
  } catch (const std::bad_alloc&) {
    kvStop(1, "malloc err: %s\n", what);
  }
}

void kvScanCheckpoints(KvScanContext& c) {
  const int P = c.P;
  std::vector<double> B(P), Bprev(P);
  for (size_t j = 0; j < c.individuals.size(); ++j) {
    const KvPassInput in = scanInput(c, j, c.run_code);
    // Entries of 1/K² with log scale log K² stand for a row of ones at the last locus.
    for (int p = 0; p < P; ++p) B[p] = 1.0 / (static_cast<double>(c.K) * c.K);
    double logcum = std::log(static_cast<double>(c.K) * c.K);
    int64_t b = c.blocks - 1;
    for (int64_t m = c.L - 1;; --m) {
      // This is a loop because two checkpoints can share a locus when L is odd.
      while (b >= 0 && checkpointLocus(c, b) == m) {
        double* cp = rowOf(c.checkpoints.get(), j, b, c.blocks, P);
        std::copy(B.begin(), B.end(), cp);
        cp[P] = logcum;
        --b;
      }
      // The walk stops once block 0's checkpoint is stored, without stepping down to locus 0.
      if (b < 0 || m == 0) break;
      kvPairEmissions(*c.model, in, m, c.e.data());
      logcum = kvBackwardStep(*c.model, in, m, c.e.data(), B.data(), logcum, Bprev.data(), c.eb.data(), c.S.data());
      std::swap(B, Bprev);
    }
  }
}

void kvScanBlock(KvScanContext& c, int64_t b) {
  const int P = c.P;
  const int64_t first = 2 * b, last = checkpointLocus(c, b);
  c.block = b;
  for (size_t j = 0; j < c.individuals.size(); ++j) {
    const KvPassInput in = scanInput(c, j, c.run_code);
    const double* cp = rowOf(c.checkpoints.get(), j, b, c.blocks, P);
    // The checkpoint goes into the slot of the block's last locus. Stepping down fills slots down
    // to 0, which is the block's first locus.
    std::copy(cp, cp + P + 1, rowOf(c.rows.data(), j, last - first, 3, P));
    for (int64_t m = last; m > first; --m) {
      const double* B = rowOf(c.rows.data(), j, m - first, 3, P);
      double* Bprev = rowOf(c.rows.data(), j, m - 1 - first, 3, P);
      kvPairEmissions(*c.model, in, m, c.e.data());
      Bprev[P] = kvBackwardStep(*c.model, in, m, c.e.data(), B, B[P], Bprev, c.eb.data(), c.S.data());
    }
    if (b == 0) {
      kvPairEmissions(*c.model, in, 0, c.e.data());
      // Only block 0 starts the forward row, at locus 0; later blocks find it carried forward to
      // the site before.
      c.fwd_exp[j] = kvForwardFirst(*c.model, in, c.e.data(), &c.fwd[j * (P + 1)], nullptr);
    }
  }
}

const double* kvScanBackwardRow(const KvScanContext& c, size_t j, int64_t m) {
  // This is valid only for loci of the block that kvScanBlock last built.
  return &c.rows[(j * 3 + (m - 2 * c.block)) * (c.P + 1)];
}

// Re-fits the theta of site m for itermax iterations with the site code and returns the
// log-likelihood from the last iteration's E-step. That E-step comes before that iteration's theta
// update.
double fwd_reest_theta(KvScanContext& c, int64_t m, int site_code) {
  KvModel& model = *c.model;
  const int K = c.K, P = c.P;
  double* theta = &model.theta[static_cast<size_t>(m) * K];
  double ll = 0;
  // The step into the site does not depend on the site's theta or code:
  // one forward step with unit emissions gives it once for every iteration.
  for (size_t j = 0; j < c.individuals.size(); ++j)
    c.bracket_exp[j] = kvForwardAdvance(model, scanInput(c, j, site_code), m, &c.fwd[j * (P + 1)], c.fwd_exp[j],
                                        c.ones.data(), &c.bracket[j * (P + 1)], nullptr, c.W.data());
  for (int it = 0; it < c.itermax; ++it) {
    std::fill(c.num.begin(), c.num.end(), 0.0);
    std::fill(c.den.begin(), c.den.end(), 0.0);
    ll = 0;
    for (size_t j = 0; j < c.individuals.size(); ++j) {
      const KvPassInput in = scanInput(c, j, site_code);
      kvPairEmissions(model, in, m, c.e.data());
      const double* step = &c.bracket[j * (P + 1)];
      // The emission times the bracket gives the forward row at m under the current theta.
      for (int p = 0; p < P; ++p) c.row[p] = c.e[p] * step[p];
      const double* B = kvScanBackwardRow(c, j, m);
      // Per individual: the log of the summed forward × backward, plus the backward scale, minus
      // the forward scale.
      ll += std::log(kvPairPosteriorSum(c.row.data(), B, K, c.post.data())) + B[P] - c.bracket_exp[j] * kLn10;
      double X[3] = {0, 0, 0};
      if (site_code > 0) {
        // The true genotype's posterior under the site's matrix.
        const double* e = &model.errmat[21 * m + 3 * kvErrorRow(in.codes[m])];
        for (int k1 = 0, p = 0; k1 < K; ++k1)
          for (int k2 = k1; k2 < K; ++k2, ++p) {
            // Pairs are unordered, so a pair of two clusters counts twice.
            const double w = (k1 == k2 ? 1.0 : 2.0) * step[p] * B[p];
            for (int g = 0; g < 3; ++g) X[g] += w * dP_gim("0h2"[g], theta[k1], theta[k2]);
          }
        double sum = 0;
        // Multiplying by the matrix row of the observed code weighs each true genotype by the
        // probability of that observation.
        for (int g = 0; g < 3; ++g) sum += X[g] *= e[g];
        for (double& x : X) x /= sum;
      }
      fillTheta(in.codes[m], theta, c.num.data(), c.den.data(), site_code, K, X, c.post.data());
    }
    for (int k = 0; k < K; ++k) {
      // The deletion cluster, marked by a negative theta, keeps its value.
      if (theta[k] < 0) continue;  // the deletion cluster carries no allele
      double t = c.den[k] > 0 ? c.num[k] / c.den[k] : 0.0;
      theta[k] = std::clamp(t, c.theta_eps, 1 - c.theta_eps);
    }
  }
  return ll;
}

void calc_gterr_lr(KvModel& model, const KvData& data, int run_code, int itermax, double theta_eps,
                   std::vector<double>& site, double& full) {
  const int64_t L = model.L;
  const int K = model.K, P = model.pairs();
  site.assign(L, 0.0);
  KvScanContext c;
  kvScanInit(c, model, data, run_code, itermax, theta_eps);
  kvScanCheckpoints(c);
  full = 0;
  std::vector<double> theta_saved(K), matrix_saved(21);
  for (int64_t b = 0; b < c.blocks; ++b) {
    kvScanBlock(c, b);
    // The full log-likelihood is taken once, at locus 0, from the start of the forward row and
    // block 0's backward row.
    if (b == 0)
      for (size_t j = 0; j < c.individuals.size(); ++j) {
        const double* B = kvScanBackwardRow(c, j, 0);
        full += std::log(kvPairPosteriorSum(&c.fwd[j * (P + 1)], B, K, c.post.data())) + B[P] -
                c.fwd_exp[j] * kLn10;
      }
    const int64_t end = checkpointLocus(c, b);
    // Only interior loci are scanned, each block its first two. For L = 6: block 0 scans locus 1,
    // block 1 loci 2 and 3, block 2 locus 4.
    for (int64_t m = std::max<int64_t>(2 * b, 1); m < end && m < L - 1; ++m) {
      double* theta = &model.theta[static_cast<size_t>(m) * K];
      double* matrix = &model.errmat[21 * m];
      std::copy(theta, theta + K, theta_saved.begin());
      std::copy(matrix, matrix + 21, matrix_saved.begin());
      int site_code = -1;
      // Code 40 reads the site's homozygotes as exchanged: observed 0 then means true 2, and
      // observed 2 means true 0. Any other code re-fits the site without the error model.
      if (run_code == 40) {
        matrix[0] = 0.0;
        matrix[2] = 1.0;
        matrix[6] = 1.0;
        matrix[8] = 0.0;
        site_code = 40;
      }
      site[m] = fwd_reest_theta(c, m, site_code);
      // The site's theta and matrix are put back before the forward row moves on, so later sites
      // see the fitted model.
      std::copy(theta_saved.begin(), theta_saved.end(), theta);
      std::copy(matrix_saved.begin(), matrix_saved.end(), matrix);
      // The forward row advances to m with the run's code, ready for site m + 1.
      for (size_t j = 0; j < c.individuals.size(); ++j) {
        const KvPassInput in = scanInput(c, j, run_code);
        kvPairEmissions(model, in, m, c.e.data());
        double* F = &c.fwd[j * (P + 1)];
        c.fwd_exp[j] = kvForwardAdvance(model, in, m, F, c.fwd_exp[j], c.e.data(), c.row.data(), nullptr, c.W.data());
        std::copy(c.row.begin(), c.row.end(), F);
      }
    }
  }
}

bool kvErrorScan(KvModel& model, const KvData& data, const KvErrorReport& r, KvErrorStart& st, int run_code,
                 int itermax, double theta_eps) {
  const int64_t L = data.L;
  // Every locus starts at 99, which stays for unscanned runs.
  st.lr.assign(r.lr.empty() ? 0 : L, 99.0);
  st.scanned = false;
  if (r.lr.empty() || !kvIsScanCode(run_code)) return false;
  std::vector<double> site;
  double full = 0;
  calc_gterr_lr(model, data, run_code, itermax, theta_eps, site, full);
  // Code 40 reports the site's gain over the full model; other codes report the full model's gain
  // over the site's.
  for (int64_t m = 0; m < L; ++m) st.lr[m] = run_code == 40 ? site[m] - full : full - site[m];
  st.scanned = true;
  return true;
}

void kvWriteErrorSummary(KvErrorReport& r, const KvData& data, const KvModel& model, int code, bool tpm_columns,
                         int T, const std::string& name) {
  const int64_t L = data.L;
  for (int64_t m = 0; m < L; ++m) {
    // The totals are divided in place, so a report is written once.
    r.total[m] /= T;
    r.exchange[m] /= T;
  }
  KvOutFile out(name, "w");
  out.printf("SNP.index\tMajor.allele\tMinor.allele\tMAF\ttotal.expected.errors\tLD.error.rate");
  if (tpm_columns) out.printf("\ttpm.00\ttpm.01\ttpm.02\ttpm.10\ttpm.11\ttpm.12\ttpm.20\ttpm.21\ttpm.22");
  const int columns = r.lr_starts + 1;
  if (!r.lr.empty()) {
    out.printf("\tlogLR.avg");
    for (int s = 1; s <= r.lr_starts; ++s) out.printf("\tlogLR.%d", s);
    // The first and the last locus are never scanned.
    for (int64_t m : {int64_t{0}, L - 1}) std::fill_n(&r.lr[static_cast<size_t>(m) * columns], columns, 0.0);
  }
  out.put('\n');
  for (int64_t m = 0; m < L; ++m) {
    out.printf("%d\t", static_cast<int>(m + 1));
    char major = data.letters[2 * m], minor = data.letters[2 * m + 1];
    if (data.observed_alleles[m] > 0) {
      double f = data.allele1_copies[m] / static_cast<double>(data.observed_alleles[m]);
      // The reported frequency is the minor one: 30 of 40 copies gives 0.75, which is written as
      // 0.25 with the letters swapped.
      if (f > 0.5) {
        f = 1 - f;
        std::swap(major, minor);
      }
      out.printf("%c\t%c\t%.4lf\t", major, minor, f);
    } else {
      out.printf("%c\t%c\tNA\t", major, minor);
    }
    out.printf("%.4lf\t", r.total[m]);
    // This is the expected errors per fully typed genotype of the locus.
    if (data.full_genotypes[m] > 0) out.printf("%.4lf\t", r.total[m] / static_cast<double>(data.full_genotypes[m]));
    else out.printf("NA\t");
    if (code == 40 || code == 8) out.printf("%.4f\t", r.exchange[m]);
    // The matrix is written by true genotype, then by observed row.
    if (tpm_columns)
      for (int g = 0; g < 3; ++g)
        for (int o = 0; o < 3; ++o) out.printf(g == 2 && o == 2 ? "%.4f" : "%.4f\t", model.errmat[21 * m + 3 * o + g]);
    if (!r.lr.empty()) {
      const double* row = &r.lr[static_cast<size_t>(m) * columns];
      // The average is the summed column over T, followed by each start's own value.
      out.printf("\t%.3lf", row[r.lr_starts] / T);
      for (int s = 0; s < r.lr_starts; ++s) out.printf("\t%.3f", row[s]);
    }
    out.put('\n');
  }
  out.close();
}

void kvCheckErrorSettings(const KvSettings& s) {
  const bool on = s.error_code > 0;
  if (s.parconst && !on) kvStop(1, "-Xn: re-estimating the error matrices alone needs the error model (-e)\n");
  if (s.read_eparams && !on) kvStop(1, "-XE: reading error matrices back needs the error model (-e)\n");
  if (!on) return;
  // Codes 35, 85 and 5 have neither starting matrices nor a scan: every start
  // would run on the matrices the previous one left.
  if (s.lr_scan >= 1 && (s.error_code == 7 || s.error_code == 17 || s.error_code == 1))
    kvStop(1, "-el with -em1, -emc or -ems: the likelihood-ratio scan needs the default, -ema, -emb or -emf model\n");
  if (s.elr_itermax < 1) kvStop(1, "-eu%d: the site re-fit needs at least 1 iteration\n", s.elr_itermax);
  if (s.pseudo_a0 < 0 || s.pseudo_b0 < 0)
    kvStop(1, "-X1/-X2: the error-model pseudo-counts must not be negative\n");
}

std::vector<int64_t> kvReadErrorSites(const std::string& name, int64_t L) {
  const std::string file = name.empty() ? c_subpopfile_def : name;
  // Sites in the file count from 1 and are checked against 1..L.
  std::vector<int> listed = Read_vector_int2(file, L > 1 ? L - 1 : 0);
  std::vector<int64_t> sites;
  for (int site : listed) {
    if (site < 1 || site > L) kvStop(1, "%s line 2: error site %d is outside 1..%ld\n", file.c_str(), site,
                                     static_cast<long>(L));
    sites.push_back(site - 1);
  }
  // The M-step walks the list in locus order.
  std::sort(sites.begin(), sites.end());
  // Repeats are dropped: {5, 2, 5} becomes {1, 4}.
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}
