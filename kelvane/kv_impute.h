// kelvane's imputation of missing genotypes and missing known-haplotype
// alleles: every start adds its genotype probabilities to run-wide
// accumulators, which the run divides by T after the last start before each
// missing genotype takes its most probable code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_model.h"

struct KvData;

struct KvImputation {
  std::vector<double> p0, p1, p2;  // [missing genotypes, by individual then locus] P("0"), P("h"), P("2")
  std::vector<double> hap1;        // [missing haplotype alleles, by haplotype then locus] P(allele 1)
};

// Counts the missing genotypes and haplotype alleles and zeroes the
// accumulators.
void kvImputationInit(KvImputation& imputation, const KvData& data);

// Per-diploid cluster files of a start: -Pza appends every pair's
// posterior at every locus to "<prefix>_allzprobs.txt_<i>", -Pzp (-W)
// rewrites the expected copies of every cluster on the loci first..last to
// "<prefix>_E-Cluster-memberships.txt_<i>".
struct KvClusterFiles {
  std::string prefix;
  bool all_pairs = false;
  bool memberships = false;
  int64_t first = 0, last = -1;
};

// One start's probabilities at every missing genotype and haplotype allele,
// added to the accumulators.
void vImpute_missing_mpm_recom(const KvModel& model, const KvData& data, KvTables& tables, KvImputation& imputation,
                               int error_code = -1, const KvClusterFiles* files = nullptr);

// Adds the probabilities of one start (or run) to the accumulators; one
// start's entries were each added once, so the sums are those of adding every
// start in turn.
void kvAddImputation(KvImputation& sums, const KvImputation& start);

// Divides the accumulators by the number of starts.
void kvImputationAverage(KvImputation& imputation, int starts);

// Sets individual i's missing genotypes to their most probable codes, from
// entry `next` of the averaged arrays on; marks those below `genothresh` in
// notconfgeno ([N + M][L], may be empty). Returns the entry after i's last.
int64_t iImpute_gtfor_indi(int64_t i, int64_t L, std::string& codes, const KvImputation& imputation, int64_t next,
                           float genothresh, std::string& notconfgeno);

// Fills every missing haplotype allele ('1' when P(allele 1) > 0.5); returns
// the number filled.
int64_t iImpute_haps(std::vector<std::string>& haps, int64_t L, const std::vector<double>& hap1);

// Differences between reference and imputed codes where the reference is
// observed.
void vCompare_OrigImp(int64_t& differences, int64_t& compared, const std::string& reference,
                      const std::string& imputed);
