// The scorer: switch counting on hand-made haplotypes, site and allele
// matching, the genotype-consistency check, malformed input, the command
// line, and a simulated cohort scored against itself and against random
// phase.

#include "cohort.h"
#include "gen_concordance.h"
#include "haplotype_table.h"
#include "score_error.h"
#include "sim_options.h"
#include "switch_score.h"
#include "tools_test_helpers.h"
#include "vcf_genotypes.h"
#include "vkscore_cli.h"
#include "vksim_cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace vkscore;
using tools_test::write_file;

namespace {

// Sample file with its two header lines followed by samples A and B, in that order; haps_text
// writes sample A's alleles in columns 5 and 6 and sample B's in columns 7 and 8 to match this
// order.
const char* two_samples = "ID_1 ID_2 missing\n0 0 0\nA A 0\nB B 0\n";

// HAPS lines at positions 100, 200, ... with alleles A/G; `a` and `b` are
// the two haplotypes of sample A as 0/1 strings, sample B is homozygous 0.
std::string haps_text(const std::string& a, const std::string& b) {
	// Builds one HAPS line per character of `a`, and also indexes `b` at each of those positions,
	// so `b` must be at least as long as `a`. For example, a="01" and b="10" give "1 rs0 100 A G 0
	// 1 0 0" and "1 rs1 200 A G 1 0 0 0".
	std::string out;
	for (size_t s = 0; s < a.size(); ++s)
		out += "1 rs" + std::to_string(s) + " " + std::to_string(100 * (s + 1)) + " A G " + a[s] + " " + b[s] + " 0 0\n";
	return out;
}

// Scratch pair of truth and phased HAPS/sample files. Members are initialised in declaration
// order, so `dir` exists before the paths are taken from it. Both sample files start as
// two_samples; a test may overwrite phased_sample after construction, and score() will see the
// change because it rereads every file on each call.
struct files {
	tools_test::scratch_dir dir;
	std::string truth_haps = dir.path("t.haps"), truth_sample = dir.path("t.sample");
	std::string phased_haps = dir.path("p.haps"), phased_sample = dir.path("p.sample");
	files(const std::string& truth, const std::string& phased) {
		write_file(truth_haps, truth);
		write_file(phased_haps, phased);
		write_file(truth_sample, two_samples);
		write_file(phased_sample, two_samples);
	}
	// Reads both tables from disk on each call, so the result reflects whatever the files hold at
	// that moment.
	switch_report score() const {
		return score_switches(read_haplotype_table(truth_haps, truth_sample), read_haplotype_table(phased_haps, phased_sample));
	}
};

// Sample A's truth haplotypes (t0, t1) and phased haplotypes (p0, p1) as 0/1 strings, with the
// counts expected for sample A.
struct switch_case {
	const char* name;
	std::string t0, t1, p0, p1;
	int64_t hets, switches, discordant, same_order;
};

}

// Traces: in "one switch", sites 0–2 keep the truth order and sites 3–5 are swapped, giving 1
// switch with same_order 3. Flipping site 2 alone costs 2 switches. A phased 1|1 at a true het is
// counted as discordant and leaves the het total at 5. In the last case, only sites 1 and 3 are
// heterozygous and both are swapped, so there is no switch and same_order is 0.
TEST(SwitchScore, CountsOrientationChangesBetweenHeterozygousSites) {
	const switch_case cases[] = {
		{"identical", "010101", "101010", "010101", "101010", 6, 0, 0, 6},
		{"haplotypes swapped whole", "010101", "101010", "101010", "010101", 6, 0, 0, 0},
		{"one switch", "010101", "101010", "010010", "101101", 6, 1, 0, 3},
		{"one het flipped alone", "010101", "101010", "011101", "100010", 6, 2, 0, 5},
		{"phased homozygous at a true het", "010101", "101010", "010101", "101011", 5, 0, 1, 5},
		{"homozygous sites ignored", "000111", "000111", "000111", "000111", 0, 0, 0, 0},
		{"hets between homozygous sites", "0110", "0011", "0011", "0110", 2, 0, 0, 0},
	};
	// Each case gets fresh files, so earlier cases cannot leak into later ones.
	for (const switch_case& k : cases) {
		const files f(haps_text(k.t0, k.t1), haps_text(k.p0, k.p1));
		const switch_report r = f.score();
		ASSERT_EQ(r.samples.size(), 2u) << k.name;
		EXPECT_EQ(r.samples[0].hets, k.hets) << k.name;
		EXPECT_EQ(r.samples[0].switches, k.switches) << k.name;
		EXPECT_EQ(r.samples[0].discordant, k.discordant) << k.name;
		EXPECT_EQ(r.samples[0].same_order, k.same_order) << k.name;
		// Sample B is written as 0 0 at every site, so it never has a heterozygous site to score.
		EXPECT_EQ(r.samples[1].hets, 0) << k.name;
	}
}

// Six hets in a row form 5 consecutive pairs, and one switch gives 1/5. In the second table only
// the last site is heterozygous, so no pair exists and rate() must return a negative value as its
// "not available" mark.
TEST(SwitchScore, TotalRateIsSwitchesOverPairsAndNAWithoutPairs) {
	const files one(haps_text("010101", "101010"), haps_text("010010", "101101"));
	EXPECT_DOUBLE_EQ(one.score().rate(), 1.0 / 5.0);
	const files none(haps_text("000001", "000000"), haps_text("000001", "000000"));
	EXPECT_EQ(none.score().pairs(), 0);
	EXPECT_LT(none.score().rate(), 0);
}

// Sites are paired by position (300 and 550 each appear in only one file, leaving 5 matches) and
// samples by id. The G/A site is compared by allele text: 1 0 under a0=G, a1=A reads A|G, the same
// as the truth's 0 1 under A/G.
TEST(SwitchScore, MatchesSitesByPositionAndAllelesByText) {
	// The phased file lacks the third site, lists the samples in the other
	// order, and codes the fifth site with its alleles swapped (bits inverted).
	std::string phased;
	phased += "1 rs0 100 A G 0 0 0 1\n";
	phased += "1 rs1 200 A G 0 0 1 0\n";
	phased += "1 rs3 400 A G 0 0 1 0\n";
	phased += "1 rs4 500 G A 1 1 1 0\n";  // swapped coding: A|G written as 1 0
	phased += "1 extra 550 C T 0 0 0 0\n";
	phased += "1 rs5 600 A G 0 0 1 0\n";
	files f(haps_text("010101", "101010"), phased);
	// Sample B is now listed first in the phased file, yet the report is still expected to start
	// with A, the first sample of the truth file.
	write_file(f.phased_sample, "ID_1 ID_2 missing\n0 0 0\nB B 0\nA A 0\n");
	const switch_report r = f.score();
	EXPECT_EQ(r.matched_sites, 5);
	ASSERT_EQ(r.samples[0].id, "A");
	EXPECT_EQ(r.samples[0].hets, 5);
	EXPECT_EQ(r.samples[0].switches, 0);
	EXPECT_EQ(r.samples[0].discordant, 0);
}

// Same sites, but the phased ids C and D share no sample with the truth's A and B, which must
// raise score_error rather than give an empty report.
TEST(SwitchScore, RefusesTablesWithNothingInCommon) {
	const files f(haps_text("0101", "1010"), haps_text("0101", "1010"));
	write_file(f.phased_sample, "ID_1 ID_2 missing\n0 0 0\nC C 0\nD D 0\n");
	EXPECT_THROW((void)f.score(), score_error);
}

namespace {

const char* vcf_header = "##fileformat=VCFv4.1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";

// The truth haplotypes only provide the scratch files; the check compares the VCF written beside
// them with the phased table alone.
consistency_report check(const std::string& vcf_body, const std::string& phased) {
	files f(haps_text("0101", "1010"), phased);
	const std::string vcf = f.truth_haps + ".vcf";
	write_file(vcf, std::string(vcf_header) + vcf_body);
	return check_genotypes(read_vcf_genotypes(vcf), read_haplotype_table(f.phased_haps, f.phased_sample));
}

}

// The phased file holds A as A|G at 100 and G|G at 200, and B as A|A at both sites. "wrong
// genotype" fails A's 0/0 at 100 and B's 0/1 at 200. A half call checks only its known allele, so
// A's 0/. against G|G is one inconsistency. A fully missing call is neither checked nor makes its
// site absent: only position 150 counts as absent.
TEST(GenotypeCheck, EveryTypedGenotypeMustBeReproduced) {
	const std::string phased = haps_text("01", "11");
	struct consistency_case {
		const char* name;
		std::string body;
		int64_t checked, inconsistent, absent_sites;
	};
	const consistency_case cases[] = {
		{"consistent", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n1\t200\t.\tA\tG\t.\t.\t.\tGT\t1|1\t0/0\n", 4, 0, 0},
		{"missing ignored", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t./.\t0/0\n", 1, 0, 0},
		{"wrong genotype", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\n1\t200\t.\tA\tG\t.\t.\t.\tGT\t1/1\t0/1\n", 4, 2, 0},
		{"half call checks one allele", "1\t100\t.\tA\tG\t.\t.\t.\tGT:DP\t./1:3\t./0:4\n", 2, 0, 0},
		{"half call contradicted", "1\t200\t.\tA\tG\t.\t.\t.\tGT\t0/.\t./.\n", 1, 1, 0},
		{"alleles swapped in the VCF", "1\t100\t.\tG\tA\t.\t.\t.\tGT\t1/0\t1/1\n", 2, 0, 0},
		{"site not phased", "1\t150\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n1\t250\t.\tA\tG\t.\t.\t.\tGT\t./.\t./.\n", 0, 0, 1},
	};
	for (const consistency_case& k : cases) {
		const consistency_report r = check(k.body, phased);
		EXPECT_EQ(r.checked, k.checked) << k.name;
		EXPECT_EQ(r.inconsistent, k.inconsistent) << k.name;
		EXPECT_EQ(r.absent_sites, k.absent_sites) << k.name;
		// ok() must be true exactly when there is nothing inconsistent and no absent site.
		EXPECT_EQ(r.ok(), k.inconsistent == 0 && k.absent_sites == 0) << k.name;
	}
	// Only B's call fails here (A's 1/1 matches G|G), so exactly one example message is kept.
	const consistency_report bad = check("1\t200\t.\tA\tG\t.\t.\t.\tGT\t1/1\t0/1\n", phased);
	ASSERT_EQ(bad.examples.size(), 1u);
	EXPECT_EQ(bad.examples[0], "sample B position 200: genotype A/G but phased A|A");
}

// The VCF names B, but the phased file has A and C, so one VCF sample has nothing to compare with
// and the check must fail.
TEST(GenotypeCheck, SampleMissingFromThePhasedFileFails) {
	const std::string body = "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n";
	files f(haps_text("01", "10"), haps_text("01", "10"));
	write_file(f.phased_sample, "ID_1 ID_2 missing\n0 0 0\nA A 0\nC C 0\n");
	const std::string vcf = f.dir.path("g.vcf");
	write_file(vcf, std::string(vcf_header) + body);
	const consistency_report r = check_genotypes(read_vcf_genotypes(vcf), read_haplotype_table(f.phased_haps, f.phased_sample));
	EXPECT_EQ(r.absent_samples, 1);
	EXPECT_FALSE(r.ok());
}

TEST(ScoreInput, MalformedFilesNameFileAndLine) {
	struct bad_case {
		const char* name;
		const char* file;  // "haps", "sample" or "vcf"
		std::string text;
		std::string message;  // after "<path>:"
	};
	const bad_case cases[] = {
		{"short HAPS line", "haps", "1 a 100 A G 0 1 0 0\n1 b 200 A G 0 1\n", "2: found 7 fields, expected 9 or 10 for 2 samples"},
		{"allele not 0/1", "haps", "1 a 100 A G 0 1 0 2\n", "1: allele column 9 is '2', expected 0 or 1"},
		{"bad position", "haps", "1 a 1x0 A G 0 1 0 0\n", "1: bad position '1x0'"},
		{"sample twice", "sample", "ID_1 ID_2\n0 0\nA A\nA A\n", "4: sample A is listed twice"},
		{"no header", "sample", "ID_1 ID_2\n", " missing the two header lines"},
		{"no GT", "vcf", std::string(vcf_header) + "1\t100\t.\tA\tG\t.\t.\t.\tDP\t3\t4\n", "3: no GT in FORMAT 'DP'"},
		{"allele past ALT", "vcf", std::string(vcf_header) + "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/2\t0/0\n", "3: GT value '0/2' names allele 2 but the site has 2"},
		{"sample fields", "vcf", std::string(vcf_header) + "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\n", "3: found 10 fields, expected 11"},
		{"data first", "vcf", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\n", "1: data line before the #CHROM line"},
		{"garbled GT", "vcf", std::string(vcf_header) + "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/x\t0/0\n", "3: unreadable GT value '0/x'"},
	};
	for (const bad_case& k : cases) {
		files f(haps_text("01", "10"), haps_text("01", "10"));
		const std::string vcf = f.dir.path("g.vcf");
		// "haps" and "sample" replace the phased pair; anything else writes the separate g.vcf.
		const std::string path = std::string(k.file) == "haps" ? f.phased_haps : std::string(k.file) == "sample" ? f.phased_sample : vcf;
		write_file(path, k.text);
		try {
			// A HAPS or sample case reads both phased files together, because the table reader
			// needs the pair.
			if (std::string(k.file) == "vcf") (void)read_vcf_genotypes(vcf);
			else (void)read_haplotype_table(f.phased_haps, f.phased_sample);
			// Reached only when the reader returned without throwing.
			ADD_FAILURE() << k.name << ": accepted";
		} catch (const score_error& e) {
			EXPECT_EQ(std::string(e.what()).find(path + ":" + k.message), 0u) << k.name << ": " << e.what();
		}
	}
}

// Cutting the compressed truth in half must raise score_error rather than yield a shorter table.
// The untouched file must still give all 300 sites, which shows the error comes from the cut
// alone.
TEST(ScoreInput, TruncatedGzipIsAnErrorNotAShortFile) {
	tools_test::scratch_dir dir;
	std::ostringstream out, err;
	const std::string p = dir.path("c");
	ASSERT_EQ(vksim::run_vksim({"--samples", "30", "--sites", "300", "--length-bp", "100000", "--out", p, "--formats", "truth", "--gzip", "truth"}, out, err), 0);
	std::string gz;
	{
		std::ifstream in(p + ".true.haps.gz", std::ios::binary);
		// Reads the whole compressed file as raw bytes so it can be cut at an exact byte count.
		gz.assign(std::istreambuf_iterator<char>(in), {});
	}
	write_file(p + ".cut.haps.gz", gz.substr(0, gz.size() / 2));
	EXPECT_THROW((void)read_haplotype_table(p + ".cut.haps.gz", p + ".true.sample.gz"), score_error);
	EXPECT_EQ(read_haplotype_table(p + ".true.haps.gz", p + ".true.sample.gz").sites.size(), 300u);
}

namespace {

// A simulated cohort for the end-to-end checks: truth, VCF and a copy of the
// truth with the phase of every heterozygous site drawn at random.
struct simulated {
	// Declared first so it exists before `prefix` is taken from it.
	tools_test::scratch_dir dir;
	std::string prefix = dir.path("sim");
	explicit simulated(const std::string& error_rate) {
		std::ostringstream out, err;
		// A fixed seed gives the same cohort on every run; 3 trios and 2% missing calls are part
		// of every scored file.
		EXPECT_EQ(vksim::run_vksim({"--samples", "40", "--sites", "400", "--length-bp", "1000000", "--trios", "3",
			"--error", error_rate, "--missing", "0.02", "--seed", "11", "--out", prefix, "--formats", "vcf,truth"}, out, err), 0) << err.str();
		const auto lines = tools_test::lines_of(tools_test::read_file(prefix + ".true.haps"));
		std::string shuffled;
		// Fixed start value, so the "random" phase is the same on every run.
		uint64_t x = 12345;
		for (const std::string& line : lines) {
			auto f = tools_test::fields_of(line);
			// Fields 5 onward hold two allele columns per sample. The bound `k + 1 < f.size()`
			// stops before a lone trailing field.
			for (size_t k = 5; k + 1 < f.size(); k += 2) {
				// A 64-bit linear congruential step; its top bit decides whether to swap, so each
				// het site's two alleles are swapped with chance about 1/2. Homozygous pairs are
				// skipped because swapping them changes nothing.
				x = x * 6364136223846793005ULL + 1442695040888963407ULL;
				if (f[k] != f[k + 1] && (x >> 63)) std::swap(f[k], f[k + 1]);
			}
			// Rejoins the fields with single blanks, with no blank before the first field.
			for (size_t k = 0; k < f.size(); ++k) shuffled += (k ? " " : "") + f[k];
			shuffled += "\n";
		}
		write_file(prefix + ".random.haps", shuffled);
		// The random table reuses the truth sample file, so both tables list the same samples in
		// the same order.
		write_file(prefix + ".random.sample", tools_test::read_file(prefix + ".true.sample"));
	}
	// Always passes the truth prefix first, then the caller's options. The output and error text
	// replace the caller's strings on each call.
	int score(const std::vector<std::string>& extra, std::string& out_text, std::string& err_text) const {
		std::vector<std::string> args = {"--truth", prefix + ".true"};
		args.insert(args.end(), extra.begin(), extra.end());
		std::ostringstream out, err;
		const int status = run_vkscore(args, out, err);
		out_text = out.str();
		err_text = err.str();
		return status;
	}
};

// Returns the empty string for text with no lines, so a missing summary fails the comparisons
// instead of indexing past the end.
std::string last_line(const std::string& text) {
	const auto lines = tools_test::lines_of(text);
	return lines.empty() ? "" : lines.back();
}

}

// Truth scored against itself must give exactly zero. Random phase makes each pair of neighbouring
// hets disagree with chance 1/2, so the rate must sit near 0.5. The same run with
// --max-switch-error 0.2 must exit 1, and --per-sample - writes the per-sample table to standard
// output.
TEST(ScoreCommandLine, TruthAgainstItselfAndAgainstRandomPhase) {
	const simulated sim("0");
	std::string out, err;
	EXPECT_EQ(sim.score({"--phased", sim.prefix + ".true", "--check-genotypes", sim.prefix + ".vcf"}, out, err), 0) << err;
	EXPECT_EQ(last_line(out), "switch_error 0.000000");
	EXPECT_NE(out.find("genotype_inconsistencies 0\n"), std::string::npos);
	EXPECT_EQ(sim.score({"--phased", sim.prefix + ".random"}, out, err), 0) << err;
	// Reads the number that follows the "switch_error " prefix on the last line.
	const double rate = std::stod(last_line(out).substr(std::string("switch_error ").size()));
	EXPECT_NEAR(rate, 0.5, 0.05);
	EXPECT_EQ(sim.score({"--phased", sim.prefix + ".random", "--max-switch-error", "0.2"}, out, err), 1);
	EXPECT_NE(err.find("is above the bound 0.2"), std::string::npos) << err;
	EXPECT_EQ(sim.score({"--phased", sim.prefix + ".random", "--per-sample", "-"}, out, err), 0);
	EXPECT_NE(out.find("sample hets switches switch_error discordant same_order\ns0001 "), std::string::npos) << out;
}

TEST(ScoreCommandLine, GenotypeErrorsShowAsInconsistencyWithStatusOne) {
	// The VCF holds genotyping errors the truth does not: the truth then does
	// not reproduce it, which is what the check must catch.
	const simulated sim("0.01");
	// Error rate 0.01 makes the VCF differ from the truth at some calls; the seed and the other
	// settings are those of the error-free cohort.
	std::string out, err;
	EXPECT_EQ(sim.score({"--phased", sim.prefix + ".true", "--check-genotypes", sim.prefix + ".vcf"}, out, err), 1);
	EXPECT_NE(err.find("vkscore: inconsistent: sample "), std::string::npos) << err;
	// Any line reading exactly "genotype_inconsistencies 0" would mean the planted errors went
	// unseen.
	EXPECT_EQ(out.find("genotype_inconsistencies 0\n"), std::string::npos);
	// Genotypes alone, no truth: the last line is the count.
	std::ostringstream o2, e2;
	// Without --truth only the genotype check runs, and it must still exit 1 and end with the
	// count line.
	EXPECT_EQ(run_vkscore({"--phased", sim.prefix + ".true", "--check-genotypes", sim.prefix + ".vcf"}, o2, e2), 1);
	EXPECT_EQ(last_line(o2.str()).rfind("genotype_inconsistencies ", 0), 0u);
}

TEST(GenConcordance, CountsGenotypesOverallAndWhereTheGenLeavesThemUncalled) {
	// Sample A: true A|G, A|A, G|G; sample B: A|A everywhere. The phased
	// file codes the last site G/A, so genotypes must compare as texts.
	const files f("1 rs0 100 A G 0 1 0 0\n1 rs1 200 A G 0 0 0 0\n1 rs2 300 A G 1 1 0 0\n",
	              "1 rs0 100 A G 0 1 0 0\n1 rs1 200 A G 0 0 0 0\n1 rs2 300 G A 0 0 1 1\n");
	// GEN: A is called, then uncalled at 0.9 only, then missing; B is
	// called, then uncalled at 0.9 only, then called.
	const std::string gen = f.dir.path("g.gen"), sample = f.dir.path("g.sample");
	// The GEN file uses the same two-sample list, A then B, as the haplotype tables.
	write_file(sample, two_samples);
	// Five leading columns, then three genotype probabilities per sample. A's 0.5 and B's 0.6 at
	// rs1 are the only values between the two thresholds tested, and A's 0 0 0 at rs2 is a missing
	// call.
	write_file(gen,
		"1 rs0 100 A G 0 1 0 1 0 0\n"
		"1 rs1 200 A G 0.5 0.5 0 0.6 0.4 0\n"
		"1 rs2 300 A G 0 0 0 1 0 0\n");
	const haplotype_table truth = read_haplotype_table(f.truth_haps, f.truth_sample);
	const haplotype_table phased = read_haplotype_table(f.phased_haps, f.phased_sample);
	struct row {
		double threshold;
		int64_t uncalled, uncalled_right;
	};
	// At 0.9, A and B at rs1 plus A at rs2 are uncalled, giving 3. At 0.5 the rs1 maxima of 0.5
	// and 0.6 count as called, leaving only A's missing rs2. All 6 genotypes are compared in both
	// rows, the missing one included.
	for (const row& r : {row{0.9, 3, 3}, row{0.5, 1, 1}}) {
		const concordance_report c = score_concordance(read_gen_calls(gen, sample, r.threshold), truth, phased);
		EXPECT_EQ(c.compared, 6);
		EXPECT_EQ(c.concordant, 6);
		EXPECT_EQ(c.uncalled, r.uncalled);
		EXPECT_EQ(c.uncalled_concordant, r.uncalled_right);
	}
	// A wrong phased genotype at an uncalled site counts against both rates.
	write_file(f.phased_haps, "1 rs0 100 A G 0 1 0 0\n1 rs1 200 A G 0 1 0 0\n1 rs2 300 G A 0 0 1 1\n");
	// A is now phased A|G at rs1, where the truth has A|A; since rs1 is uncalled at 0.9, the error
	// lowers both the overall count and the uncalled count.
	const concordance_report c = score_concordance(read_gen_calls(gen, sample, 0.9), truth, read_haplotype_table(f.phased_haps, f.phased_sample));
	EXPECT_EQ(c.concordant, 5);
	EXPECT_EQ(c.uncalled_concordant, 2);
	EXPECT_DOUBLE_EQ(concordance_report::rate(2, 3), 2.0 / 3.0);
	// With no genotypes the rate is -1, which marks "not available".
	EXPECT_EQ(concordance_report::rate(0, 0), -1.0);
	// The first line carries a non-numeric probability; the second has only five probabilities,
	// one short of two samples' worth.
	write_file(gen, "1 rs0 100 A G 0 1 x 1 0 0\n");
	EXPECT_THROW((void)read_gen_calls(gen, sample, 0.9), score_error);
	write_file(gen, "1 rs0 100 A G 0 1 0 1 0\n");
	EXPECT_THROW((void)read_gen_calls(gen, sample, 0.9), score_error);
}

TEST(ScoreCommandLine, BadUsageAndUnreadableInputExitTwo) {
	// The directory starts empty, so every path below that is not written stays unreadable.
	tools_test::scratch_dir dir;
	const std::vector<std::string> bad[] = {
		{},
		{"--phased", dir.path("p")},
		{"--truth", dir.path("t"), "--phased", dir.path("p")},
		{"--phased", dir.path("p"), "--bogus", "1"},
		{"--phased", dir.path("p"), "--truth-haps", dir.path("t.haps")},
		{"--phased", dir.path("p"), "--check-genotypes", "x.vcf", "--max-switch-error", "-1"},
		{"--phased", dir.path("p"), "--check-genotypes", "x.vcf", "--gen", dir.path("g")},
		{"--phased", dir.path("p"), "--truth", dir.path("t"), "--gen", dir.path("g"), "--gen-threshold", "0"},
	};
	// Each argument list must exit 2 and write a message that begins with the "vkscore: error: "
	// prefix; the last argument labels the failure.
	for (const auto& args : bad) {
		std::ostringstream out, err;
		EXPECT_EQ(run_vkscore(args, out, err), 2) << (args.empty() ? "" : args.back());
		EXPECT_EQ(err.str().rfind("vkscore: error: ", 0), 0u) << err.str();
	}
}
