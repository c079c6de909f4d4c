// The files vksim writes, read back with small independent parsers: every
// genotype format carries the same genotypes, the truth the same
// haplotypes, and each layout is the one the readers expect.

#include "cohort.h"
#include "cohort_writers.h"
#include "sim_options.h"
#include "tools_test_helpers.h"
#include "vksim_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace vksim;
using tools_test::fields_of;
using tools_test::lines_of;
using tools_test::read_file;

namespace {

// [person][site] genotype as a1 count, -1 missing: the comparison currency.
using matrix = std::vector<std::vector<int>>;

// The genotypes the cohort holds in memory, which every parsed file must reproduce exactly.
matrix expected_genotypes(const cohort& c) {
	matrix g(c.people.size(), std::vector<int>(c.n_sites()));
	for (size_t i = 0; i < c.people.size(); ++i)
		for (size_t s = 0; s < c.n_sites(); ++s) g[i][s] = c.genotype(i, s);
	return g;
}

// Turns two PED allele letters into a count of a1; "0 0" is missing (-1). For example, with a0=A
// and a1=G, "A G" gives 1 and "G G" gives 2. Any other letter fails the test but is still counted
// as if it were a0.
int count_a1(const sim_site& site, const std::string& x, const std::string& y) {
	if (x == "0" && y == "0") return -1;
	EXPECT_TRUE((x == site.a0 || x == site.a1) && (y == site.a0 || y == site.a1)) << x << y;
	return (x == site.a1) + (y == site.a1);
}

// Nonzero missing and error rates make the missing and wrong-call codes appear in every format.
sim_options cohort_options(const std::string& prefix) {
	sim_options o;
	o.samples = 23;  // not a multiple of 4: BED padding
	o.sites = 150;
	o.length_bp = 600000;
	o.trios = 2;
	o.duos = 2;
	o.ref_samples = 5;
	o.missing = 0.05;
	o.error = 0.02;
	o.seed = 3;
	o.out = prefix;
	return o;
}

// Must describe the same cohort as cohort_options. Missing and error are written as literal text,
// so changing those fields there needs the same change here. No --formats is given, so the default
// set is written.
std::vector<std::string> args_of(const sim_options& o) {
	return {"--samples", std::to_string(o.samples), "--sites", std::to_string(o.sites), "--length-bp", std::to_string(o.length_bp),
		"--trios", std::to_string(o.trios), "--duos", std::to_string(o.duos), "--ref-samples", std::to_string(o.ref_samples),
		"--missing", "0.05", "--error", "0.02", "--seed", std::to_string(o.seed), "--out", o.out};
}

// Members are initialised in order: dir, prefix, opt, then the cohort simulated in memory. SetUp
// then has the command line write the same options to disk. The tests compare the two, which
// relies on the same seed giving the same cohort both ways.
class SimOutputs : public ::testing::Test {
protected:
	tools_test::scratch_dir dir;
	std::string prefix = dir.path("c");
	sim_options opt = cohort_options(prefix);
	cohort truth = simulate_cohort(opt);

	void SetUp() override {
		std::ostringstream out, err;
		ASSERT_EQ(run_vksim(args_of(opt), out, err), 0) << err.str();
	}
};

}

TEST_F(SimOutputs, VcfHoldsUnphasedGenotypesOfEverySample) {
	const auto lines = lines_of(read_file(prefix + ".vcf"));
	ASSERT_EQ(lines[0], "##fileformat=VCFv4.1");
	size_t header = 0;
	while (lines[header].rfind("##", 0) == 0) ++header;
	const auto names = fields_of(lines[header]);
	ASSERT_EQ(names.size(), 9 + truth.people.size());
	EXPECT_EQ(names[0], "#CHROM");
	EXPECT_EQ(names[8], "FORMAT");
	EXPECT_EQ(lines[header].find(' '), std::string::npos) << "VCF columns are tab-separated";
	matrix g(truth.people.size(), std::vector<int>(truth.n_sites()));
	// One data line per site and nothing else after the header.
	ASSERT_EQ(lines.size(), header + 1 + truth.n_sites());
	for (size_t s = 0; s < truth.n_sites(); ++s) {
		const auto f = fields_of(lines[header + 1 + s]);
		const sim_site& site = truth.sites[s];
		ASSERT_EQ(f[0], "1");
		ASSERT_EQ(f[1], std::to_string(site.position));
		ASSERT_EQ(f[3], site.a0);
		ASSERT_EQ(f[4], site.a1);
		ASSERT_EQ(f[8], "GT");
		for (size_t i = 0; i < truth.people.size(); ++i) {
			const std::string& gt = f[9 + i];
			ASSERT_TRUE(gt == "0/0" || gt == "0/1" || gt == "1/1" || gt == "./.") << gt;
			// Adds the allele digits at positions 0 and 2 of the GT text, so "0/1" gives 1 and
			// "./." gives -1.
			g[i][s] = gt == "./." ? -1 : (gt[0] - '0') + (gt[2] - '0');
		}
	}
	EXPECT_EQ(g, expected_genotypes(truth));
}

TEST_F(SimOutputs, PedMapCarryPedigreeAndAlleleLetters) {
	const auto map = lines_of(read_file(prefix + ".map"));
	ASSERT_EQ(map.size(), truth.n_sites());
	for (size_t s = 0; s < truth.n_sites(); ++s) {
		const auto f = fields_of(map[s]);
		ASSERT_EQ(f.size(), 4u);
		EXPECT_EQ(f[1], truth.sites[s].id);
		EXPECT_EQ(f[3], std::to_string(truth.sites[s].position));
	}
	const auto ped = lines_of(read_file(prefix + ".ped"));
	ASSERT_EQ(ped.size(), truth.people.size());
	// Each PED line has six pedigree columns, ending with phenotype -9, then two allele letters
	// per site.
	matrix g(truth.people.size(), std::vector<int>(truth.n_sites()));
	for (size_t i = 0; i < ped.size(); ++i) {
		const auto f = fields_of(ped[i]);
		ASSERT_EQ(f.size(), 6 + 2 * truth.n_sites());
		const sim_person& p = truth.people[i];
		EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
			(std::vector<std::string>{p.family, p.id, p.father, p.mother, std::to_string(p.sex), "-9"}));
		for (size_t s = 0; s < truth.n_sites(); ++s) g[i][s] = count_a1(truth.sites[s], f[6 + 2 * s], f[7 + 2 * s]);
	}
	EXPECT_EQ(g, expected_genotypes(truth));
}

TEST_F(SimOutputs, BedIsSnpMajorWithTwoBitCodes) {
	const std::string bed = read_file(prefix + ".bed");
	// Each site takes ceil(n/4) bytes: 23 samples need 6, so the file must hold 3 + 150 × 6 = 903
	// bytes.
	const size_t n = truth.people.size(), block = (n + 3) / 4;
	ASSERT_EQ(bed.size(), 3 + truth.n_sites() * block);
	EXPECT_EQ(bed.substr(0, 3), std::string("\x6C\x1B\x01", 3));
	matrix g(n, std::vector<int>(truth.n_sites()));
	for (size_t s = 0; s < truth.n_sites(); ++s)
		for (size_t i = 0; i < n; ++i) {
			// Sample i sits in byte i/4 of its site's block, at bit shift 2 × (i%4), so the first
			// sample uses the lowest two bits.
			const int code = (static_cast<unsigned char>(bed[3 + s * block + i / 4]) >> (2 * (i % 4))) & 3;
			// Code 1 marks missing; codes 0, 2 and 3 map to counts 0, 1 and 2.
			g[i][s] = code == 1 ? -1 : code == 0 ? 0 : code == 2 ? 1 : 2;
		}
	EXPECT_EQ(g, expected_genotypes(truth));
	// Padding entries after the last sample stay 00.
	for (size_t s = 0; s < truth.n_sites(); ++s)
		EXPECT_EQ(static_cast<unsigned char>(bed[3 + s * block + block - 1]) >> (2 * (n % 4)), 0) << s;
	// The BIM line for site 7 must hold chromosome, id, position and both alleles; its third
	// column is compared with itself, so any value passes.
	const auto bim = lines_of(read_file(prefix + ".bim"));
	ASSERT_EQ(bim.size(), truth.n_sites());
	const auto f = fields_of(bim[7]);
	EXPECT_EQ(f, (std::vector<std::string>{"1", truth.sites[7].id, f[2], std::to_string(truth.sites[7].position), truth.sites[7].a0, truth.sites[7].a1}));
	const auto fam = lines_of(read_file(prefix + ".fam"));
	ASSERT_EQ(fam.size(), n);
	EXPECT_EQ(fields_of(fam.back()).size(), 6u);
}

// The .sample file has two header lines, then one line per person: family, id, 0, father, mother,
// sex.
TEST_F(SimOutputs, GenAndSampleCarryCallsAndPedigreeColumns) {
	const auto sample = lines_of(read_file(prefix + ".sample"));
	ASSERT_EQ(sample.size(), 2 + truth.people.size());
	EXPECT_EQ(sample[0], "ID_1 ID_2 missing father mother sex");
	EXPECT_EQ(sample[1], "0 0 0 D D D");
	for (size_t i = 0; i < truth.people.size(); ++i) {
		const sim_person& p = truth.people[i];
		EXPECT_EQ(fields_of(sample[2 + i]), (std::vector<std::string>{p.family, p.id, "0", p.father, p.mother, std::to_string(p.sex)}));
	}
	const auto gen = lines_of(read_file(prefix + ".gen"));
	ASSERT_EQ(gen.size(), truth.n_sites());
	matrix g(truth.people.size(), std::vector<int>(truth.n_sites()));
	for (size_t s = 0; s < truth.n_sites(); ++s) {
		const auto f = fields_of(gen[s]);
		ASSERT_EQ(f.size(), 5 + 3 * truth.people.size());
		EXPECT_EQ(f[2], std::to_string(truth.sites[s].position));
		for (size_t i = 0; i < truth.people.size(); ++i) {
			// The three probability fields are joined as text, so only the exact hard calls 1 0 0,
			// 0 1 0 and 0 0 1 and the missing 0 0 0 are recognised.
			const std::string triple = f[5 + 3 * i] + f[6 + 3 * i] + f[7 + 3 * i];
			// Any other triple becomes 99, which can never match, so the comparison below fails.
			g[i][s] = triple == "100" ? 0 : triple == "010" ? 1 : triple == "001" ? 2 : triple == "000" ? -1 : 99;
		}
	}
	EXPECT_EQ(g, expected_genotypes(truth));
}

TEST_F(SimOutputs, TruthHapsHoldTheTrueHaplotypesPaternalFirst) {
	// The truth sample file must be byte-for-byte the same as the genotype sample file.
	EXPECT_EQ(read_file(prefix + ".true.sample"), read_file(prefix + ".sample"));
	const auto haps = lines_of(read_file(prefix + ".true.haps"));
	ASSERT_EQ(haps.size(), truth.n_sites());
	for (size_t s = 0; s < truth.n_sites(); ++s) {
		const auto f = fields_of(haps[s]);
		ASSERT_EQ(f.size(), 5 + 2 * truth.people.size());
		EXPECT_EQ(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4],
			"1 " + truth.sites[s].id + " " + std::to_string(truth.sites[s].position) + " " + truth.sites[s].a0 + " " + truth.sites[s].a1);
		for (size_t i = 0; i < truth.people.size(); ++i)
			for (int k = 0; k < 2; ++k) ASSERT_EQ(f[5 + 2 * i + static_cast<size_t>(k)], truth.hap(i, k, s) ? "1" : "0");
	}
}

TEST_F(SimOutputs, ReferencePanelAndGeneticMapLayouts) {
	const auto samples = lines_of(read_file(prefix + ".ref.samples"));
	ASSERT_EQ(samples.size(), 1 + truth.reference.size());
	EXPECT_EQ(samples[0], "sample population group sex");
	EXPECT_EQ(fields_of(samples[1]).size(), 4u);
	const auto legend = lines_of(read_file(prefix + ".ref.legend"));
	ASSERT_EQ(legend.size(), 1 + truth.n_sites());
	EXPECT_EQ(legend[0], "id position a0 a1");
	EXPECT_EQ(fields_of(legend[5]), (std::vector<std::string>{truth.sites[4].id, std::to_string(truth.sites[4].position), truth.sites[4].a0, truth.sites[4].a1}));
	const auto haps = lines_of(read_file(prefix + ".ref.haplotypes"));
	ASSERT_EQ(haps.size(), truth.n_sites());
	for (size_t s = 0; s < truth.n_sites(); ++s) {
		// Each line holds 2 characters per reference sample joined by single blanks, 4R - 1
		// characters for R samples; haplotype k of sample r is at 4r + 2k.
		ASSERT_EQ(haps[s].size(), 4 * truth.reference.size() - 1) << "single blanks, none at the ends";
		for (size_t r = 0; r < truth.reference.size(); ++r)
			for (int k = 0; k < 2; ++k) ASSERT_EQ(haps[s][4 * r + 2 * static_cast<size_t>(k)], truth.ref_hap(r, k, s) ? '1' : '0');
	}
	const auto map = lines_of(read_file(prefix + ".gmap"));
	ASSERT_GE(map.size(), 3u);
	EXPECT_EQ(fields_of(map[0]).size(), 3u);
	double last_cm = -1;
	long last_bp = -1;
	// Map rows after the three-column header: base-pair positions must rise strictly and cM values
	// must never fall.
	for (size_t k = 1; k < map.size(); ++k) {
		const auto f = fields_of(map[k]);
		ASSERT_EQ(f.size(), 3u);
		EXPECT_GT(std::stol(f[0]), last_bp);
		EXPECT_GE(std::stod(f[2]), last_cm);
		last_bp = std::stol(f[0]);
		last_cm = std::stod(f[2]);
	}
	EXPECT_GT(last_bp, truth.sites.back().position);
	EXPECT_FALSE(std::filesystem::exists(prefix + ".sex")) << "sex file only with --chrX";
}

TEST(SimCommandLine, FormatsSubsetAndGzipAreHonoured) {
	tools_test::scratch_dir dir;
	const std::string a = dir.path("a"), b = dir.path("b");
	std::ostringstream out, err;
	// The first run writes the default formats; the second asks only for VCF and truth, with the
	// truth compressed.
	ASSERT_EQ(run_vksim({"--samples", "9", "--sites", "40", "--length-bp", "90000", "--out", a}, out, err), 0) << err.str();
	ASSERT_EQ(run_vksim({"--samples", "9", "--sites", "40", "--length-bp", "90000", "--out", b, "--formats", "vcf,truth", "--gzip", "truth"}, out, err), 0) << err.str();
	EXPECT_TRUE(std::filesystem::exists(b + ".vcf"));
	EXPECT_TRUE(std::filesystem::exists(b + ".true.haps.gz"));
	EXPECT_TRUE(std::filesystem::exists(b + ".true.sample.gz"));
	// Formats not asked for must not be written; the plain truth file must not sit beside its
	// compressed copy.
	for (const char* absent : {".ped", ".bed", ".gen", ".gmap", ".ref.legend", ".true.haps"})
		EXPECT_FALSE(std::filesystem::exists(b + absent)) << absent;
	// Same seed, same content whether compressed or not.
	EXPECT_EQ(read_file(b + ".true.haps.gz"), read_file(a + ".true.haps"));
	// Both runs use the default seed, so the VCF text must match byte for byte.
	EXPECT_EQ(read_file(b + ".vcf"), read_file(a + ".vcf"));
}

TEST(SimCommandLine, ChromosomeXWritesASexFileAndHomozygousMales) {
	tools_test::scratch_dir dir;
	const std::string p = dir.path("x");
	std::ostringstream out, err;
	// With --chrX, a .sex file with one line per sample must be written.
	ASSERT_EQ(run_vksim({"--samples", "12", "--sites", "30", "--length-bp", "50000", "--chrX", "--trios", "2", "--out", p}, out, err), 0) << err.str();
	const auto sex = lines_of(read_file(p + ".sex"));
	ASSERT_EQ(sex.size(), 12u);
	const auto ped = lines_of(read_file(p + ".ped"));
	for (size_t i = 0; i < ped.size(); ++i) {
		const auto f = fields_of(ped[i]);
		// Each .sex line must repeat the PED id and sex columns. Males must have both allele
		// letters equal at all 30 sites, missing calls included.
		EXPECT_EQ(fields_of(sex[i]), (std::vector<std::string>{f[1], f[4]}));
		if (f[4] != "1") continue;
		for (size_t s = 0; s < 30; ++s) EXPECT_EQ(f[6 + 2 * s], f[7 + 2 * s]) << f[1];
	}
	EXPECT_EQ(fields_of(lines_of(read_file(p + ".vcf")).back())[0], "X");
}

TEST(SimCommandLine, ExitStatusesAndMessages) {
	tools_test::scratch_dir dir;
	std::ostringstream out, err;
	// --help must exit 0 and print the usage to standard output.
	EXPECT_EQ(run_vksim({"--help"}, out, err), 0);
	EXPECT_NE(out.str().find("--samples"), std::string::npos);
	// Two trios need 6 samples, more than the 5 given, so the run must exit 1 with the message on
	// stderr.
	EXPECT_EQ(run_vksim({"--samples", "5", "--trios", "2"}, out, err), 1);
	EXPECT_NE(err.str().find("vksim: error: --trios and --duos"), std::string::npos) << err.str();
	// An output folder that does not exist: a clear error and nothing left.
	std::ostringstream err2;
	const std::string p = dir.path("missing_dir/x");
	// The folder does not exist, so creating the first output, the VCF, fails with exit status 1.
	EXPECT_EQ(run_vksim({"--samples", "5", "--sites", "10", "--length-bp", "100", "--out", p}, out, err2), 1);
	EXPECT_NE(err2.str().find("cannot create " + p + ".vcf"), std::string::npos) << err2.str();
}
