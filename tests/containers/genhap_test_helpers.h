#pragma once
// Fixtures shared by the haplotype-set tests: tiny site catalogues,
// identity-only units, random haplotypes.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"

namespace genhaptest {

// n sites on chromosome 1 at 10, 20, ... with alleles A/G, indexed.
std::unique_ptr<snp_set> makeSites(int n);

// A unit with identity only (no segments), as the converter builds them.
genotype_graph* unit(int type, int famID, const std::string& name, const std::string& fname = "0", bool fmain = false,
                     const std::string& mname = "0", bool mmain = false);

// Every allele of h drawn fairly.
void randomise(chaplotype& h, std::mt19937& rng);

// prefix followed by the decimal number.
std::string numbered(const std::string& prefix, long n);

// Positions of the set flags.
std::vector<int> setPositions(const std::vector<bool>& flags);

}  // namespace genhaptest
