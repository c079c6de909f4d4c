/*
 * Scores phased haplotypes two ways, both resolving sites through match_site and samples through
 * sample_index. score_switches walks each shared sample's true heterozygous sites in truth file
 * order and counts changes of phase orientation between neighbouring ones. check_genotypes tests
 * each VCF call against the phased pair and keeps up to max_examples messages. Alleles are
 * compared as texts throughout, never as 0/1 codes.
 */
#include "switch_score.h"

#include "score_error.h"

#include <algorithm>

namespace vkscore {

namespace {

constexpr size_t max_examples = 10;

// The phased site matching a site at `position` with the alleles {x, y}:
// the first at that position with the same allele pair in either order,
// else the first at that position (a file that learned its alleles from the
// data may leave one empty); -1 when none.
int64_t match_site(const haplotype_table& phased, int64_t position, const std::string& x, const std::string& y) {
	const std::vector<uint32_t>* at = phased.sites_at(position);
	if (!at) return -1;
	for (uint32_t j : *at) {
		const table_site& s = phased.sites[j];
		if ((s.a0 == x && s.a1 == y) || (s.a0 == y && s.a1 == x)) return j;
	}
	// The fallback takes the first site at that position whatever its alleles. Callers then
	// compare texts, so differing alleles show up as discordant or inconsistent genotypes.
	return (*at)[0];
}

}

int64_t switch_report::switches() const {
	int64_t n = 0;
	for (const sample_score& s : samples) n += s.switches;
	return n;
}

int64_t switch_report::pairs() const {
	int64_t n = 0;
	// A sample with h counted heterozygous sites gives h - 1 neighbouring pairs; 0 or 1 sites give
	// none rather than a negative count.
	for (const sample_score& s : samples) n += std::max<int64_t>(0, s.hets - 1);
	return n;
}

double switch_report::rate() const {
	const int64_t p = pairs();
	return p > 0 ? static_cast<double>(switches()) / static_cast<double>(p) : -1.0;
}

switch_report score_switches(const haplotype_table& truth, const haplotype_table& phased) {
	switch_report r;
	r.truth_samples = static_cast<int64_t>(truth.ids.size());
	r.truth_sites = static_cast<int64_t>(truth.sites.size());
	// [truth site] -> phased site or -1
	std::vector<int64_t> site_map(truth.sites.size());
	for (size_t s = 0; s < truth.sites.size(); ++s) {
		site_map[s] = match_site(phased, truth.sites[s].position, truth.sites[s].a0, truth.sites[s].a1);
		// matched_sites counts truth sites with any phased match, including fallback matches.
		if (site_map[s] >= 0) ++r.matched_sites;
	}
	for (size_t i = 0; i < truth.ids.size(); ++i) {
		const int64_t p = phased.sample_index(truth.ids[i]);
		if (p < 0) continue;
		const size_t pi = static_cast<size_t>(p);
		sample_score score;
		score.id = truth.ids[i];
		// The value stays -1 until the first counted heterozygous site, so that site sets the
		// orientation without a switch.
		int last_orientation = -1;
		for (size_t s = 0; s < truth.sites.size(); ++s) {
			const table_site& ts = truth.sites[s];
			const std::string& t0 = ts.allele(truth.allele(s, i, 0));
			const std::string& t1 = ts.allele(truth.allele(s, i, 1));
			// Heterozygosity is judged on allele texts, so a site with two equal texts counts as
			// homozygous.
			if (t0 == t1) continue;
			if (site_map[s] < 0) continue;
			const size_t ps = static_cast<size_t>(site_map[s]);
			const table_site& phs = phased.sites[ps];
			const std::string& p0 = phs.allele(phased.allele(ps, pi, 0));
			const std::string& p1 = phs.allele(phased.allele(ps, pi, 1));
			int orientation;
			if (p0 == t0 && p1 == t1) orientation = 0;
			else if (p0 == t1 && p1 == t0) orientation = 1;
			else {
				++score.discordant;
				continue;
			}
			// Example: orientations 0, 0, 1, 1, 0 give 2 switches over 4 pairs.
			if (last_orientation >= 0 && orientation != last_orientation) ++score.switches;
			last_orientation = orientation;
			++score.hets;
			if (orientation == 0) ++score.same_order;
		}
		r.samples.push_back(std::move(score));
	}
	if (r.samples.empty()) throw score_error("no sample of " + truth.sample_path + " is in " + phased.sample_path);
	if (r.matched_sites == 0) throw score_error("no site of " + truth.haps_path + " is in " + phased.haps_path + " (sites are matched by position)");
	return r;
}

consistency_report check_genotypes(const vcf_genotypes& g, const haplotype_table& phased) {
	consistency_report r;
	// Only the first max_examples messages are kept, while all counters keep counting.
	auto note = [&](std::string text) {
		if (r.examples.size() < max_examples) r.examples.push_back(std::move(text));
	};
	std::vector<int64_t> sample_map(g.ids.size());
	for (size_t i = 0; i < g.ids.size(); ++i) sample_map[i] = phased.sample_index(g.ids[i]);
	std::vector<bool> sample_used(g.ids.size(), false);
	for (size_t s = 0; s < g.sites.size(); ++s) {
		const vcf_site& vs = g.sites[s];
		// A site with only a REF allele is matched against the pair REF, REF.
		const std::string& alt = vs.alleles.size() > 1 ? vs.alleles[1] : vs.alleles[0];
		const int64_t ps = match_site(phased, vs.position, vs.alleles[0], alt);
		bool site_absent_noted = false;
		for (size_t i = 0; i < g.ids.size(); ++i) {
			const int8_t c0 = g.call(s, i, 0), c1 = g.call(s, i, 1);
			// Calls with both alleles missing are neither checked nor reported.
			if (c0 < 0 && c1 < 0) continue;
			if (sample_map[i] < 0) {
				// This marks a genotyped sample that the phased table lacks; each such sample is
				// counted once, after all sites.
				sample_used[i] = true;
				continue;
			}
			// An absent site is counted and noted once, and only when some shared sample has a
			// call there.
			if (ps < 0) {
				if (!site_absent_noted) {
					++r.absent_sites;
					note("site at position " + std::to_string(vs.position) + " (line " + std::to_string(vs.line) + ") is not in " + phased.haps_path);
					site_absent_noted = true;
				}
				continue;
			}
			const size_t pi = static_cast<size_t>(sample_map[i]);
			const table_site& phs = phased.sites[static_cast<size_t>(ps)];
			const std::string& p0 = phs.allele(phased.allele(static_cast<size_t>(ps), pi, 0));
			const std::string& p1 = phs.allele(phased.allele(static_cast<size_t>(ps), pi, 1));
			++r.checked;
			bool same;
			if (c0 >= 0 && c1 >= 0) {
				const std::string& v0 = vs.alleles[static_cast<size_t>(c0)];
				const std::string& v1 = vs.alleles[static_cast<size_t>(c1)];
				same = (p0 == v0 && p1 == v1) || (p0 == v1 && p1 == v0);
			} else {
				// For a half-missing call, the known allele must be on either haplotype, so 0/.
				// with REF A passes for both A|T and T|A.
				const std::string& v = vs.alleles[static_cast<size_t>(c0 >= 0 ? c0 : c1)];
				same = p0 == v || p1 == v;
			}
			if (!same) {
				++r.inconsistent;
				const std::string v0 = c0 >= 0 ? vs.alleles[static_cast<size_t>(c0)] : ".";
				const std::string v1 = c1 >= 0 ? vs.alleles[static_cast<size_t>(c1)] : ".";
				note("sample " + g.ids[i] + " position " + std::to_string(vs.position) + ": genotype " + v0 + "/" + v1 + " but phased " + p0 + "|" + p1);
			}
		}
	}
	for (size_t i = 0; i < g.ids.size(); ++i) {
		if (!sample_used[i]) continue;
		++r.absent_samples;
		note("sample " + g.ids[i] + " of " + g.path + " is not in " + phased.sample_path);
	}
	return r;
}

}
