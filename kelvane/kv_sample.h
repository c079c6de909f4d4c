// kelvane's haplotype inference: every start draws H cluster-pair paths and
// phases per diploid from the fitted model and adds them to tallies; after
// the last start the tallies give the best-guess phase of every observed
// heterozygote and of the imputed ones.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kv_model.h"
#include "kv_random.h"

struct KvData;

// Tallies over all starts, per diploid.
struct KvPhaseTallies {
  // With -i: how often each configuration of a diploid's heterozygotes (its
  // switch-mark string) was drawn, and the order in which it was first seen.
  struct Configuration {
    int64_t count = 0;
    int64_t first_seen = 0;
  };
  bool count_configurations = false;
  std::vector<std::unordered_map<std::string, Configuration>> configurations;  // [N]
  std::vector<std::vector<int64_t>> hets;        // [N][heterozygotes] loci of observed "h"
  std::vector<std::vector<double>> rel2prev;     // [N][heterozygotes] samples switched against the previous one
  std::vector<std::vector<int64_t>> missing;     // [N][missing genotypes] loci
  std::vector<std::vector<int>> simhets;         // [N][missing] samples drawn heterozygous
  std::vector<std::vector<float>> disagree[2];   // [side][N][missing] left / right disagreements, later fractions
  std::vector<int> phase;                        // [L] phase indicator of the last sample (ia_switch)
};
void kvPhaseTalliesInit(KvPhaseTallies& tallies, const KvData& data);

// The running sums over the pairs that a backward draw of cluster pairs
// compares its uniform draw with. At the last locus they depend on the
// forward table alone, at locus m < L - 1 on the table and the pair drawn at
// m + 1; so the draws from one forward table (H per diploid) keep each sum
// they make and reuse it when the same pair comes again, instead of summing
// the pairs again. The sums are dropped when the table holds another pass.
class KvPairDrawSums {
 public:
  // At most `max_kept` doubles of sums are kept (32 MB by default); beyond
  // them the sums are made for each draw.
  explicit KvPairDrawSums(size_t max_kept = size_t{1} << 22) : max_kept_(max_kept) {}
  // Shares of the pairs at the last locus: running sum / stored total.
  const double* last(const KvModel& model, const KvTables& tables);
  // Running sums of the pairs at locus m given pair `next` (index) at m + 1.
  const double* at(const KvModel& model, const KvPassInput& in, const KvTables& tables, int64_t m, int z1, int z2);

 private:
  void follow(const KvModel& model, const KvTables& tables);
  size_t max_kept_;
  uint64_t pass_ = ~uint64_t{0};    // the forward pass the sums belong to (none yet)
  std::vector<double> last_;        // [P]
  // The kept sums by (locus, pair at m + 1): an open-addressed table at
  // most half full, emptied through `used_`.
  struct Kept {
    int64_t key = -1;               // m * P + pair, -1 empty
    size_t offset = 0;              // its sums in pool_
  };
  std::vector<Kept> kept_;
  std::vector<size_t> used_;        // slots of kept_ filled in this pass
  int shift_ = 0;                   // 64 - log2 of kept_'s size
  std::vector<double> pool_;        // [entries][P]
  std::vector<double> scratch_;     // [P] sums not kept once the pool is full
  std::vector<double> move1_, move2_;  // [K] single moves into the next pair's clusters
};

// Backward sampling of a diploid's unordered cluster pairs from its forward
// table: z[m] <= z[L + m].
void vSim_Z_given_data(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in,
                       const KvTables& tables, KvPairDrawSums& sums);
// Orders the pairs into two paths.
void vSim_phasedZ_given_Z(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in);
// Draws the phase at each heterozygote: phase[m] = 1 when the first
// haplotype carries allele 1; marks '+' / '-' against the previous one.
void vSample_HgivenZ(KvRandom& rng, const std::vector<int>& z, const std::vector<int64_t>& hets, const KvModel& model,
                     std::string& marks, std::vector<int>& phase);

// Draws the alleles of a whole haplotype pair from the ordered cluster
// paths z: observed alleles kept, the rest drawn from theta (for "7"/"8"
// and "h" from the pair's posterior given the observation). The alleles go
// into a1, a2 as 0/1.
void kvDrawAlleles(KvRandom& rng, const std::vector<int>& z, const KvModel& model, const KvPassInput& in, std::vector<int>& a1,
                   std::vector<int>& a2);
// The alleles as the locus's letters, or "0"/"1" with 0/1 input.
void kvAllelesToText(const std::vector<int>& alleles, const std::string& letters, bool zero_one, std::string& out);

// Scratch of the whole-pair sampler, sized on first use.
struct KvPairDraw {
  std::vector<int> z, a1, a2;
  KvPairDrawSums sums;
};
// One complete haplotype pair for one diploid given its genotypes: the
// cluster pairs sampled backward, ordered into two paths, then the alleles.
// The forward table must hold this diploid's forward pass.
void SampleHgivGi(KvRandom& rng, std::string& hap1, std::string& hap2, const KvModel& model, const KvPassInput& in,
                  const KvTables& tables, const std::string& letters, bool zero_one, KvPairDraw& draw);

// Backward sampling of one known haplotype's cluster path from its
// haplotype forward table.
void vSampleZ_givenhap(KvRandom& rng, std::vector<int>& path, const KvModel& model, const KvPassInput& in, const KvTables& tables,
                       std::vector<double>& weights);

// Simulates n haplotypes from the model with the weights and jumps of one
// group (vSim1hap for each in turn) and writes each, one line of its L
// alleles, as it is drawn: however many are asked for, one is held.
class KvOutFile;
void vSimHaps_frommodel(KvRandom& rng, int64_t n, const KvModel& model, int group, KvOutFile& out);

// Reorders a pair of cluster paths so that a path that changes cluster into
// the other path's previous cluster swaps instead (fewer needless switches).
void vPhaseProgenitors(std::vector<int>& z, int64_t L);

// The bytes of the -s file's part of one start: per sample a heading and
// `rows` lines of L letters (saturating).
uint64_t kvSampledBytes(int64_t samples, int64_t rows, int64_t L);

// What one start's sampling writes besides the tallies.
struct KvSampleOutputs {
  bool imputing = false;
  int error_code = -1;           // > 0: the passes and draws use the error matrices
  int noutsamples = 0;           // -s: haplotype pairs written per start
  std::string sampled_file;      // "_sampledHgivG.txt"
  std::string phasedz_file;      // -Pzs: "_phasedz.txt", empty when off
  const std::string* letters = nullptr;
  bool zero_one = false;
};

// The draws of vInferPhase2 before each diploid i (entry i) and in all (entry
// N), when every diploid makes a fixed number of them.
std::vector<uint64_t> kvSampleDrawOffsets(const KvData& data, const KvPhaseTallies& tallies, int H, int64_t L,
                                          bool imputing);
// One start: H samples per diploid added to the tallies; with -s the
// sampled haplotypes and with -Pzs the ordered cluster paths appended to
// their files. Without those files and without the deletion cluster, idle
// threads of kvOrderedJobs sample diploids too, each diploid drawing from
// the generator moved on by the draws of the diploids before it
// (kvSampleDrawOffsets), so the draws are those of one thread.
void vInferPhase2(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables, KvPhaseTallies& tallies, int H,
                  const KvSampleOutputs& outputs);

// After the last start: the marks of each diploid applied to its codes, the
// imputed heterozygotes phased. Returns the predicted switch error sums.
struct KvSwitchSummary {
  double sum = 0, sum_squares = 0;
  int64_t pairs = 0;
};
// Turns individual i's missing-site tallies into fractions and applies its
// best marks (p = tally / samples; "-" when p >= 0.5). With `miss_switch`
// the tallies are written there first (-w).
class KvOutFile;
void kvApplyBestMarks(int64_t i, std::string& codes, KvPhaseTallies& tallies, double samples,
                      KvSwitchSummary& summary, KvOutFile* miss_switch = nullptr);
// Applies a mark string to i's heterozygotes: every "-" flips the phase,
// phase 1 writes "s", phase 0 "h"; the phase indicators are set.
void vPhaseData_givSummary(int64_t i, std::string& codes, const std::string& marks, KvPhaseTallies& tallies);
// The configuration of i's heterozygotes drawn most often (ties to the one
// seen first); all "+" when none was tallied.
std::string kvMostFrequentConfiguration(int64_t i, const KvPhaseTallies& tallies);
// The predicted switch error as "mean  low  high" ("%.4f  %.4lf  %.4lf"),
// "NA  NA  NA" with no adjacent pair or no sample; `in_file` gives the file's
// "mean  (low, high)" form.
std::string kvPredictedSwitchError(const KvSwitchSummary& summary, bool sampled, bool in_file);
// "_switchprobs.txt": per diploid and locus the samples in which the
// heterozygote was switched against the previous one.
void kvWriteSwitchProbs(const KvPhaseTallies& tallies, int64_t L, const std::string& name);
// Phases i's imputed heterozygotes from the nearest observed heterozygote
// with the surer fraction.
void vPhase_imputedgenotypes(int64_t i, std::string& codes, const KvPhaseTallies& tallies);
