// kelvane's haplotype inference: every start draws H cluster-pair paths and
// phases per diploid from the fitted model and adds them to tallies; after
// the last start the tallies give the best-guess phase of every observed
// heterozygote and of the imputed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_model.h"

struct KvData;

// Tallies over all starts, per diploid.
struct KvPhaseTallies {
  std::vector<std::vector<int64_t>> hets;        // [N][heterozygotes] loci of observed "h"
  std::vector<std::vector<double>> rel2prev;     // [N][heterozygotes] samples switched against the previous one
  std::vector<std::vector<int64_t>> missing;     // [N][missing genotypes] loci
  std::vector<std::vector<int>> simhets;         // [N][missing] samples drawn heterozygous
  std::vector<std::vector<float>> disagree[2];   // [side][N][missing] left / right disagreements, later fractions
  std::vector<int> phase;                        // [L] phase indicator of the last sample (ia_switch)
};
void kvPhaseTalliesInit(KvPhaseTallies& tallies, const KvData& data);

// Backward sampling of a diploid's unordered cluster pairs from its forward
// table: z[m] <= z[L + m].
void vSim_Z_given_data(std::vector<int>& z, const KvModel& model, const KvPassInput& in, const KvTables& tables,
                       std::vector<double>& scratch);
// Orders the pairs into two paths.
void vSim_phasedZ_given_Z(std::vector<int>& z, const KvModel& model, const KvPassInput& in);
// Draws the phase at each heterozygote: phase[m] = 1 when the first
// haplotype carries allele 1; marks '+' / '-' against the previous one.
void vSample_HgivenZ(const std::vector<int>& z, const std::vector<int64_t>& hets, const KvModel& model,
                     std::string& marks, std::vector<int>& phase);

// One start: H samples per diploid added to the tallies.
void vInferPhase2(const KvModel& model, const KvData& data, KvTables& tables, KvPhaseTallies& tallies, int H,
                  bool imputing);

// After the last start: the marks of each diploid applied to its codes, the
// imputed heterozygotes phased. Returns the predicted switch error sums.
struct KvSwitchSummary {
  double sum = 0, sum_squares = 0;
  int64_t pairs = 0;
};
// Turns individual i's missing-site tallies into fractions and applies its
// best marks (p = tally / samples; "-" when p >= 0.5).
void kvApplyBestMarks(int64_t i, std::string& codes, KvPhaseTallies& tallies, double samples,
                      KvSwitchSummary& summary);
// Phases i's imputed heterozygotes from the nearest observed heterozygote
// with the surer fraction.
void vPhase_imputedgenotypes(int64_t i, std::string& codes, const KvPhaseTallies& tallies);
