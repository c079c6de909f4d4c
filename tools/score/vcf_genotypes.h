#pragma once
// The GT field of a VCF file held whole: samples of the "#CHROM" line,
// sites with REF and ALT alleles, and per sample and site the two allele
// indexes of the call (-1 for a missing allele; a haploid call repeats its
// allele).

#include <cstdint>
#include <string>
#include <vector>

namespace vkscore {

struct vcf_site {
	int64_t position = 0;
	std::vector<std::string> alleles;  // REF, then each ALT
	uint64_t line = 0;                 // for messages
};

struct vcf_genotypes {
	std::string path;
	std::vector<std::string> ids;     // [sample]
	std::vector<vcf_site> sites;      // [site]
	std::vector<int8_t> calls;        // [site][sample][2], row-major, allele index or -1

	int8_t call(size_t site, size_t sample, int k) const { return calls[(site * ids.size() + sample) * 2 + static_cast<size_t>(k)]; }
};

// Throws score_error naming file and line: data before "#CHROM", a wrong
// number of sample fields, no GT in FORMAT, an unreadable GT value or an
// allele index past the ALT list.
[[nodiscard]] vcf_genotypes read_vcf_genotypes(const std::string& path);

}
