/*
 * Reads a VCF into sample names, sites with their allele texts, and a flat list of two allele
 * indexes per sample and site, with -1 for missing. Header lines are skipped except #CHROM, whose
 * columns from the tenth on name the samples. Every data line must then have exactly 9 plus that
 * many fields. Any malformed value throws with the file and line.
 */
#include "vcf_genotypes.h"

#include "line_reader.h"
#include "score_error.h"

#include <charconv>

namespace vkscore {

namespace {

// One allele of a GT value: "." is missing, else a decimal allele index.
int8_t parse_allele(std::string_view a, size_t n_alleles, const line_reader& in, std::string_view gt) {
	// Returning -1 lets a call like "./1" keep its known allele.
	if (a == ".") return -1;
	unsigned v = 0;
	const auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
	if (a.empty() || ec != std::errc() || p != a.data() + a.size()) throw score_error(in.where("unreadable GT value '" + std::string(gt) + "'"));
	// Bounding v by the allele count, which is at most 127, keeps the int8_t cast exact.
	if (v >= n_alleles) throw score_error(in.where("GT value '" + std::string(gt) + "' names allele " + std::to_string(v) + " but the site has " + std::to_string(n_alleles)));
	return static_cast<int8_t>(v);
}

}

vcf_genotypes read_vcf_genotypes(const std::string& path) {
	vcf_genotypes v;
	v.path = path;
	line_reader in(path);
	std::string line;
	std::vector<std::string_view> f, sub, parts;
	bool have_header = false;
	while (in.next(line)) {
		if (line.empty()) continue;
		if (line[0] == '#') {
			split_fields(line, f);
			if (!f.empty() && f[0] == "#CHROM") {
				if (f.size() < 9) throw score_error(in.where("the #CHROM line has " + std::to_string(f.size()) + " fields, expected at least 9"));
				for (size_t k = 9; k < f.size(); ++k) v.ids.emplace_back(f[k]);
				have_header = true;
			}
			continue;
		}
		if (!have_header) throw score_error(in.where("data line before the #CHROM line"));
		split_fields(line, f);
		if (f.size() != 9 + v.ids.size()) throw score_error(in.where("found " + std::to_string(f.size()) + " fields, expected " + std::to_string(9 + v.ids.size())));
		vcf_site s;
		s.line = in.line_number();
		const auto [p, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), s.position);
		if (ec != std::errc() || p != f[1].data() + f[1].size()) throw score_error(in.where("bad position '" + std::string(f[1]) + "'"));
		s.alleles.emplace_back(f[3]);
		// ALT is split on commas, so REF A with ALT C,G gives alleles A, C, G, and GT 2|0 stores 2
		// and 0.
		split_on(f[4], ',', sub);
		for (std::string_view a : sub) s.alleles.emplace_back(a);
		if (s.alleles.size() > 127) throw score_error(in.where("more than 126 ALT alleles"));
		split_on(f[8], ':', sub);
		size_t gt = sub.size();
		// If GT appears twice in FORMAT, the last occurrence is used.
		for (size_t k = 0; k < sub.size(); ++k) if (sub[k] == "GT") gt = k;
		if (gt == sub.size()) throw score_error(in.where("no GT in FORMAT '" + std::string(f[8]) + "'"));
		for (size_t i = 0; i < v.ids.size(); ++i) {
			split_on(f[9 + i], ':', sub);
			if (gt >= sub.size()) throw score_error(in.where("sample " + v.ids[i] + " has no GT value"));
			const std::string_view value = sub[gt];
			// '/' and '|' are treated alike, and the phase marker is not kept.
			const size_t sep = value.find_first_of("/|");
			if (sep == std::string_view::npos) {
				// A single allele, as in a haploid "1", is stored twice, and "." becomes two
				// missing alleles.
				const int8_t a = parse_allele(value, s.alleles.size(), in, value);
				v.calls.push_back(a);
				v.calls.push_back(a);
				continue;
			}
			// The value is split on the separator found first: "0/1|2" gives "0" and "1|2", and
			// the second part is then unreadable.
			split_on(value, value[sep], parts);
			if (parts.size() != 2) throw score_error(in.where("GT value '" + std::string(value) + "' is not diploid"));
			v.calls.push_back(parse_allele(parts[0], s.alleles.size(), in, value));
			v.calls.push_back(parse_allele(parts[1], s.alleles.size(), in, value));
		}
		v.sites.push_back(std::move(s));
	}
	if (!have_header) throw score_error(path + ": no #CHROM line");
	return v;
}

}
