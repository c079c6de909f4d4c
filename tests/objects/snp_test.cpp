/*
 * Tests the snp site record: the defaults of both constructors and the copy made from a pointer.
 * Further tests cover how push learns at most two alleles and which allele pairs isSNP accepts for
 * each input format. A strand table matches a site against an allele pair, with and without
 * swapped order allowed. The last test runs the readers' shared allele check and compares each
 * thrown message, or the absence of one, with the expected text.
 */
#include "objects/snp.h"

#include <gtest/gtest.h>

namespace {

class snpTest : public ::testing::Test {};

// An unset map position and an unset index both read −1, get(false) returns a0 and get(true)
// returns a1.
TEST_F(snpTest, constructors) {
	snp s("20", 1234, "A", "G", snp_format::vcf);
	EXPECT_EQ(s.chr, "20");
	EXPECT_EQ(s.bp, 1234);
	EXPECT_EQ(s.cm, -1.0);
	EXPECT_EQ(s.idx, -1);
	EXPECT_EQ(s.format, snp_format::vcf);
	EXPECT_TRUE(s.id.empty());
	EXPECT_TRUE(s.properties.empty());
	EXPECT_EQ(s.get(false), "A");
	EXPECT_EQ(s.get(true), "G");

	snp e;
	EXPECT_EQ(e.bp, 0);
	EXPECT_EQ(e.cm, -1.0);
	EXPECT_EQ(e.idx, -1);
	EXPECT_TRUE(e.a0.empty() && e.a1.empty() && e.chr.empty());

	s.properties = {"PASS"};
	s.id = "rs1";
	snp c(&s);
	EXPECT_EQ(c.id, "rs1");
	EXPECT_EQ(c.properties, s.properties);
	EXPECT_EQ(c.a1, "G");
}

// push fills a0 and then a1 with the first two distinct alleles and returns their slot, for
// repeats as well. A third distinct allele returns −1 and leaves both slots as they were.
TEST_F(snpTest, pushLearnsTwoAlleles) {
	snp s("1", 10, "", "", snp_format::ped);
	EXPECT_EQ(s.push("A"), 0);
	EXPECT_EQ(s.push("G"), 1);
	EXPECT_EQ(s.push("A"), 0);
	EXPECT_EQ(s.push("T"), -1);
	EXPECT_EQ(s.a0, "A");
	EXPECT_EQ(s.a1, "G");
}

// VCF needs two single-character alleles, PED accepts a lone one-character a0, and BED accepts "0"
// in place of an allele.
TEST_F(snpTest, isSNP) {
	struct Case {
		std::string a0, a1;
		snp_format format;
		bool expected;
	} cases[] = {
		{"A", "G", snp_format::vcf, true},  {"AT", "G", snp_format::vcf, false}, {"A", "", snp_format::vcf, false},
		{"A", "", snp_format::ped, true},   {"AC", "", snp_format::ped, false},  {"", "", snp_format::ped, false},
		{"A", "GT", snp_format::bed, false}, {"0", "G", snp_format::bed, true},
	};
	for (const auto& c : cases) EXPECT_EQ(snp("1", 1, c.a0, c.a1, c.format).isSNP(), c.expected) << c.a0 << "/" << c.a1;
}

// strand returns 0 when the pair matches in order, 1 when it matches swapped and the third
// argument allows that, and −1 otherwise. A site with one known allele matches on that allele
// alone: PED A/"" against G/A gives 1.
TEST_F(snpTest, strandTable) {
	struct Case {
		std::string a0, a1;
		snp_format format;
		std::string A, B;
		int flippableOn, flippableOff;
	} cases[] = {
		// Two known alleles, any format.
		{"A", "G", snp_format::vcf, "A", "G", 0, 0},
		{"A", "G", snp_format::vcf, "G", "A", 1, -1},
		{"A", "G", snp_format::vcf, "A", "T", -1, -1},
		{"A", "G", snp_format::bed, "G", "A", 1, -1},
		// PED site that saw one allele: a1 stays empty.
		{"A", "", snp_format::ped, "A", "G", 0, 0},
		{"A", "", snp_format::ped, "G", "A", 1, -1},
		{"A", "", snp_format::ped, "C", "T", -1, -1},
		// BED site marked monomorphic by the BIM file, either column.
		{"0", "G", snp_format::bed, "A", "G", 0, 0},
		{"0", "G", snp_format::bed, "G", "A", 1, -1},
		{"A", "0", snp_format::bed, "A", "C", 0, 0},
		{"A", "0", snp_format::bed, "C", "A", 1, -1},
		// No allele known: nothing to match through.
		{"", "", snp_format::ped, "A", "G", -1, -1},
		{"0", "0", snp_format::bed, "A", "G", -1, -1},
		// Other formats get no one-allele rule: "0" is an allele text there.
		{"A", "0", snp_format::vcf, "A", "C", -1, -1},
	};
	for (const auto& c : cases) {
		const snp s("1", 100, c.a0, c.a1, c.format);
		EXPECT_EQ(s.strand(c.A, c.B, true), c.flippableOn) << c.a0 << "/" << c.a1 << " fmt " << static_cast<int>(c.format) << " vs " << c.A << "/" << c.B;
		EXPECT_EQ(s.strand(c.A, c.B, false), c.flippableOff) << c.a0 << "/" << c.a1 << " fmt " << static_cast<int>(c.format) << " vs " << c.A << "/" << c.B << " aligned";
	}
}

// The one allele check of every reader, with the message naming the line
// and the file.
TEST_F(snpTest, checkAlleles) {
	// names sets the column labels and layout of the message, and unknown is the allele text
	// allowed to repeat. So "0"/"0" passes when unknown is "0" and fails without it, while A/A
	// fails either way.
	struct Case {
		std::string a0, a1;
		const allele_columns* names;
		const char* unknown;
		std::string message;   // empty when the pair is a site
	} cases[] = {
		{"A", "G", &site_allele_columns, "", ""},
		{"AT", "A", &site_allele_columns, "", ""},
		{"A", "", &ped_allele_columns, "", ""},                 // a PED site that met one allele
		{"0", "A", &site_allele_columns, "0", ""},              // PLINK's unknown allele
		{"0", "0", &site_allele_columns, "0", ""},
		{"A", ".", &vcf_allele_columns, "", ""},                // VCF's missing ALT: refused by calls, not here
		{"0", "0", &site_allele_columns, "", "Line=7 a0=0 a1=0: the two alleles are the same in [f.txt]"},
		{"A", "A", &site_allele_columns, "0", "Line=7 a0=A a1=A: the two alleles are the same in [f.txt]"},
		{"T", "t", &vcf_allele_columns, "", "Line=7 REF=T ALT=t: the two alleles are the same (bases are read without case) in [f.txt]"},
		{"acg", "ACG", &site_allele_columns, "", "Line=7 a0=acg a1=ACG: the two alleles are the same (bases are read without case) in [f.txt]"},
		{"T", "T", &ped_allele_columns, "", "Line=7 site pos=100 a0=T a1=T: the two alleles are the same in [f.txt]"},
		{"A", "G,T", &vcf_allele_columns, "", "Site pos=100 alt=G,T is not bi-allelic! at line 7 of [f.txt]"},
		{"A,C", "G", &site_allele_columns, "0", "Site pos=100 ref=A,C is not bi-allelic! at line 7 of [f.txt]"},
		{"A,C", "", &ped_allele_columns, "", "Site pos=100 ref=A,C is not bi-allelic! at line 7 of [f.txt]"},
		{std::string("A\0", 2), std::string("a\0", 2), &site_allele_columns, "", "Line=7 a0=A\\x00 a1=a\\x00: the two alleles are the same (bases are read without case) in [f.txt]"},
	};
	for (const Case& c : cases) {
		std::string message;
		try {
			checkAlleles(c.a0, c.a1, 100, *c.names, c.unknown, 7, "f.txt");
		} catch (const std::exception& e) {
			message = e.what();
		}
		// An empty expected message means the call must not throw.
		EXPECT_EQ(message, c.message) << c.a0 << "/" << c.a1;
	}
}

}  // namespace
