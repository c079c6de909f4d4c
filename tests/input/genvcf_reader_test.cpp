// GEN/SAMPLE and VCF specifics: the calling rule, probabilities kept for
// the calling mode, GT decoding, site and sample columns, and the
// malformed inputs that must stop the run.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "genotype_fixtures.h"
#include "utils/lfile.h"

namespace {

using scratch::write;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// One hard-call case: the input triple, the threshold, the expected call (-1 for no call) and the
// triple expected after a call.
struct call_case {
	float p[3];
	double threshold;
	int call;
	float after[3];
};

TEST(genvcfHardCall, callsAndRewritesTheTriple) {
	const float nan = std::numeric_limits<float>::quiet_NaN();
	// A negative threshold selects the most probable genotype. With a threshold of 0.9, the triple
	// 0.2/0.7/0.1 reaches no genotype and stays as given. A NaN threshold fails every comparison,
	// so nothing is called.
	const call_case cases[] = {
		{{0.2f, 0.7f, 0.1f}, 0.9, -1, {0.2f, 0.7f, 0.1f}},
		{{0.02f, 0.95f, 0.03f}, 0.9, 1, {0, 1, 0}},
		{{0.95f, 0.05f, 0.0f}, 0.9, 0, {1, 0, 0}},
		{{0.0f, 0.05f, 0.95f}, 0.9, 2, {0, 0, 1}},
		// The first genotype reaching the threshold wins.
		{{0.5f, 0.5f, 0.0f}, 0.5, 0, {1, 0, 0}},
		// A threshold of 0 lets every test pass in turn.
		{{0.2f, 0.3f, 0.5f}, 0.0, 2, {0, 0, 1}},
		// Highest probability; ties go to the lower genotype.
		{{0.4f, 0.4f, 0.2f}, -1.0, 0, {1, 0, 0}},
		{{0.1f, 0.45f, 0.45f}, -1.0, 1, {0, 1, 0}},
		{{0.332f, 0.334f, 0.334f}, -1.0, 1, {0, 1, 0}},
		{{0.2f, 0.3f, 0.5f}, std::nan(""), -1, {0.2f, 0.3f, 0.5f}},
		// Every comparison with a not-a-number value fails.
		{{nan, 0.3f, 0.5f}, -1.0, -1, {nan, 0.3f, 0.5f}},
	};
	for (const call_case& c : cases) {
		// Copies are needed because hard_call rewrites the triple through its reference arguments.
		float p0 = c.p[0], p1 = c.p[1], p2 = c.p[2];
		// Both counters start at 0, so each call must add exactly one, to fail when uncalled and
		// to pass when called.
		int64_t fail = 0, pass = 0;
		EXPECT_EQ(genotype_reader::hard_call(p0, p1, p2, c.threshold, fail, pass), c.call) << c.p[0] << " " << c.p[1] << " " << c.p[2] << " / " << c.threshold;
		EXPECT_EQ(fail, c.call < 0 ? 1 : 0);
		EXPECT_EQ(pass, c.call < 0 ? 0 : 1);
		// An uncalled triple is not compared afterwards. This also keeps the NaN case out of
		// EXPECT_EQ, where NaN could never match.
		if (c.call < 0) continue;
		EXPECT_EQ(p0, c.after[0]);
		EXPECT_EQ(p1, c.after[1]);
		EXPECT_EQ(p2, c.after[2]);
	}
}

// Console output is muted around each test; a test that checks stdout unmutes it after
// CaptureStdout starts.
class genvcfGen : public ::testing::Test {
protected:
	void SetUp() override { LOG.muteC(); }
	void TearDown() override { LOG.unmuteC(); }
};

TEST_F(genvcfGen, normalisesCallsAndKeepsProbabilities) {
	fixtures::owned_panel p(true);
	// Parents are named by their ID_2 values, so c1's father m1 and mother w1 must resolve to
	// samples 0 and 1. Sex 1 and 2 give one male and two females.
	const std::string sample = write("a.sample",
		"ID_1 ID_2 missing ID_father ID_mother sex extra\n0 0 0 D D D C\n"
		"f1 m1 0 0 0 1 x\n"
		"f1 w1 0 0 0 2 y\n"
		"f1 c1 0 m1 w1 2 z\n");
	// Line r2 has an extra column, "second", before its position, so it has six leading columns
	// while r1 and r3 have five.
	const std::string gen = write("a.gen",
		"1 r1 100 A G 0.125 0.375 0.125 0.02 0.95 0.03 0 0 0\n"
		"1 r2 second 200 A C 0 1 0 1 0 0 0.125 0.125 0.75\n"
		"1 r3 300 C T 0 0.99 0.01 0.25 0.5 0.25 0 0 1\n");
	CaptureStdout();
	LOG.unmuteC();
	p.G.readGenotypeTarsel(gen, sample, 0.9, true);
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("  * Column ID_father detected (idx=3)\n  * Column ID_mother detected (idx=4)\n  * Column gender detected (idx=5)"), std::string::npos) << out;
	EXPECT_NE(out.find("  * 1 males / 2 females"), std::string::npos);
	// The last line has five leading columns.
	EXPECT_EQ(out.find("New GEN/SAMPLE format detected"), std::string::npos);
	EXPECT_NE(out.find("with a calling threshold of 0.9000"), std::string::npos);
	// Of 9 genotypes, 5 reach 0.9 (w1 at r1, m1 and w1 at r2, m1 and c1 at r3): 5/9 = 55.6 % pass
	// and 4/9 = 44.4 % fail.
	EXPECT_NE(out.find("genotypes passing the threshold (= 55.6 %)"), std::string::npos) << out;
	EXPECT_NE(out.find("genotypes NOT passing the threshold (= 44.4 %)"), std::string::npos);

	// The header and types lines are kept verbatim. Properties keep every column except ID_2, and
	// Fathers and Mothers hold the sample indices of the named parents.
	EXPECT_EQ(p.G.header, "ID_1 ID_2 missing ID_father ID_mother sex extra");
	EXPECT_EQ(p.G.types, "0 0 0 D D D C");
	EXPECT_EQ(p.G.Properties[2], (std::vector<std::string>{"f1", "0", "m1", "w1", "2", "z"}));
	EXPECT_EQ(p.G.Fathers[2], 0);
	EXPECT_EQ(p.G.Mothers[2], 1);
	EXPECT_EQ(p.G.Sex, (std::vector<bool>{true, false, false}));
	// The six-column site is tagged gen_six and keeps its extra column as a property; a
	// five-column site is plain gen.
	const snp* r2 = p.G.S->getByIndex(1);
	EXPECT_EQ(r2->format, snp_format::gen_six);
	EXPECT_EQ(r2->properties, (std::vector<std::string>{"second"}));
	EXPECT_EQ(p.G.S->getByIndex(0)->format, snp_format::gen);

	// (G0, G1, Missing) per sample and site.
	const int expected[3][3][3] = {
		{{0, 0, 1}, {0, 1, 0}, {0, 1, 0}},     // m1: 0.2/0.6/0.2 uncalled; het; het
		{{0, 1, 0}, {0, 0, 0}, {0, 0, 1}},     // w1
		{{0, 0, 1}, {0, 0, 1}, {1, 1, 0}},     // c1: 0 0 0 is uncalled
	};
	// Genotype 0 sets neither bit, 1 sets G1 only and 2 sets both, so c1 at r3 (0 0 1) is {1,1,0];
	// an uncalled genotype sets only Missing. G is indexed by sample, then site.
	for (size_t i = 0; i < 3; ++i)
		for (size_t k = 0; k < 3; ++k) {
			EXPECT_EQ(p.G.G0[i][k], expected[i][k][0] == 1) << i << " " << k;
			EXPECT_EQ(p.G.G1[i][k], expected[i][k][1] == 1) << i << " " << k;
			EXPECT_EQ(p.G.Missing[i][k], expected[i][k][2] == 1) << i << " " << k;
		}
	// Kept probabilities: normalised when uncalled, one-hot when called; a
	// male on chromosome X has no heterozygote.
	EXPECT_EQ(p.G.Probs[0], (std::vector<float>{0.2f, 0.0f, 0.2f, 0, 0, 0, 0, 0, 0}));
	// Probs holds three values per site for each sample, in site order. For w1: at r1 the call is
	// one-hot 0,1,0, at r2 it is 1,0,0, and r3 stays 0.25/0.5/0.25 because it is uncalled.
	EXPECT_EQ(p.G.Probs[1], (std::vector<float>{0, 1, 0, 1, 0, 0, 0.25f, 0.5f, 0.25f}));
	EXPECT_EQ(p.G.Probs[2], (std::vector<float>{0.332f, 0.334f, 0.334f, 0.125f, 0.125f, 0.75f, 0, 0, 1}));
}

// Triples written with two or three decimals may sum a little above 1:
// read and normalised, not refused.
TEST_F(genvcfGen, roundingAboveOneIsNormalised) {
	fixtures::owned_panel p;
	const std::string sample = write("r.sample", "ID_1 ID_2 missing\n0 0 0\nf a 0\n");
	const std::string gen = write("r.gen", "1 r1 100 A G 0.334 0.333 0.334\n1 r2 200 A G 0.01 0.33 0.67\n");
	// With a threshold of 0.6, r1 sums to 1.001 and normalises to about 0.334 each, so it stays
	// uncalled. r2 sums to 1.01 and 0.67/1.01 ≈ 0.663 passes, so genotype 2 sets both G0 and G1.
	p.G.readGenotypeTarsel(gen, sample, 0.6, true);
	ASSERT_EQ(p.G.S->size(), 2);
	EXPECT_TRUE(p.G.Missing[0][0]);
	EXPECT_TRUE(p.G.G0[0][1] && p.G.G1[0][1]);
	// Sample 0's first triple must sum to 1 after normalisation, not 1.001 as written.
	EXPECT_NEAR(p.G.Probs[0][0] + p.G.Probs[0][1] + p.G.Probs[0][2], 1.0f, 1e-6);
}

TEST_F(genvcfGen, layoutFollowsEachLineAndTheLastOneIsReported) {
	fixtures::owned_panel p;
	const std::string sample = write("b.sample", "ID_1 ID_2 missing\n0 0 0\nf a 0\n");
	// The GEN text is written as a gzip member under a .gz name, so reading goes through the
	// compressed path.
	const std::string gen = write("b.gen.gz", fixtures::gzipMember("1 r1 100 A G 1 0 0\n1 r2 x 200 A G 0 0 1\n"));
	CaptureStdout();
	LOG.unmuteC();
	// A negative threshold selects highest-probability calling, and false leaves Probs empty.
	// Because the last line has six leading columns, the new format is reported.
	p.G.readGenotypeTarsel(gen, sample, -1.0, false);
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("with highest probability"), std::string::npos);
	EXPECT_NE(out.find("  * New GEN/SAMPLE format detected"), std::string::npos);
	EXPECT_TRUE(p.G.Probs[0].empty());
	EXPECT_TRUE(p.G.G0[0][1]);
}

class genvcfVcf : public ::testing::Test {
protected:
	void SetUp() override { LOG.muteC(); }
	void TearDown() override { LOG.unmuteC(); }
};

TEST_F(genvcfVcf, decodesGenotypesFromTheGTSubfield) {
	fixtures::owned_panel p;
	// Excluding position 300 drops the G,T site r3, so it is skipped instead of stopping the run
	// as not bi-allelic.
	p.filter.snpExclude[300] = true;
	// The header separates names with blanks while data lines use tabs, and every line ends in
	// CRLF; the samples must still be a to e.
	const std::string vcf = write("a.vcf",
		"##fileformat=VCFv4.2\r\n"
		"#CHROM POS ID REF ALT QUAL FILTER INFO FORMAT a b c d e\r\n"
		"1\t100\tr1\tA\tG\t30\tPASS\tAC=1\tGT\t0/0\t0|1\t1/0\t1|1\t./.\r\n"
		"1\t200\tr2\tA\tG\t.\t.\t.\tDP:GT\t3:.|1\t3:0/.\t3:1\t3:0\t3:.\r\n"
		"1\t300\tr3\tA\tG,T\t.\t.\t.\tGT\t0/0\t0/0\t0/0\t0/0\t0/0\r\n"
		"1\t400\tr4\tA\tG\t.\t.\t.\tGT:DP:GT\t0/0:5:1/1\t1/1:5:0/0\t0/0:.:0/1\t0/0:5:1/1\t0/0:5:./.\r\n");
	p.G.readGenotypeVcf(vcf);
	// Without a sample file, the header and types are the minimal three columns, and each sample
	// gets its name and "0".
	EXPECT_EQ(p.G.header, "ID_1 ID_2 missing");
	EXPECT_EQ(p.G.types, "0 0 0");
	EXPECT_EQ(p.G.Properties[4], (std::vector<std::string>{"e", "0"}));
	ASSERT_EQ(p.G.S->size(), 3);
	const snp* r1 = p.G.S->getByIndex(0);
	// QUAL, FILTER and INFO are kept as the site's properties.
	EXPECT_EQ(r1->properties, (std::vector<std::string>{"30", "PASS", "AC=1"}));
	EXPECT_EQ(r1->format, snp_format::vcf);
	EXPECT_EQ(p.G.S->getByIndex(2)->id, "r4");
	// Rows: sites r1, r2, r4; columns: samples a..e; 0 hom a0, 1 het, 2 hom a1, -1 missing.
	const int expected[3][5] = {
		{0, 1, 1, 2, -1},
		{-1, -1, 2, 0, -1},     // haploid calls read as the allele twice
		{2, 0, 1, 2, -1},       // GT named twice: the later position counts
	};
	// expected is indexed by site, then sample, while G0, G1 and Missing are indexed by sample,
	// then site.
	for (size_t k = 0; k < 3; ++k)
		for (size_t i = 0; i < 5; ++i) {
			const int c = expected[k][i];
			EXPECT_EQ(p.G.G0[i][k], c == 2) << i << " " << k;
			EXPECT_EQ(p.G.G1[i][k], c >= 1) << i << " " << k;
			EXPECT_EQ(p.G.Missing[i][k], c < 0) << i << " " << k;
		}
}

// The name becomes the test's suffix, read runs one reader on a fresh panel, and message is a
// regular expression, so brackets, pipes and parentheses are escaped.
struct bad_input {
	const char* name;
	std::function<void(genotype_reader&)> read;
	const char* message;
};

// The header is tab-separated with two samples, so a data line needs 9 + 2 = 11 fields.
const std::string header = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n";
void vcf(genotype_reader& G, const std::string& body) { G.readGenotypeVcf(write("x.vcf", "##fileformat=VCFv4.2\n" + body)); }
// GEN lines are counted from 1 since they hold no header, and sample lines count their header and
// types lines. Threshold 0.9 and true are fixed for every case.
void gen(genotype_reader& G, const std::string& sample, const std::string& body) { G.readGenotypeTarsel(write("x.gen", body), write("x.sample", sample), 0.9, true); }
// Two samples with a sex column: a is male and b is female.
const std::string goodSample = "ID_1 ID_2 missing sex\n0 0 0 D\nf a 0 1\nf b 0 2\n";

const bad_input badInputs[] = {
	{"vcf_data_before_header", [](auto& G) { vcf(G, "1\t100\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n" + header); }, "Line=2 is a data line before the #CHROM line in \\[.*x.vcf\\]"},
	{"vcf_second_header", [](auto& G) { vcf(G, header + header); }, "Line=3 found a second #CHROM line"},
	{"vcf_blank_line", [](auto& G) { vcf(G, header + "\n"); }, "Line=3 found=0 fields, expected at least 9"},
	{"vcf_few_fields", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG\t.\t.\t.\n"); }, "Line=3 found=8 fields, expected at least 9"},
	{"vcf_sample_count", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG\t.\t.\t.\tGT\t0/0\n"); }, "Line=3 found=10 fields, expected=11"},
	{"vcf_no_gt_in_format", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG\t.\t.\t.\tDP\t1\t2\n"); }, "No GT found at site idx=0 pos=100"},
	{"vcf_no_gt_subfield", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG\t.\t.\t.\tDP:GT\t1:0/0\t2\n"); }, "Line=3 sample=b found=2 without a GT subfield"},
	{"vcf_short_gt", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG\t.\t.\t.\tGT\t0/\t0/0\n"); }, "Line=3 sample=a GT=0/ is not a genotype"},
	{"vcf_multi_allelic", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tG,T\t.\t.\t.\tGT\t0/0\t0/1\n"); }, "Site pos=100 alt=G,T is not bi-allelic!"},
	{"vcf_ref_is_alt", [](auto& G) { vcf(G, header + "1\t100\tr\tA\tA\t.\t.\t.\tGT\t0/0\t0/1\n"); }, "Line=3 REF=A ALT=A: the two alleles are the same in \\[.*x.vcf\\]"},
	{"vcf_no_alt_called", [](auto& G) { vcf(G, header + "1\t100\tr\tA\t.\t.\t.\t.\tGT\t0/0\t0|1\n"); }, "Line=3 sample=b GT=0\\|1 calls an ALT allele, but REF=A ALT=. in \\["},
	{"vcf_negative_position", [](auto& G) { vcf(G, header + "1\t-5\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n"); }, "Line=3 position=-5 is negative"},
	{"vcf_position_beyond_int32", [](auto& G) { vcf(G, header + "1\t3000000000\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n"); }, "Line=3 position=3000000000 is outside the 32-bit range"},
	{"vcf_decreasing_position", [](auto& G) { vcf(G, header + "1\t200\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n1\t100\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n"); },
		"Wrong ordering in physical positions curr_pos=100 prev_pos=200"},
	{"sample_two_fields", [](auto& G) { gen(G, "ID_1 ID_2\n0 0\nf a\n", ""); }, "Line=3 found=2 fields, expected more that 3"},
	{"sample_short_of_sex_column", [](auto& G) { gen(G, "ID_1 ID_2 missing sex\n0 0 0 D\nf a 0 1\nf b 0\n", ""); },
		"Line=4 found=3 fields, expected at least 4 \\(columns of the header\\) in \\[.*x.sample\\]"},
	{"sample_chrX_without_sex", [](auto& G) {
		 // chrX is set before reading, so a sample file without a sex column must be refused.
		 G.chrX = true;
		 gen(G, "ID_1 ID_2 missing\n0 0 0\nf a 0\n", "");
	 },
		"You need to specify the gender of the samples when using --chrX option!"},
	{"gen_field_count", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1 0 0\n"); }, "Line=1 found=8 fields, expected=11 or 12"},
	{"gen_negative", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1 0 0 0.5 -0.1 0.6\n"); }, "Line=1 sample=b found=-0.1 expected a finite probability of 0 or more"},
	{"gen_nan", [](auto& G) { gen(G, goodSample, "1 r 100 A G nan 0 0 1 0 0\n"); }, "Line=1 sample=a found=nan expected a finite probability"},
	{"gen_infinite", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1 0 0 inf 0 0\n"); }, "Line=1 sample=b found=inf expected a finite probability"},
	{"gen_beyond_float", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1e39 0 0 1 0 0\n"); }, "Line=1 sample=a found=1e39 expected a finite probability"},
	{"gen_sum_overflows", [](auto& G) { gen(G, goodSample, "1 r 100 A G 3e38 3e38 0 1 0 0\n"); }, "Line=1 sample=a probabilities sum to an infinite value"},
	{"gen_sum_above_one", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1 0 0 0.9 0.9 0.9\n"); },
		"Line=1 sample=b found=0.9 0.9 0.9: the probabilities sum to 2.7000, more than 1 \\+ 0.02 \\(rounding\\) in \\[.*x.gen\\]"},
	{"gen_same_alleles", [](auto& G) { gen(G, goodSample, "1 r 100 T T 1 0 0 1 0 0\n"); }, "Line=1 a0=T a1=T: the two alleles are the same in \\[.*x.gen\\]"},
	{"gen_multi_allelic", [](auto& G) { gen(G, goodSample, "1 r 100 T A,C 1 0 0 1 0 0\n"); }, "Site pos=100 alt=A,C is not bi-allelic! at line 1 of \\[.*x.gen\\]"},
	// Read with six leading columns, its position would be the first allele.
	{"gen_trailing_column", [](auto& G) { gen(G, goodSample, "1 r 100 A G 1 0 0 1 0 0 x\n"); },
		"Line=1 position=A is not an integer: the line has a column too many \\(found=12 fields, expected=11 with field 3 = 100 as its position\\) in \\[.*x.gen\\]"},
	{"vcf_ref_alt_differ_in_case_only", [](auto& G) { vcf(G, header + "1\t100\tr\tT\tt\t.\t.\t.\tGT\t0/0\t0/1\n"); },
		"Line=3 REF=T ALT=t: the two alleles are the same \\(bases are read without case\\) in \\[.*x.vcf\\]"},
	{"vcf_blank_in_sample_name", [](auto& G) { vcf(G, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta 1\tb\n1\t100\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n"); },
		"Line=2 the #CHROM line names the sample \\[a 1\\], column 10 between tabs, with a blank inside"},
	{"gen_position_beyond_int32", [](auto& G) { gen(G, goodSample, "1 r 99999999999 A G 1 0 0 1 0 0\n"); }, "Line=1 position=99999999999 is outside the 32-bit range"},
};

class genvcfBadInput : public ::testing::TestWithParam<bad_input> {};

TEST_P(genvcfBadInput, stopsWithItsMessage) {
	fixtures::owned_panel p;
	EXPECT_ERROR(GetParam().read(p.G), GetParam().message);
}

// Test names come from each case's name, so the names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(genvcf, genvcfBadInput, ::testing::ValuesIn(badInputs), [](const auto& info) { return std::string(info.param.name); });

// A site without ALT allele whose calls are all REF or missing is a
// monomorphic site, read as such.
TEST_F(genvcfVcf, siteWithoutAltAlleleCalledRefOnlyIsRead) {
	fixtures::owned_panel p;
	// REF A with ALT "." is read because no sample calls an ALT allele: a's 0/0 sets no bit and
	// b's ./. sets only Missing.
	vcf(p.G, header + "1\t100\tr\tA\t.\t.\t.\t.\tGT\t0/0\t./.\n");
	ASSERT_EQ(p.G.S->size(), 1);
	EXPECT_FALSE(p.G.G0[0][0] || p.G.G1[0][0] || p.G.Missing[0][0]);
	EXPECT_TRUE(p.G.Missing[1][0]);
}

// A site the filter removes is not examined for a second ALT allele.
TEST_F(genvcfVcf, multiAllelicSiteRemovedByTheFilterPasses) {
	fixtures::owned_panel p;
	p.filter.snpExclude[100] = true;
	// The excluded site at 100 has two ALT alleles and is skipped unchecked, so only the site at
	// 200 is kept.
	vcf(p.G, header + "1\t100\tr\tA\tG,T\t.\t.\t.\tGT\t0/0\t0/1\n1\t200\tr\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\n");
	EXPECT_EQ(p.G.S->size(), 1);
}

}  // namespace
