// kelvane's cluster-frequency summaries by summary group (-Xu): after every
// EM start, the expected frequency of every cluster among the haplotypes of
// each group at every step-th locus (-Xzi), the distances between the groups'
// frequency vectors (-Xzp, -Xza) and the observed and expected cluster
// homozygosity (-Xh). A group without diploids has no frequencies: its values
// and every distance it takes part in are written "NA".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KvData;
struct KvModel;
struct KvSettings;
struct KvTables;

// Vector measures of two frequency vectors of K entries (0 when K < 1).
double euclidean_dist(const double* a, const double* b, int K);
double sqd_chord_dist(const double* a, const double* b, int K);
// Probability that one haplotype drawn from each vector shares a cluster.
double clustibd(const double* a, const double* b, int K);
// Ochiai (cosine) coefficient; not a number when a vector is all 0.
double ochini_coef(const double* a, const double* b, int K);
// Sum over k of |a_k - b_k| / (|a_k| + |b_k|), terms 0/0 left out.
double canberra(const double* a, const double* b, int K);

// The summary groups: labels of the N diploids and M known haplotypes
// recoded 1..G (all 0 when fewer than two are distinct, G being 1 then);
// group 0 stands for every diploid.
struct KvSummaryGroups {
  std::vector<int> labels_original, labels;  // [N + M]
  std::vector<int> unique_labels;            // [G] original label of group g + 1
  int G = 0;
  std::vector<int64_t> sizes;                // [G + 1] diploids, group 0 all N
};

// Reads the -Xu labels (an empty name gives every individual the label 1),
// recodes and counts them, with the messages on standard error.
void kvReadSummaryLabels(const std::string& name, int64_t N, int64_t M, KvSummaryGroups& groups);

// One start's cluster frequencies of every group at the loci m = w x step,
// w < W = L / step, and with `homozygosity` the observed cluster
// homozygosity of every group at every locus. Entries of a group without
// diploids are not numbers.
struct KvClusterFreqs {
  int G = 0, K = 0;
  int64_t L = 0, step = 1, W = 0;
  std::vector<double> freq;      // [G + 1][W][K], each row summing to 1
  std::vector<double> observed;  // [G + 1][L], empty without homozygosity
  const double* row(int g, int64_t w) const { return freq.data() + (static_cast<size_t>(g) * W + w) * K; }
  // Expected homozygosity of row w: the sum of the squared frequencies.
  double expected(int g, int64_t w) const;
};

// Fills the table for the current start from every diploid's forward and
// backward passes, with its own alpha and r groups and the start's
// error-model code.
void Add_sta_clustfreq(KvClusterFreqs& table, const KvSummaryGroups& groups, int64_t step, bool homozygosity,
                       const KvModel& model, const KvData& data, KvTables& tables, int error_code);

// The files of the summaries; a name is empty when its file is off.
struct KvSubpopFiles {
  std::string freqs, homozygosity, pairs, averages;
};
KvSubpopFiles kvSubpopFiles(const KvSettings& settings, const std::string& prefix);

// Writes start s's blocks (s = 0 creates the files).
void kvWriteSubpopSummaries(const KvSubpopFiles& files, const KvClusterFreqs& table, const KvSummaryGroups& groups,
                            int s);

// Refuses the summary settings that have no meaning: -Xh, -Xzp and -Xza
// without -Xu, and a step below 1. Throws KvExit with status 1.
void kvCheckSubpopSettings(const KvSettings& settings);
