// kelvane's association tests: case-control chi-square tests of discrete
// traits against the cluster memberships the fitted model gives every diploid
// at each tested locus, optionally against permuted phenotypes, folded over
// the EM starts and written after the last one. Also the two association
// scans the run itself does not call (vAnalyze_cc, Gscanstats).
// Single-threaded, like the rest of kelvane; the records are owned by the run
// sequence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_model.h"
#include "kv_random.h"

struct KvData;
struct KvSettings;

// The association settings that cannot run: -a or -y without -c (the tests
// need its discrete phenotypes), a negative -Xc. Throws KvExit, status 1.
void kvCheckAssocSettings(const KvSettings& settings);

// The phenotype file. A negative discrete value is missing.
struct KvPhenotypes {
  std::vector<std::vector<int>> discrete;       // [traits][N] 0 control, 1 case, < 0 missing
  std::vector<std::vector<double>> continuous;  // [traits][N] with -y only
};

// Reads N values per trait after the trait-count line. Discrete (-c): a value
// other than 0, 1 or a negative one is refused. Continuous (-y): the values
// are reals, and the discrete rows are their integer parts, those outside
// 0 and 1 taken as missing.
KvPhenotypes kvReadPhenotypes(const std::string& name, int64_t N, bool continuous);

// The -Xf list of tested loci (counted from 0), each in 0..L-1.
std::vector<int64_t> kvReadAssocLoci(const std::string& name, int64_t L);

// One discrete trait and everything the tests keep about it across starts.
struct KvTrait {
  std::vector<int> pheno;                       // [N]
  std::vector<std::vector<double>> stat;        // [11][nL]
  int nperm = 0;
  std::vector<std::vector<int>> perm;           // [nperm][N]
  std::vector<double> permmax;                  // [2][nL][nperm], largest permuted S0, S1 over the starts
  std::vector<double> case_sum, control_sum;    // [nL] expected allele-1 counts summed over the starts
  std::vector<int> best;                        // [nL][4] best start S0, best start S1, best cluster, -9
  std::vector<double> freq_control, freq_case;  // [nL] of the best cluster
  int64_t ncases = 0, ncontrols = 0;
};

struct KvAssoc {
  std::vector<int64_t> loci;                    // [nL] tested loci
  std::vector<KvTrait> traits;
};

// Builds the trait records and draws the permuted rows (shuffling the
// non-missing values among the diploids that have one).
void kvAssocInit(KvRandom& rng, KvAssoc& assoc, const std::vector<std::vector<int>>& phenotypes, std::vector<int64_t> loci,
                 int nperm);

// One start's statistics per trait and tested locus, computed from the
// start's model alone (so beside the other starts).
struct KvAssocStart {
  struct Locus {
    float A0 = 0, A1 = 0;          // expected allele-1 copies of controls and cases
    double allele_stat = 0;        // their 2 x 2 chi-square
    double S[2] = {0, 0};          // S0 (2 x K table) and S1 (best cluster against the rest)
    double R = -9.0;               // largest 2 x 2 statistic of a cluster more frequent in cases
    int best_k = 0;                // the cluster of S1
    double freq_control = 0, freq_case = 0;  // its frequency among controls and cases
    double score[2] = {0, 0};      // S0, S1 or, with permutations, -log10 of their p-values
  };
  struct Trait {
    std::vector<Locus> loci;       // [nL]
    std::vector<double> permuted;  // [2][nL][nperm] S0, S1 of every permuted phenotype row
  };
  std::vector<Trait> traits;
};
void kvAssocStatistics(const KvModel& model, const KvData& data, KvTables& tables, const KvAssoc& assoc,
                       KvAssocStart& statistics, int error_code);
// Folds start `start`'s statistics into the trait records (sums, maxima, the
// best start); the starts are folded in start order.
void kvAssocFold(KvAssoc& assoc, const KvAssocStart& statistics, int start);
// One start's tests (start counted from 0): its statistics, folded.
void vCC_clusters(const KvModel& model, const KvData& data, KvTables& tables, KvAssoc& assoc, int error_code,
                  int start);

// After the last start: "_summary.txt".
void kvWriteAssocSummary(KvAssoc& assoc, int T, const std::string& name);
// stat.7 of one locus: -log10 of the upper normal tail of the allele-frequency
// z of cases against controls; NaN when a denominator is 0.
double kvAlleleFrequencyScore(double case_sum, double control_sum, int64_t ncases, int64_t ncontrols, int T);
// -log10 P(Z > z), in log form where the tail underflows.
double kvMinusLog10UpperTail(double z);

// "_BF.txt": one line per locus, "NA" for every continuous trait (the run
// computes no Bayes factor).
void kvWriteBayesFactors(int traits, int64_t L, const std::string& name);

// The scan by imputation: one score per test position.
struct KvScanSettings {
  std::vector<double> positions;                // [npos] test positions
  std::vector<char> typed;                      // [npos] 1: a typed marker at that position
  int imputations = 10;
  double prior = 1.0;                           // a, the prior count of the discrete score
  bool scan_between_markers = false;            // i_scan_btw_markers
  bool empirical_bayes = false;                 // i_empiricalbayes
  int eb_loci = 1;                              // loci drawn per position with empirical Bayes
  bool continuous = false;                      // i_pheno_continuous
};
// pheno: discrete rows (0, 1, negative missing) or, when continuous, values
// with -99.0 missing. Scores go into `scores` [npos].
void vAnalyze_cc(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables, const std::vector<double>& pheno,
                 const KvScanSettings& settings, std::vector<double>& scores);
// The discrete score of a 2 x 3 table of counts x[y][g].
double kvDiscreteScore(const double x[2][3], double a);
// The continuous score: log-likelihood ratio of one normal mean per genotype
// class against one mean, maximum-likelihood variances.
double kvContinuousScore(const std::vector<double>& values, const std::vector<int>& genotypes);

// The sampling scan: S samples per diploid; stat [traits][L] gets the mean
// over the samples of the squared correlation of sampled allele count and
// trait (values of -99.0 left out). Returns the samples drawn per diploid.
int64_t Gscanstats(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables,
                   const std::vector<std::vector<double>>& traits, int64_t S, double d_mxmems,
                   std::vector<std::vector<double>>& stat);
