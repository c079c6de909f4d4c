/*
 * Reads GEN genotype probabilities into per-sample flags that say whether any normalised
 * probability reaches the threshold, then scores how often phased and true haplotypes give the
 * same genotype. read_gen_calls fills the sites and a [site][sample] uncalled table.
 * score_concordance walks those sites and looks each one up in both haplotype tables by position
 * and allele pair. For each shared sample it compares the number of copies of the GEN site's
 * second allele.
 */
#include "gen_concordance.h"

#include "line_reader.h"
#include "score_error.h"

#include <charconv>
#include <cmath>

namespace vkscore {

namespace {

// The site of t at the position whose alleles are a and b in either order.
int64_t find_site(const haplotype_table& t, const table_site& s) {
	// Unlike a bare position match, a site whose allele pair differs is never taken; the result is
	// -1 when none matches.
	const std::vector<uint32_t>* at = t.sites_at(s.position);
	if (!at) return -1;
	for (uint32_t k : *at) {
		const table_site& x = t.sites[k];
		if ((x.a0 == s.a0 && x.a1 == s.a1) || (x.a0 == s.a1 && x.a1 == s.a0)) return k;
	}
	return -1;
}

// Copies of allele text a1 in the pair of haplotype table t.
int count_a1(const haplotype_table& t, size_t site, size_t sample, const std::string& a1) {
	const table_site& x = t.sites[site];
	// Counting copies of one allele text makes the comparison ignore haplotype order and a0/a1
	// swaps: A|C and C|A against a1 "C" both count 1.
	return (x.allele(t.allele(site, sample, 0)) == a1) + (x.allele(t.allele(site, sample, 1)) == a1);
}

}

gen_calls read_gen_calls(const std::string& gen, const std::string& sample, double threshold) {
	gen_calls g;
	g.path = gen;
	read_sample_ids(sample, g.ids, g.by_id);
	const size_t n = g.ids.size();
	std::string line;
	std::vector<std::string_view> f;
	line_reader in(gen);
	while (in.next(line)) {
		split_fields(line, f);
		if (f.empty()) continue;
		// Three probability columns per sample decide between 5 and 6 leading columns.
		const size_t lead = site_columns(in, f, 3, n);
		g.sites.push_back(read_site(in, f, lead));
		for (size_t i = 0; i < n; ++i) {
			double p[3], sum = 0.0;
			for (size_t k = 0; k < 3; ++k) {
				const std::string_view v = f[lead + 3 * i + k];
				const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p[k]);
				// !(p >= 0) also rejects NaN, which compares false.
				if (ec != std::errc() || end != v.data() + v.size() || !(p[k] >= 0) || !std::isfinite(p[k]))
					throw score_error(in.where("probability '" + std::string(v) + "' of sample " + g.ids[i] + " is not a number of 0 or more"));
				sum += p[k];
			}
			bool called = false;
			// A genotype is uncalled unless some probability divided by the sum reaches the
			// threshold. For example, 0.2, 0.3, 0.5 at threshold 0.9 is uncalled, and so is an
			// all-zero row.
			for (double x : p) called = called || (sum > 0 && x / sum >= threshold);
			g.uncalled.push_back(called ? 0 : 1);
		}
	}
	return g;
}

concordance_report score_concordance(const gen_calls& gen, const haplotype_table& truth, const haplotype_table& phased) {
	concordance_report r;
	std::vector<int64_t> in_truth(gen.ids.size()), in_phased(gen.ids.size());
	for (size_t i = 0; i < gen.ids.size(); ++i) {
		in_truth[i] = truth.sample_index(gen.ids[i]);
		in_phased[i] = phased.sample_index(gen.ids[i]);
	}
	for (size_t s = 0; s < gen.sites.size(); ++s) {
		const int64_t ts = find_site(truth, gen.sites[s]), ps = find_site(phased, gen.sites[s]);
		if (ts < 0 || ps < 0) continue;
		const std::string& a1 = gen.sites[s].a1;
		for (size_t i = 0; i < gen.ids.size(); ++i) {
			if (in_truth[i] < 0 || in_phased[i] < 0) continue;
			const bool same = count_a1(truth, static_cast<size_t>(ts), static_cast<size_t>(in_truth[i]), a1) ==
			                  count_a1(phased, static_cast<size_t>(ps), static_cast<size_t>(in_phased[i]), a1);
			++r.compared;
			r.concordant += same;
			// uncalled is row-major by GEN site and sample, both in GEN order.
			if (gen.uncalled[s * gen.ids.size() + i]) {
				++r.uncalled;
				r.uncalled_concordant += same;
			}
		}
	}
	return r;
}

}
