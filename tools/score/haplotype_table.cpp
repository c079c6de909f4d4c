/*
 * Loads a HAPS/SAMPLE pair and provides the line parsing shared with the GEN reader. Sample names
 * come from the SAMPLE file, 5 or 6 leading columns are chosen per line from the field count, and
 * each site's position and allele pair are taken from the last three of those columns.
 * read_haplotype_table appends each site's index to by_position before storing the site and its
 * 0/1 alleles, so index lists stay in file order.
 */
#include "haplotype_table.h"

#include "line_reader.h"
#include "score_error.h"

#include <charconv>

namespace vkscore {

int64_t haplotype_table::sample_index(const std::string& id) const {
	const auto it = by_id.find(id);
	return it == by_id.end() ? -1 : static_cast<int64_t>(it->second);
}

const std::vector<uint32_t>* haplotype_table::sites_at(int64_t position) const {
	const auto it = by_position.find(position);
	return it == by_position.end() ? nullptr : &it->second;
}

void read_sample_ids(const std::string& sample, std::vector<std::string>& ids, std::unordered_map<std::string, size_t>& by_id) {
	std::string line;
	std::vector<std::string_view> f;
	line_reader in(sample);
	// The two header lines (names, types) carry nothing the score needs.
	for (int header = 0; header < 2; ++header)
		if (!in.next(line)) throw score_error(sample + ": missing the two header lines of a SAMPLE file");
	while (in.next(line)) {
		split_fields(line, f);
		if (f.empty()) continue;
		if (f.size() < 2) throw score_error(in.where("expected at least 2 fields (ID_1 ID_2), found " + std::to_string(f.size())));
		const std::string id(f[1]);
		// emplace fails on a name already present, which rejects a duplicate before ids grows and
		// keeps every by_id value equal to a position in ids.
		if (!by_id.emplace(id, ids.size()).second) throw score_error(in.where("sample " + id + " is listed twice"));
		ids.push_back(id);
	}
}

size_t site_columns(const line_reader& in, const std::vector<std::string_view>& f, size_t per_sample, size_t n) {
	// Example: 3 samples at 2 values each take 11 or 12 fields; 10 or 13 fields throw.
	if (f.size() == per_sample * n + 5) return 5;
	if (f.size() == per_sample * n + 6) return 6;
	throw score_error(in.where("found " + std::to_string(f.size()) + " fields, expected " + std::to_string(per_sample * n + 5) + " or " +
	                           std::to_string(per_sample * n + 6) + " for " + std::to_string(n) + " samples"));
}

table_site read_site(const line_reader& in, const std::vector<std::string_view>& f, size_t lead) {
	table_site s;
	// Position, a0 and a1 are always the last three leading columns, so with 6 leading columns
	// they are fields 4 to 6 (indexes 3 to 5).
	const std::string_view pos = f[lead - 3];
	const auto [p, ec] = std::from_chars(pos.data(), pos.data() + pos.size(), s.position);
	if (ec != std::errc() || p != pos.data() + pos.size() || s.position < 0) throw score_error(in.where("bad position '" + std::string(pos) + "'"));
	s.a0 = f[lead - 2];
	s.a1 = f[lead - 1];
	return s;
}

haplotype_table read_haplotype_table(const std::string& haps, const std::string& sample) {
	haplotype_table t;
	t.haps_path = haps;
	t.sample_path = sample;
	read_sample_ids(sample, t.ids, t.by_id);
	const size_t n = t.ids.size();
	std::string line;
	std::vector<std::string_view> f;
	line_reader in(haps);
	while (in.next(line)) {
		split_fields(line, f);
		if (f.empty()) continue;
		const size_t lead = site_columns(in, f, 2, n);
		table_site s = read_site(in, f, lead);
		// Taking the index before push_back makes it the new site's index.
		t.by_position[s.position].push_back(static_cast<uint32_t>(t.sites.size()));
		t.sites.push_back(std::move(s));
		// Each field is one haplotype, so a sample's two alleles land side by side, matching the
		// [site][sample][2] layout that allele() reads.
		for (size_t k = lead; k < f.size(); ++k) {
			if (f[k] != "0" && f[k] != "1") throw score_error(in.where("allele column " + std::to_string(k + 1) + " is '" + std::string(f[k]) + "', expected 0 or 1"));
			t.alleles.push_back(f[k] == "1" ? 1 : 0);
		}
	}
	return t;
}

}
