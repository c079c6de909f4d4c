// Phase-informative reads of a simulated cohort: read pairs drawn along the
// chromosome from one true haplotype of a sample, each mate reading the
// sites it covers (the other allele at the error rate). A pair is listed
// when it shows two or more of the sample's heterozygous sites; mates that
// overlap list a site twice, as real overlapping mates do.

#include "cohort.h"
#include "cohort_writers.h"
#include "output_file.h"
#include "sim_random.h"

#include <algorithm>
#include <cmath>

namespace vksim {

namespace {

// Its own stream: asking for reads changes no other output.
constexpr uint64_t stream_reads = 7;

}

void write_pir(const cohort& c, const sim_options& o, const std::string& path, bool gzip) {
	output_file f(path, gzip);
	f.write("MAP " + std::to_string(c.n_sites()) + "\n");
	for (const sim_site& s : c.sites) f.write(std::to_string(s.position) + " " + s.a0 + " " + s.a1 + "\n");

	sim_random rng(o.seed, stream_reads);
	const int64_t pairs = std::llround(o.pir_depth * static_cast<double>(o.length_bp) / (2.0 * static_cast<double>(o.pir_read)));
	const std::string quality = std::string(1, ' ') += std::to_string(o.pir_quality);
	std::vector<int64_t> het_positions;
	std::vector<size_t> het_sites, shown;
	std::string lines;
	for (size_t p = 0; p < c.people.size(); ++p) {
		het_positions.clear();
		het_sites.clear();
		for (size_t s = 0; s < c.n_sites(); ++s)
			if (c.hap(p, 0, s) != c.hap(p, 1, s)) {
				het_positions.push_back(c.sites[s].position);
				het_sites.push_back(s);
			}
		lines.clear();
		int64_t listed = 0;
		for (int64_t r = 0; r < pairs; ++r) {
			// First base anywhere from span - 1 before the chromosome to its end.
			const int64_t start = 2 - o.pir_span + static_cast<int64_t>(rng.below(static_cast<uint64_t>(o.length_bp + o.pir_span - 1)));
			const int k = static_cast<int>(rng.below(2));
			shown.clear();
			for (const int64_t from : {start, start + o.pir_span - o.pir_read}) {
				auto it = std::lower_bound(het_positions.begin(), het_positions.end(), from);
				for (; it != het_positions.end() && *it < from + o.pir_read; ++it)
					shown.push_back(het_sites[static_cast<size_t>(it - het_positions.begin())]);
			}
			if (shown.size() < 2) continue;
			for (size_t e = 0; e < shown.size(); ++e) {
				const size_t s = shown[e];
				const bool allele = (c.hap(p, k, s) != 0) != rng.bernoulli(o.pir_error);
				if (e) lines += ' ';
				lines += std::to_string(s);
				lines += ' ';
				lines += allele ? c.sites[s].a1 : c.sites[s].a0;
				lines += quality;
			}
			lines += "\n";
			++listed;
		}
		f.write(c.people[p].id + " " + std::to_string(listed) + "\n");
		f.write(lines);
	}
	f.close();
}

}
