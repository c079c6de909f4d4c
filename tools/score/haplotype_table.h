#pragma once
// A HAPS/SAMPLE pair held whole: sample names (second SAMPLE column), sites
// with their alleles, and two 0/1 alleles per sample and site. Both HAPS
// layouts are read (five or six leading columns, chosen per line by the
// field count).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vkscore {

struct table_site {
	int64_t position = 0;
	std::string a0, a1;
	const std::string& allele(uint8_t a) const { return a ? a1 : a0; }
};

struct haplotype_table {
	std::string haps_path, sample_path;
	std::vector<std::string> ids;      // [sample]
	std::vector<table_site> sites;     // [site], file order
	std::vector<uint8_t> alleles;      // [site][sample][2], row-major, 0 = a0
	std::unordered_map<std::string, size_t> by_id;                  // sample name -> index
	std::unordered_map<int64_t, std::vector<uint32_t>> by_position; // position -> site indexes

	uint8_t allele(size_t site, size_t sample, int k) const { return alleles[(site * ids.size() + sample) * 2 + static_cast<size_t>(k)]; }
	// Sample index by name, -1 when absent.
	[[nodiscard]] int64_t sample_index(const std::string& id) const;
	// Site indexes by position, in file order.
	[[nodiscard]] const std::vector<uint32_t>* sites_at(int64_t position) const;
};

// Throws score_error naming file and line on any malformed line: a SAMPLE
// row with fewer than two fields, a repeated sample name, a HAPS line of
// another field count, an allele other than "0" or "1", a bad position.
[[nodiscard]] haplotype_table read_haplotype_table(const std::string& haps, const std::string& sample);

}
