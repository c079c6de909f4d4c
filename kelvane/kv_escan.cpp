#include "kv_escan.h"

#include <algorithm>
#include <memory>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_settings.h"

void kvErrorReportInit(KvErrorReport& r, int64_t L) {
  r.total.assign(L, 0.0);
  r.start_sum.assign(L, 0.0);
  r.exchange.assign(L, 0.0);
}

void kvErrorProbsInit(KvErrorReport& r, const std::string& name, double threshold, int T) {
  r.probs_name = name;
  r.threshold = threshold;
  r.T = T;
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
  if (!(X[o] < X[predicted] || e > r.threshold)) return;
  char observed_letters[3] = {0, 0, 0}, predicted_letters[3] = {0, 0, 0};
  gtcode2str(o, &data.letters[2 * m], observed_letters);
  gtcode2str(predicted, &data.letters[2 * m], predicted_letters);
  out.printf("%ld\t%ld\t%s\t%.3f\t%s\t%.3f\n", static_cast<long>(i + 1), static_cast<long>(m + 1), observed_letters,
             X[o], predicted_letters, X[predicted]);
}

}  // namespace

void kvWriteAveragedErrorProbs(const KvErrorReport& r, const KvData& data) {
  if (r.probs_name.empty() || r.T <= 1) return;
  KvOutFile out(r.probs_name, "a");
  for (int64_t i = 0; i < data.N; ++i)
    for (int64_t m = 0; m < data.L; ++m) {
      const char c = data.codes[i][m];
      if (c != '0' && c != 'h' && c != '2') continue;
      const size_t at = static_cast<size_t>(i) * data.L + m;
      const float p0 = r.p0[at] / r.T, ph = r.ph[at] / r.T;
      const double X[3] = {p0, ph, 1.0f - p0 - ph};
      doubtLine(out, r, data, i, m, kvErrorRow(c), X);
    }
  out.close();
}

void kvExpectedErrors(const KvModel& model, const KvData& data, KvTables& tables, KvErrorReport& r, int code,
                      bool lderr, const std::string& lderr_name, int start) {
  const int64_t L = data.L;
  std::fill(r.start_sum.begin(), r.start_sum.end(), 0.0);
  std::unique_ptr<KvOutFile> probs;
  if (!r.probs_name.empty() && r.T == 1) probs = std::make_unique<KvOutFile>(r.probs_name, "a");
  for (int64_t i = 0; i < data.N; ++i) {
    if (data.kind[i] == 'l') continue;
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = code;
    Run_fwd_back(model, in, tables);
    for (int64_t m = 0; m < L; ++m) {
      const char c = in.codes[m];
      if (c == '7' || c == '8' || c == '?') continue;
      if (c != '0' && c != 'h' && c != '2') kvStop(1, false, "unrecognized char iCountmissing_gt\n");
      const int o = kvErrorRow(c);
      double e = 0;
      for (int g = 0; g < 3; ++g)
        if (g != o) e += tables.gtpost[3 * m + g];
      r.total[m] += e;
      r.start_sum[m] += e;
      if (probs) doubtLine(*probs, r, data, i, m, o, &tables.gtpost[3 * m]);
      if (!r.p0.empty()) {
        const size_t at = static_cast<size_t>(i) * L + m;
        r.p0[at] += static_cast<float>(tables.gtpost[3 * m]);
        r.ph[at] += static_cast<float>(tables.gtpost[3 * m + 1]);
      }
    }
  }
  if (probs) probs->close();
  if (lderr) {
    KvOutFile out(lderr_name, start == 0 ? "w" : "a");
    for (int64_t m = 0; m < L; ++m) out.printf("%.4lf\n", r.start_sum[m]);
    out.close();
  }
}

void kvExchangeReset(KvModel& model, KvErrorReport& r) {
  for (int64_t m = 0; m < model.L; ++m) {
    double* e = &model.errmat[21 * m];
    r.exchange[m] += e[2];
    e[0] = e[8] = 1.0;
    e[2] = e[6] = 0.0;
  }
}

void kvWriteErrorSummary(KvErrorReport& r, const KvData& data, const KvModel& model, int code, bool tpm_columns,
                         int T, const std::string& name) {
  const int64_t L = data.L;
  for (int64_t m = 0; m < L; ++m) {
    r.total[m] /= T;
    r.exchange[m] /= T;
  }
  KvOutFile out(name, "w");
  out.printf("SNP.index\tMajor.allele\tMinor.allele\tMAF\ttotal.expected.errors\tLD.error.rate");
  if (tpm_columns) out.printf("\ttpm.00\ttpm.01\ttpm.02\ttpm.10\ttpm.11\ttpm.12\ttpm.20\ttpm.21\ttpm.22");
  out.put('\n');
  for (int64_t m = 0; m < L; ++m) {
    out.printf("%d\t", static_cast<int>(m + 1));
    char major = data.letters[2 * m], minor = data.letters[2 * m + 1];
    if (data.observed_alleles[m] > 0) {
      double f = data.allele1_copies[m] / static_cast<double>(data.observed_alleles[m]);
      if (f > 0.5) {
        f = 1 - f;
        std::swap(major, minor);
      }
      out.printf("%c\t%c\t%.4lf\t", major, minor, f);
    } else {
      out.printf("%c\t%c\tNA\t", major, minor);
    }
    out.printf("%.4lf\t", r.total[m]);
    if (data.full_genotypes[m] > 0) out.printf("%.4lf\t", r.total[m] / static_cast<double>(data.full_genotypes[m]));
    else out.printf("NA\t");
    if (code == 40 || code == 8) out.printf("%.4f\t", r.exchange[m]);
    if (tpm_columns)
      for (int g = 0; g < 3; ++g)
        for (int o = 0; o < 3; ++o) out.printf(g == 2 && o == 2 ? "%.4f" : "%.4f\t", model.errmat[21 * m + 3 * o + g]);
    out.put('\n');
  }
  out.close();
}

void kvCheckErrorSettings(const KvSettings& s) {
  const bool on = s.error_code > 0;
  if (s.parconst && !on) kvStop(1, false, "-Xn: re-estimating the error matrices alone needs the error model (-e)\n");
  if (s.read_eparams && !on) kvStop(1, false, "-XE: reading error matrices back needs the error model (-e)\n");
  if (!on) return;
  if (s.elr_itermax < 1) kvStop(1, false, "-eu%d: the site re-fit needs at least 1 iteration\n", s.elr_itermax);
  if (s.pseudo_a0 < 0 || s.pseudo_b0 < 0)
    kvStop(1, false, "-X1/-X2: the error-model pseudo-counts must not be negative\n");
}

std::vector<int64_t> kvReadErrorSites(const std::string& name, int64_t L) {
  const std::string file = name.empty() ? c_subpopfile_def : name;
  std::vector<int> listed = Read_vector_int2(file, L > 1 ? L - 1 : 0);
  std::vector<int64_t> sites;
  for (int site : listed) {
    if (site < 1 || site > L) kvStop(1, false, "%s line 2: error site %d is outside 1..%ld\n", file.c_str(), site,
                                     static_cast<long>(L));
    sites.push_back(site - 1);
  }
  // The M-step walks the list in locus order.
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}
