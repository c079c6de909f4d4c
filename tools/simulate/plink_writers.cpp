// PLINK layouts of a simulated cohort: PED/MAP and SNP-major BED/BIM/FAM.

#include "cohort.h"
#include "cohort_writers.h"
#include "output_file.h"

#include <charconv>

namespace vksim {

namespace {

std::string fixed6(double x) {
	char buf[64];
	const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
	return std::string(buf, r.ptr);
}

// chr id cM bp: the MAP columns, also the first four of BIM.
std::string site_columns(const cohort& c, const sim_site& s) {
	return c.chr + " " + s.id + " " + fixed6(s.cm) + " " + std::to_string(s.position);
}

// FID IID father mother sex phenotype (-9: none).
std::string person_columns(const sim_person& p) {
	return p.family + " " + p.id + " " + p.father + " " + p.mother + " " + std::to_string(p.sex) + " -9";
}

}

void write_ped_map(const cohort& c, const std::string& ped, const std::string& map, bool gzip) {
	output_file fm(map, gzip);
	for (const sim_site& s : c.sites) fm.write(site_columns(c, s) + "\n");
	fm.close();
	output_file fp(ped, gzip);
	for (size_t i = 0; i < c.people.size(); ++i) {
		fp.write(person_columns(c.people[i]));
		for (size_t s = 0; s < c.n_sites(); ++s) {
			const sim_site& site = c.sites[s];
			fp.put(' ');
			switch (c.genotype(i, s)) {
			case 0: fp.write(site.a0 + " " + site.a0); break;
			case 1: fp.write(site.a0 + " " + site.a1); break;
			case 2: fp.write(site.a1 + " " + site.a1); break;
			default: fp.write("0 0"); break;
			}
		}
		fp.put('\n');
	}
	fp.close();
}

void write_bed(const cohort& c, const std::string& bed, const std::string& bim, const std::string& fam, bool gzip) {
	output_file fb(bim, gzip);
	for (const sim_site& s : c.sites) fb.write(site_columns(c, s) + " " + s.a0 + " " + s.a1 + "\n");
	fb.close();
	output_file ff(fam, gzip);
	for (const sim_person& p : c.people) ff.write(person_columns(p) + "\n");
	ff.close();
	// Two bits per sample, the first sample of a byte in its lowest bits;
	// padding entries of a site's last byte stay 00.
	static const uint8_t code[4] = {0x0, 0x2, 0x3, 0x1};  // a1 count 0, 1, 2; missing
	output_file fd(bed, gzip);
	fd.write(std::string_view("\x6C\x1B\x01", 3));
	const size_t n = c.people.size();
	std::string block((n + 3) / 4, '\0');
	for (size_t s = 0; s < c.n_sites(); ++s) {
		std::fill(block.begin(), block.end(), '\0');
		for (size_t i = 0; i < n; ++i) {
			const int8_t g = c.genotype(i, s);
			const uint8_t v = code[g < 0 ? 3 : g];
			block[i / 4] = static_cast<char>(static_cast<uint8_t>(block[i / 4]) | (v << (2 * (i % 4))));
		}
		fd.write(block);
	}
	fd.close();
}

}
