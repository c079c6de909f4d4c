/*
 * Computes, for each start, how often every cluster is expected among the haplotypes of each
 * summary group, then writes those frequencies, distances between groups and cluster homozygosity
 * to files. kvCheckSubpopSettings refuses meaningless options, and kvReadSummaryLabels recodes the
 * labels and counts diploids per group. Add_sta_clustfreq runs each diploid's forward and backward
 * passes and adds its pair posteriors into a KvClusterFreqs, dividing by the group sizes at the
 * end. kvWriteSubpopSummaries then writes only the files that kvSubpopFiles named; s = 0 creates
 * them and later starts append.
 */
#include "kv_subpop.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_output.h"
#include "kv_settings.h"

double euclidean_dist(const double* a, const double* b, int K) {
  double sum = 0;
  for (int k = 0; k < K; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum);
}

// The square root of the sum is never taken, so this is the squared chord distance: a = {1, 0} and
// b = {0, 1} give 2.
double sqd_chord_dist(const double* a, const double* b, int K) {
  double sum = 0;
  for (int k = 0; k < K; ++k) {
    const double d = std::sqrt(a[k]) - std::sqrt(b[k]);
    sum += d * d;
  }
  return sum;
}

double clustibd(const double* a, const double* b, int K) {
  double sum = 0;
  for (int k = 0; k < K; ++k) sum += a[k] * b[k];
  return sum;
}

double ochini_coef(const double* a, const double* b, int K) {
  // When either vector is all zero the result is 0/0, which is not a number. For example, a =
  // {0.5, 0.5} and b = {1, 0} give 0.5 / (0.707 x 1) = 0.707.
  return clustibd(a, b, K) / (std::sqrt(clustibd(a, a, K)) * std::sqrt(clustibd(b, b, K)));
}

double canberra(const double* a, const double* b, int K) {
  double sum = 0;
  for (int k = 0; k < K; ++k) {
    const double scale = std::fabs(a[k]) + std::fabs(b[k]);
    // Skipping a term whose entries are both 0 keeps it from adding 0/0.
    if (scale > 0) sum += std::fabs(a[k] - b[k]) / scale;
  }
  return sum;
}

void kvReadSummaryLabels(const std::string& name, int64_t N, int64_t M, KvSummaryGroups& groups) {
  const int64_t n = N + M;
  groups.labels_original = name.empty() ? std::vector<int>(n, 1) : Read_vector_int(name, n);
  std::fprintf(stderr, "original %ld labels for summarizing cluster frequencies:\n", static_cast<long>(n));
  for (int label : groups.labels_original) std::fprintf(stderr, " %d", label);
  std::fprintf(stderr, "\n\n");
  groups.labels = groups.labels_original;
  // The labels are recoded in place, and G is the count this call returns.
  groups.G = relabel_123_vec(groups.labels, groups.unique_labels);
  std::fprintf(stderr, "no. unique groups for summarizing cluster frequencies: %ld\n", static_cast<long>(groups.G));
  for (int label : groups.unique_labels) std::fprintf(stderr, " %d", label);
  std::fprintf(stderr, "\n\n");
  // Slot 0 counts all N diploids. Only the first N entries, the diploids, are counted into groups,
  // and label 0 joins no group.
  groups.sizes.assign(groups.G + 1, 0);
  groups.sizes[0] = N;
  for (int64_t i = 0; i < N; ++i)
    if (groups.labels[i] > 0) ++groups.sizes[groups.labels[i]];
}

double KvClusterFreqs::expected(int g, int64_t w) const {
  const double* f = row(g, w);
  // The expected homozygosity is the sum of the squared frequencies; a row of {0.5, 0.5} gives
  // 0.5.
  return clustibd(f, f, K);
}

void Add_sta_clustfreq(KvClusterFreqs& t, const KvSummaryGroups& groups, int64_t step, bool homozygosity,
                       const KvModel& model, const KvData& data, KvTables& tables, int error_code) {
  const int K = model.K, P = model.pairs(), G = groups.G;
  const int64_t L = model.L;
  t.G = G;
  t.K = K;
  t.L = L;
  t.step = step;
  // Integer division drops a partial last row. With L = 10 and step = 3, W is 3, so rows sit at
  // loci 0, 3 and 6, and locus 9 has none.
  t.W = L / step;
  t.freq.assign(static_cast<size_t>(G + 1) * t.W * K, 0.0);
  t.observed.assign(homozygosity ? static_cast<size_t>(G + 1) * L : 0, 0.0);
  std::vector<double> w(P);
  for (int64_t i = 0; i < data.N; ++i) {
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = error_code;
    // This fills the tables that kvPairPosteriors reads below, so it must come first for each
    // diploid.
    Run_fwd_back(model, in, tables);
    const int group = groups.labels[i];
    // Without the homozygosity only the sampled loci are needed.
    for (int64_t m = 0; m < L; m += homozygosity ? 1 : step) {
      const bool sampled = m % step == 0 && m / step < t.W;
      // When only the step-th loci are visited, an unsampled locus lies past the last row, so no
      // later locus is needed.
      if (!sampled && !homozygosity) break;
      kvPairPosteriors(tables, K, m, w.data());
      double same = 0;
      // The pairs (k, k) together give the probability that both haplotypes are in the same
      // cluster.
      for (int k = 0; k < K; ++k) same += w[model.pair_index[k * K + k]];
      // Each diploid is added to group 0 (all diploids) and to its own group. The break below
      // keeps a diploid with label 0 from being added twice.
      for (int g : {0, group}) {
        if (homozygosity) t.observed[static_cast<size_t>(g) * L + m] += same;
        if (sampled) {
          double* f = t.freq.data() + (static_cast<size_t>(g) * t.W + m / step) * K;
          // p walks the pairs k1 <= k2 in order, and each pair counts once for each of its
          // clusters. A pair (k, k) therefore adds 2w to f[k], and each diploid adds 2 in total to
          // a row.
          for (int k1 = 0, p = 0; k1 < K; ++k1)
            for (int k2 = k1; k2 < K; ++k2, ++p) {
              f[k1] += w[p];
              f[k2] += w[p];
            }
        }
        if (group == 0) break;
      }
    }
  }
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (int g = 0; g <= G; ++g) {
    const int64_t size = groups.sizes[g];
    // With a step beyond the last locus there are no rows (and no store).
    double* f = t.freq.data() + static_cast<size_t>(g) * t.W * K;
    // Each diploid carries two haplotypes, so a group of 3 diploids with a row summing to 6 ends
    // with a sum of 1. An empty group gets NaN, which is written as NA.
    for (int64_t e = 0; e < t.W * K; ++e) f[e] = size > 0 ? f[e] / (2.0 * size) : none;
    if (!homozygosity) continue;
    double* o = t.observed.data() + static_cast<size_t>(g) * L;
    for (int64_t m = 0; m < L; ++m) o[m] = size > 0 ? o[m] / size : none;
  }
}

KvSubpopFiles kvSubpopFiles(const KvSettings& s, const std::string& prefix) {
  KvSubpopFiles files;
  // With no summary labels every name stays empty, so nothing is written.
  if (!s.summary_labels) return files;
  if (!s.summary_freqs_off) files.freqs = prefix + "_pop_cluster_freqs";
  if (s.homozygosity) files.homozygosity = prefix + "_homozygosity";
  if (s.group_distances) files.pairs = prefix + "_pop_hap_freqs_pairs";
  if (s.group_averages) files.averages = prefix + "_eucdist_allpairs_avg";
  return files;
}

namespace {

// A value with `decimals` decimals, or "NA" for what is not a number.
std::string number(double value, int decimals) {
  return std::isfinite(value) ? kvFormat("%.*f", decimals, value) : "NA";
}

void writeHomozygosity(const std::string& name, const KvClusterFreqs& t, const KvSummaryGroups& groups, int s) {
  // The first start truncates the file, and every later start appends its block.
  KvOutFile out(name, s == 0 ? "w" : "a");
  out.printf("all.obs\tall.exp\t");
  for (int g = 1; g <= t.G; ++g) {
    const int v = groups.unique_labels[g - 1];
    out.printf("%d.obs\t%d.exp%c", v, v, g < t.G ? ' ' : '\n');
  }
  // With no groups beyond 0, the loop above writes no newline, so the header needs one here.
  if (t.G == 0) out.put('\n');
  // Row w of the expected values belongs to the loci w x step .. w x step +
  // step - 1; the loci after the last full row have none.
  for (int64_t m = 0; m < t.L; ++m) {
    const int64_t w = m / t.step;
    for (int g = 0; g <= t.G; ++g) {
      out.write(number(t.observed[static_cast<size_t>(g) * t.L + m], 3) + " ");
      // Loci past the last full row have no expected value, and NaN makes them NA; with L = 10 and
      // step = 3 that is locus 9.
      out.write(number(w < t.W ? t.expected(g, w) : std::nan(""), 3) + " ");
    }
    out.put('\n');
  }
  out.close();
}

void writeFrequencies(const std::string& name, const KvClusterFreqs& t, const KvSummaryGroups& groups, int s) {
  // Only the first start writes the header: L, then the original labels.
  if (s == 0) {
    KvOutFile out(name, "w");
    out.printf("%ld\n", static_cast<long>(t.L));
    for (size_t g = 0; g < groups.unique_labels.size(); ++g)
      out.printf(g + 1 < groups.unique_labels.size() ? "%d " : "%d", groups.unique_labels[g]);
    out.put('\n');
    out.close();
  }
  for (int g = 1; g <= t.G; ++g) {
    if (groups.sizes[g] > 0) {
      // Group 0 is never written here. A group with diploids appends its W x K block, and an empty
      // one gets a block of NA of the same shape.
      vPrn_2Dmatrix_2file(t.row(g, 0), t.W, t.K, name, "a");
      continue;
    }
    KvOutFile out(name, "a");
    for (int64_t w = 0; w < t.W; ++w) {
      for (int k = 0; k < t.K; ++k) out.write("NA  ");
      out.put('\n');
    }
    out.close();
  }
}

void writeDistances(const std::string& name, const KvClusterFreqs& t, int s) {
  KvOutFile out(name, s == 0 ? "w" : "a");
  for (int64_t w = 0; w < t.W; ++w) {
    // The columns hold the group pairs (1,2), (1,3) … (2,3) …, in that order, for each row.
    for (int a = 1; a < t.G; ++a)
      for (int b = a + 1; b <= t.G; ++b) out.write(number(euclidean_dist(t.row(a, w), t.row(b, w), t.K), 3) + "\t");
    out.put('\n');
  }
  out.close();
}

void writeAverages(const std::string& name, const KvClusterFreqs& t, const KvSummaryGroups& groups, int s) {
  KvOutFile out(name, s == 0 ? "w" : "a");
  for (int a = 1; a < t.G; ++a)
    for (int b = a + 1; b <= t.G; ++b) {
      double sums[4] = {0, 0, 0, 0};
      for (int64_t w = 0; w < t.W; ++w) {
        const double *x = t.row(a, w), *y = t.row(b, w);
        sums[0] += euclidean_dist(x, y, t.K);
        sums[1] += sqd_chord_dist(x, y, t.K);
        sums[2] += clustibd(x, y, t.K);
        sums[3] += ochini_coef(x, y, t.K);
      }
      // With no row at all (step beyond L) there is no average either.
      out.printf("%d\t%d", groups.unique_labels[a - 1], groups.unique_labels[b - 1]);
      for (double sum : sums) {
        out.put('\t');
        // With W = 0 this divides 0 by 0, and NaN from an empty group spreads into the average;
        // either way the value is written as NA.
        out.write(number(sum / static_cast<double>(t.W), 6));
      }
      out.put('\n');
    }
  out.close();
}

}  // namespace

void kvWriteSubpopSummaries(const KvSubpopFiles& files, const KvClusterFreqs& table, const KvSummaryGroups& groups,
                            int s) {
  // Each summary is written only when its file name is set.
  if (!files.homozygosity.empty()) writeHomozygosity(files.homozygosity, table, groups, s);
  if (!files.freqs.empty()) writeFrequencies(files.freqs, table, groups, s);
  if (!files.pairs.empty()) writeDistances(files.pairs, table, s);
  if (!files.averages.empty()) writeAverages(files.averages, table, groups, s);
}

void kvCheckSubpopSettings(const KvSettings& s) {
  if (!s.summary_labels) {
    // kvStop ends with status 1 on the first setting that needs -Xu but lacks it.
    if (s.homozygosity) kvStop(1, "-Xh: the homozygosity summary needs summary-group labels (-Xu)\n");
    if (s.group_distances) kvStop(1, "-Xzp: the distances between groups need summary-group labels (-Xu)\n");
    if (s.group_averages) kvStop(1, "-Xza: the distances between groups need summary-group labels (-Xu)\n");
  }
  if (s.summary_step < 1)
    kvStop(1, "-Xzi%d: the step between summarised loci must be at least 1\n", s.summary_step);
}
