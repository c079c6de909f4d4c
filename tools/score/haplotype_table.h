#pragma once
// A HAPS/SAMPLE pair held whole: sample names (second SAMPLE column), sites
// with their alleles, and two 0/1 alleles per sample and site. Both HAPS
// layouts are read (five or six leading columns, chosen per line by the
// field count).

#include <cstdint>
#include <string>
#include <string_view>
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

class line_reader;

// The sample names of a SAMPLE file (second column, after two header
// lines), with their index; a repeated name is an error.
void read_sample_ids(const std::string& sample, std::vector<std::string>& ids, std::unordered_map<std::string, size_t>& by_id);
// Leading columns (5 or 6) of a HAPS or GEN line of per_sample values for n
// samples; any other field count is an error.
size_t site_columns(const line_reader& in, const std::vector<std::string_view>& f, size_t per_sample, size_t n);
// Position and alleles of a HAPS or GEN line with `lead` leading columns.
table_site read_site(const line_reader& in, const std::vector<std::string_view>& f, size_t lead);

// Throws score_error naming file and line on any malformed line: a SAMPLE
// row with fewer than two fields, a repeated sample name, a HAPS line of
// another field count, an allele other than "0" or "1", a bad position.
[[nodiscard]] haplotype_table read_haplotype_table(const std::string& haps, const std::string& sample);

}
