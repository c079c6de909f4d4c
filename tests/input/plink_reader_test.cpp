// PED/MAP and BED/BIM/FAM specifics: allele learning, sample columns,
// pedigree links, and the malformed inputs that must stop the run.

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "genotype_fixtures.h"
#include "utils/lfile.h"

namespace {

using scratch::write;

// Every test here runs with the console log muted by SetUp and unmuted by TearDown, so reader
// output stays out of the test output and later suites start unmuted.
class plinkTest : public ::testing::Test {
protected:
	void SetUp() override { LOG.muteC(); }
	void TearDown() override { LOG.unmuteC(); }
};

// The map has four sites and "N" is the missing allele. Alleles are learned in the order they
// first appear across rows, and a heterozygote keeps its written order. So at r1, c1 "A G" gives
// (G0, G1) = (0, 1), c2 "G A" gives (1, 0) and p1 "G G" gives (1, 1).
TEST_F(plinkTest, pedLearnsAllelesInFileOrderAndKeepsHeterozygoteOrder) {
	fixtures::owned_panel p;
	const std::string map = write("a.map", "1 r1 0 100\n1 r2 0 200\n1 r3 0 300\n1 r4 0 400\n");
	// r1: A G / G A / G G; r2: A with a missing partner; r3: never seen; r4: one allele only.
	const std::string ped = write("a.ped",
		"f1 c1 p1 m1 1 2 A G A N N N T T\n"
		"f1 c2 0 0 2 -9 G A N N N N T T\n"
		"f1 p1 0 0 1 -9 G G C C N N T N\n");
	p.G.readGenotypePed(ped, map, "N");
	EXPECT_EQ(p.G.header, "ID_1 ID_2 missing father mother sex plink_pheno");
	EXPECT_EQ(p.G.types, "0 0 0 D D D B");
	const snp* r1 = p.G.S->getByIndex(0);
	EXPECT_EQ(r1->a0, "A");
	EXPECT_EQ(r1->a1, "G");
	EXPECT_EQ(r1->format, snp_format::ped);
	EXPECT_EQ(r1->id, "r1");
	// Learned beside a missing partner; the genotype stays missing.
	EXPECT_EQ(p.G.S->getByIndex(1)->a0, "A");
	EXPECT_EQ(p.G.S->getByIndex(1)->a1, "C");
	EXPECT_TRUE(p.G.Missing[0][1]);
	// r3 is N in every row, so no allele is learned and a0 stays empty; every sample is missing
	// there, as the loop below checks.
	EXPECT_EQ(p.G.S->getByIndex(2)->a0, "");
	// r4 holds only T besides one N, so a1 stays empty; only p1's "T N" is missing there.
	EXPECT_EQ(p.G.S->getByIndex(3)->a0, "T");
	EXPECT_EQ(p.G.S->getByIndex(3)->a1, "");
	// Expected (G0, G1) of rows c1, c2 and p1 at r1, following each row's written allele order.
	const std::vector<std::array<int, 3>> r1Genotypes = {{0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(p.G.G0[i][0], r1Genotypes[i][0] == 1) << i;
		EXPECT_EQ(p.G.G1[i][0], r1Genotypes[i][1] == 1) << i;
		EXPECT_FALSE(p.G.Missing[i][0]);
		EXPECT_TRUE(p.G.Missing[i][2]);
	}
	// c1's "T T" at r4 is present and homozygous for a0, so both haplotype bits are false.
	EXPECT_FALSE(p.G.Missing[0][3]);
	EXPECT_FALSE(p.G.G0[0][3] || p.G.G1[0][3]);
	// The row's columns without its sample ID c1: family f1, a "0" in second place, father p1,
	// mother m1, sex 1 and phenotype 2.
	EXPECT_EQ(p.G.Properties[0], (std::vector<std::string>{"f1", "0", "p1", "m1", "1", "2"}));
	// Sex is true only for code 1: c1 and p1 carry 1, c2 carries 2.
	EXPECT_EQ(p.G.Sex, (std::vector<bool>{true, false, true}));
	// Parents resolve to row indices: c1's father p1 is row 2, and its mother m1 has no row, hence
	// -1; c1 and its father share one family index.
	EXPECT_EQ(p.G.Fathers[0], 2);
	EXPECT_EQ(p.G.Mothers[0], -1);
	EXPECT_EQ(p.G.famID[0], p.G.famID[2]);
}

// The excluded sample's row has two fields, which would stop the run with a field-count error if
// read; the read succeeding shows excluded rows are skipped before their columns are checked.
TEST_F(plinkTest, removedPedSamplesAreNotExamined) {
	fixtures::owned_panel p;
	p.filter.indExclude["bad"] = false;
	const std::string map = write("b.map", "1 r1 0 100\n");
	const std::string ped = write("b.ped", "f bad\nf ok 0 0 1 1 A A\n");
	p.G.readGenotypePed(ped, map, "0");
	ASSERT_EQ(p.G.IDs, (std::vector<std::string>{"ok"}));
}

// FAM columns are family, sample, father, mother, sex and phenotype. s1's father s2 is row 1, and
// s3's sex "0" reads as false, like "2".
TEST_F(plinkTest, bedSitesAndSamplesKeepTheirColumns) {
	fixtures::owned_panel p;
	const fixtures::matrix m = fixtures::small();
	p.G.readGenotypeBed(write("c.bed", fixtures::bedBytes(m, true)), write("c.bim", fixtures::bimText(m)), write("c.fam", "f1 s1 s2 0 1 -9\nf1 s2 0 0 2 1\n"
		"f2 s3 0 0 0 1\nf3 s4 0 0 1 1\nf4 s5 0 0 1 1\n"));
	EXPECT_EQ(p.G.S->getByIndex(0)->format, snp_format::bed);
	EXPECT_EQ(p.G.Properties[0], (std::vector<std::string>{"f1", "0", "s2", "0", "1", "-9"}));
	EXPECT_EQ(p.G.Fathers[0], 1);
	EXPECT_EQ(p.G.Sex, (std::vector<bool>{true, false, false, true, true}));
}

// PLINK marks an allele it does not know with "0": a monomorphic site
// ("0 A") and a site of missing genotypes only ("0 0") are read.
TEST_F(plinkTest, bimUnknownAllelesAreRead) {
	// A "0" allele passes the check that refuses two equal alleles, and "0" is kept as the allele
	// text.
	fixtures::owned_panel p;
	const std::string bim = write("u.bim", "1 r1 0 100 0 A\n1 r2 0 200 0 0\n");
	// The BED bytes open with the same three bytes that magic(1) builds, followed by the genotype
	// bytes of the two sites.
	p.G.readGenotypeBed(write("u.bed", std::string{char(0x6C), char(0x1B), 1, 0, 5}), bim, write("u.fam", "f a 0 0 1 1\nf b 0 0 2 1\n"));
	ASSERT_EQ(p.G.S->size(), 2);
	EXPECT_EQ(p.G.S->getByIndex(0)->a0, "0");
	EXPECT_EQ(p.G.S->getByIndex(1)->a1, "0");
	EXPECT_TRUE(p.G.Missing[0][1] && p.G.Missing[1][1]);
}

// One malformed input: read drives a reader on a fresh panel, and message is a regular expression
// that the stop message must match, hence the escaped brackets and parentheses.
struct bad_input {
	const char* name;
	std::function<void(genotype_reader&)> read;
	const char* message;
};

// Writes the bytes to a fresh x.bed file and returns its path for the reader.
std::string bed(const std::string& bytes) { return write("x.bed", bytes); }
// Two sites and five samples: a SNP-major block is then 2 bytes per site (five 2-bit codes round
// up to two bytes), and an individual-major block is 1 byte per sample.
const std::string goodBim = "1 r1 0 100 A G\n1 r2 0 200 C T\n";
const std::string goodFam = "f a 0 0 1 1\nf b 0 0 1 1\nf c 0 0 1 1\nf d 0 0 1 1\nf e 0 0 1 1\n";
// The two BED magic bytes followed by the mode byte; the SNP-major cases pass 1 and the
// individual-major cases pass 0.
std::string magic(char mode) { return std::string{char(0x6C), char(0x1B), mode}; }

// Each case breaks one rule and names the message that must end the run. BED cases pair the shared
// goodBim and goodFam with bytes built from magic, so only the part under test is wrong.
const bad_input badInputs[] = {
	{"map_field_count", [](auto& G) { G.readGenotypePed(write("x.ped", ""), write("x.map", "1 r1 0 100\n1 r2 200\n"), "0"); }, "Line=2 found=3 fields expected=4"},
	{"map_position_beyond_int32", [](auto& G) { G.readGenotypePed(write("x.ped", ""), write("x.map", "1 r1 0 4294967396\n"), "0"); },
		"Line=1 position=4294967396 is outside the 32-bit range in \\[.*x.map\\]"},
	{"map_duplicate_position", [](auto& G) { G.readGenotypePed(write("x.ped", ""), write("x.map", "1 r1 0 100\n1 r2 0 100\n"), "0"); }, "Duplicate site pos=100 ref= alt="},
	{"ped_blank_line", [](auto& G) { G.readGenotypePed(write("x.ped", "f a 0 0 1 1 A A\n\n"), write("x.map", "1 r1 0 100\n"), "0"); }, "Line=2 found=0 expected=8"},
	{"ped_one_field", [](auto& G) { G.readGenotypePed(write("x.ped", "lonely\n"), write("x.map", "1 r1 0 100\n"), "0"); }, "Line=1 found=1 expected=8"},
	{"ped_field_count", [](auto& G) { G.readGenotypePed(write("x.ped", "f a 0 0 1 1 A A A\n"), write("x.map", "1 r1 0 100\n"), "0"); }, "Line=1 found=9 expected=8"},
	{"ped_third_allele", [](auto& G) { G.readGenotypePed(write("x.ped", "f a 0 0 1 1 A G\nf b 0 0 1 1 A T\n"), write("x.map", "1 r1 0 100\n"), "0"); },
		"Non biallelic site pos=100 a=T"},
	{"bim_field_count", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", "1 r1 0 100 A\n"), write("x.fam", goodFam)); }, "Line=1 found=5 fields expected=6"},
	{"bim_position_beyond_int32", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", "1 r1 0 -2147483649 A G\n"), write("x.fam", goodFam)); },
		"Line=1 position=-2147483649 is outside the 32-bit range"},
	{"fam_field_count", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", goodBim), write("x.fam", "f a 0 0 1\n")); }, "Line=1 found=5 fields expected=6"},
	{"bed_magic", [](auto& G) { G.readGenotypeBed(bed({char(0x6C), char(0x1C), 1}), write("x.bim", goodBim), write("x.fam", goodFam)); }, "Binary file format unsupported"},
	{"bed_empty", [](auto& G) { G.readGenotypeBed(bed(""), write("x.bim", goodBim), write("x.fam", goodFam)); }, "Binary file format unsupported"},
	{"bed_no_mode_byte", [](auto& G) { G.readGenotypeBed(bed({char(0x6C), char(0x1B)}), write("x.bim", goodBim), write("x.fam", goodFam)); }, "Binary file format unsupported"},
	// 5 samples: 2 bytes per site, 4 needed; the code of sample 5 is the
	// low 2 bits of each second byte, the other 6 are padding.
	{"bed_snp_major_short", [](auto& G) { G.readGenotypeBed(bed(magic(1) + "a\x03" "c"), write("x.bim", goodBim), write("x.fam", goodFam)); },
		"Binary file SM corrupted: the file ends in the block of site 2"},
	// A sixth sample in the padding of site 2: the FAM file lacks it.
	{"bed_snp_major_padding", [](auto& G) { G.readGenotypeBed(bed(magic(1) + "a\x01" "a\x0d"), write("x.bim", goodBim), write("x.fam", goodFam)); },
		"Binary file SM corrupted: the padding bits after the last sample are not zero in the block of site 2 \\(line 2 of \\[.*x.bim\\]\\).*more samples than"},
	// 2 sites: 1 byte per sample, 5 needed.
	{"bed_ind_major_short", [](auto& G) { G.readGenotypeBed(bed(magic(0) + "\x01\x02\x03\x0f"), write("x.bim", goodBim), write("x.fam", goodFam)); },
		"Binary file IM corrupted: the file ends in the block of sample 5"},
	{"bed_ind_major_padding", [](auto& G) { G.readGenotypeBed(bed(magic(0) + "\x01\x02\x03\x1f\x01"), write("x.bim", goodBim), write("x.fam", goodFam)); },
		"Binary file IM corrupted: the padding bits after the last site are not zero in the block of sample 4 \\(line 4 of \\[.*x.fam\\]\\).*more sites than"},
	{"bed_terminating_bits", [](auto& G) { G.readGenotypeBed(bed(magic(1) + "a\x01" "b\x02" "e"), write("x.bim", goodBim), write("x.fam", goodFam)); },
		"Binary file corrupted : terminating bits"},
	// No sample or no site: the BED blocks would have no size to be read by.
	{"fam_empty", [](auto& G) { G.readGenotypeBed(bed(magic(1) + "a\x01"), write("x.bim", goodBim), write("x.fam", "")); },
		"\\[.*x.fam\\] holds no sample line: the FAM file of \\[.*x.bed\\] is empty"},
	{"fam_empty_bed_magic_only", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", goodBim), write("x.fam", "")); }, "x.fam\\] holds no sample line"},
	{"bim_empty", [](auto& G) { G.readGenotypeBed(bed(magic(0)), write("x.bim", ""), write("x.fam", goodFam)); },
		"\\[.*x.bim\\] holds no site line: the BIM file of \\[.*x.bed\\] is empty"},
	// The one allele check: "0" is PLINK's unknown allele, any other repeat
	// (case aside) and any list are refused.
	{"bim_same_alleles", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", "1 r1 0 100 A G\n1 r2 0 200 A a\n"), write("x.fam", goodFam)); },
		"Line=2 a0=A a1=a: the two alleles are the same \\(bases are read without case\\) in \\[.*x.bim\\]"},
	{"bim_multi_allelic", [](auto& G) { G.readGenotypeBed(bed(magic(1)), write("x.bim", "1 r1 0 100 A G,T\n"), write("x.fam", goodFam)); },
		"Site pos=100 alt=G,T is not bi-allelic! at line 1 of \\[.*x.bim\\]"},
	{"ped_same_allele_in_lower_case", [](auto& G) { G.readGenotypePed(write("x.ped", "f a 0 0 1 1 A G T T\nf b 0 0 1 1 A A t T\n"), write("x.map", "1 r1 0 100\n1 r2 0 200\n"), "0"); },
		"Line=2 site pos=200 a0=T a1=t: the two alleles are the same \\(bases are read without case\\) in \\[.*x.ped\\]"},
	{"ped_multi_allelic", [](auto& G) { G.readGenotypePed(write("x.ped", "f a 0 0 1 1 A A,C\n"), write("x.map", "1 r1 0 100\n"), "0"); },
		"Site pos=100 alt=A,C is not bi-allelic! at line 1 of"},
	{"bed_truncated_gzip", [](auto& G) {
		 // A gzip member holding a full SNP-major header and 4000 more bytes.
		 const std::string packed = fixtures::gzipMember(magic(1) + std::string(4000, 'x'));
		 // The member is cut to half its length so the stream ends mid-member, and the reader must
		 // report the file as truncated.
		 G.readGenotypeBed(write("x.bed.gz", packed.substr(0, packed.size() / 2)), write("x.bim", goodBim), write("x.fam", goodFam));
	 },
		"File \\[.*x.bed.gz\\] is truncated"},
};

class plinkBadInput : public ::testing::TestWithParam<bad_input> {};

// A fresh panel per case, so state left by one failing read never reaches the next.
TEST_P(plinkBadInput, stopsWithItsMessage) {
	fixtures::owned_panel p;
	EXPECT_ERROR(GetParam().read(p.G), GetParam().message);
}

// Cases are named by their name field, so each must be a distinct identifier of letters, digits
// and underscores, as gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(plink, plinkBadInput, ::testing::ValuesIn(badInputs), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
