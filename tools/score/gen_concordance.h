#pragma once
// Genotype concordance of phased haplotypes against the true ones, overall
// and at the genotypes a GEN file leaves uncalled at a threshold (none of
// the three probabilities, normalised to sum 1, reaches it): the genotypes
// a caller must settle from the haplotypes around them.

#include "haplotype_table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vkscore {

struct gen_calls {
	std::string path;
	std::vector<std::string> ids;                 // [sample]
	std::unordered_map<std::string, size_t> by_id;
	std::vector<table_site> sites;                // [site]
	std::vector<uint8_t> uncalled;                // [site][sample], row-major, 1 when uncalled
};

// Reads PREFIX.gen and PREFIX.sample (or .gen.gz); throws score_error naming
// file and line on a malformed line or a probability that is not a finite
// number of 0 or more.
[[nodiscard]] gen_calls read_gen_calls(const std::string& gen, const std::string& sample, double threshold);

struct concordance_report {
	int64_t compared = 0, concordant = 0;                    // every genotype found in all three files
	int64_t uncalled = 0, uncalled_concordant = 0;           // of those, the uncalled ones
	static double rate(int64_t right, int64_t total) { return total > 0 ? static_cast<double>(right) / static_cast<double>(total) : -1.0; }
};

// Genotypes compared as allele texts, so allele order does not matter;
// sites are matched by position and allele pair, samples by name.
[[nodiscard]] concordance_report score_concordance(const gen_calls& gen, const haplotype_table& truth, const haplotype_table& phased);

}
