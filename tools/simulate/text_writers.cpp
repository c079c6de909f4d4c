// Text layouts of a simulated cohort: VCF, GEN/SAMPLE, true HAPS, the
// reference panel, the genetic map and the sex file.

#include "cohort.h"
#include "cohort_writers.h"
#include "output_file.h"

#include <charconv>

namespace vksim {

namespace {

std::string fixed(double x, int precision) {
	char buf[64];
	const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, precision);
	return std::string(buf, r.ptr);
}

// g counts copies of a1, the ALT column. Any other value, such as a negative code, writes "./.".
const char* vcf_genotype(int8_t g) {
	switch (g) {
	case 0: return "0/0";
	case 1: return "0/1";
	case 2: return "1/1";
	default: return "./.";
	}
}

// Hard calls become a certain probability for AA, AB or BB. Any other value writes all three as 0.
const char* gen_probabilities(int8_t g) {
	switch (g) {
	case 0: return " 1 0 0";
	case 1: return " 0 1 0";
	case 2: return " 0 0 1";
	default: return " 0 0 0";
	}
}

// Writes no trailing separator; each caller puts one before every sample column it adds.
void write_site_columns(output_file& f, const std::string& chr, const sim_site& s) {
	f.write(chr);
	f.put(' ');
	f.write(s.id);
	f.put(' ');
	f.write(std::to_string(s.position));
	f.put(' ');
	f.write(s.a0);
	f.put(' ');
	f.write(s.a1);
}

}

// Writes the header, then one row per site with an unphased GT for every person in c.people order.
void write_vcf(const cohort& c, const std::string& path, bool gzip) {
	output_file f(path, gzip);
	const int64_t length = c.map.position.back() - 1;
	f.write("##fileformat=VCFv4.1\n##source=vksim\n");
	f.write("##contig=<ID=" + c.chr + ",length=" + std::to_string(length) + ">\n");
	f.write("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n");
	f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT");
	// The sample columns follow the people order, which the genotype rows below must match.
	for (const sim_person& p : c.people) {
		f.put('\t');
		f.write(p.id);
	}
	f.put('\n');
	for (size_t s = 0; s < c.n_sites(); ++s) {
		const sim_site& site = c.sites[s];
		f.write(c.chr + "\t" + std::to_string(site.position) + "\t" + site.id + "\t" + site.a0 + "\t" + site.a1 + "\t.\tPASS\t.\tGT");
		for (size_t i = 0; i < c.people.size(); ++i) {
			f.put('\t');
			f.write(vcf_genotype(c.genotype(i, s)));
		}
		f.put('\n');
	}
	f.close();
}

void write_sample(const cohort& c, const std::string& path, bool gzip) {
	output_file f(path, gzip);
	f.write(std::string(sample_header) + "\n" + sample_types + "\n");
	for (const sim_person& p : c.people)
		f.write(p.family + " " + p.id + " 0 " + p.father + " " + p.mother + " " + std::to_string(p.sex) + "\n");
	f.close();
}

void write_gen(const cohort& c, const std::string& gen, const std::string& sample, bool gzip) {
	write_sample(c, sample, gzip);
	output_file f(gen, gzip);
	for (size_t s = 0; s < c.n_sites(); ++s) {
		write_site_columns(f, c.chr, c.sites[s]);
		for (size_t i = 0; i < c.people.size(); ++i) {
			// Without read probabilities, hard calls are written as certain probabilities.
			if (c.read_probs.empty()) {
				f.write(gen_probabilities(c.genotype(i, s)));
				continue;
			}
			const float* p = c.read_prob(i, s);
			for (int k = 0; k < 3; ++k) {
				f.put(' ');
				// Each probability gets 4 decimals, so {0.1, 0.9, 0} writes " 0.1000 0.9000
				// 0.0000". An all-zero triple writes three bare "0" instead.
				f.write(p[0] + p[1] + p[2] == 0.0f ? std::string("0") : fixed(p[k], 4));
			}
		}
		f.put('\n');
	}
	f.close();
}

// Each person gets two 0/1 columns per site, haplotype 0 first, after the same five site columns
// as GEN.
void write_true_haps(const cohort& c, const std::string& haps, bool gzip) {
	output_file f(haps, gzip);
	for (size_t s = 0; s < c.n_sites(); ++s) {
		write_site_columns(f, c.chr, c.sites[s]);
		for (size_t i = 0; i < c.people.size(); ++i) {
			f.write(c.hap(i, 0, s) ? " 1" : " 0");
			f.write(c.hap(i, 1, s) ? " 1" : " 0");
		}
		f.put('\n');
	}
	f.close();
}

void write_reference(const cohort& c, const std::string& haplotypes, const std::string& legend, const std::string& samples, bool gzip) {
	output_file fs(samples, gzip);
	fs.write("sample population group sex\n");
	// The family value fills both the population and the group column.
	for (const sim_person& p : c.reference) fs.write(p.id + " " + p.family + " " + p.family + " " + std::to_string(p.sex) + "\n");
	fs.close();
	output_file fl(legend, gzip);
	fl.write("id position a0 a1\n");
	for (const sim_site& s : c.sites) fl.write(s.id + " " + std::to_string(s.position) + " " + s.a0 + " " + s.a1 + "\n");
	fl.close();
	output_file fh(haplotypes, gzip);
	// Writes one line per site with two columns per panel sample and no site columns; the legend
	// file above carries the site columns in the same order.
	for (size_t s = 0; s < c.n_sites(); ++s) {
		for (size_t r = 0; r < c.reference.size(); ++r) {
			if (r > 0) fh.put(' ');
			fh.put(c.ref_hap(r, 0, s) ? '1' : '0');
			fh.put(' ');
			fh.put(c.ref_hap(r, 1, s) ? '1' : '0');
		}
		fh.put('\n');
	}
	fh.close();
}

// Rows come from the map's own points, not from the cohort's sites.
void write_genetic_map(const genetic_map& m, const std::string& path, bool gzip) {
	output_file f(path, gzip);
	f.write("position rate_cM_per_Mb genetic_map_cM\n");
	for (size_t i = 0; i < m.position.size(); ++i)
		f.write(std::to_string(m.position[i]) + " " + fixed(m.rate[i], 6) + " " + fixed(m.cm[i], 6) + "\n");
	f.close();
}

void write_sex(const cohort& c, const std::string& path, bool gzip) {
	output_file f(path, gzip);
	for (const sim_person& p : c.people) f.write(p.id + " " + std::to_string(p.sex) + "\n");
	f.close();
}

}
