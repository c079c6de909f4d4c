// HAPS/SAMPLE input: both layouts line by line, the filter applied to
// samples and sites (dropped samples keep their columns), and every
// format error with its message.

#include <gtest/gtest.h>

#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "input/haplotype_reader.h"
#include "common/scratch.h"

namespace {

struct read_result {
	std::string log;
};

// Writes both files under fixed scratch names, reads them, and returns everything the reader
// printed.
std::string readPair(haplotype_reader& R, const std::string& haps, const std::string& sample) {
	const std::string h = scratch::path("r.haps"), s = scratch::path("r.sample");
	scratch::spit(h, haps);
	scratch::spit(s, sample);
	::testing::internal::CaptureStdout();
	R.readHaplotypeTarsel(h, s);
	return ::testing::internal::GetCapturedStdout();
}

// Builds a fresh reader over the given filter, so each expected failure starts clean.
void readDies(filter_reader& filter, const std::string& haps, const std::string& sample, const std::string& pattern) {
	const std::string h = scratch::path("d.haps"), s = scratch::path("d.sample");
	scratch::spit(h, haps);
	scratch::spit(s, sample);
	haplotype_reader R(filter);
	EXPECT_ERROR(R.readHaplotypeTarsel(h, s), pattern);
}

// Two header lines, then samples a, b and c. b's line has a tab and two extra fields.
const std::string SAMPLE3 = "ID_1 ID_2 missing\n0 0 0\nfa a 0\nfb b\tx y\nfc c 0\n";

}  // namespace

TEST(HaplotypeReader, BothLayoutsAndTheFilter) {
	filter_reader filter;
	// Sample b and the site at 150 are filtered out.
	filter.indExclude["b"] = false;
	filter.snpExclude[150] = true;
	haplotype_reader R(filter);
	// Lines mix the layout with five leading columns and the one with six. The 120 after the
	// dropped 150 passes because order is checked against 100, the last kept site. The CRLF ending
	// is accepted.
	const std::string log = readPair(R,
		"1 rs1 100 A G 1 0 1 1 0 1\n"
		"1 rs2 extra 150 C T 1 1 1 1 1 1\n"  // excluded, and not the last kept site
		"1 rs3 120 G T 0 1 0 0 1 0\n"
		"1 rs4 X 200 A C 0 0 1 1 1 1\r\n",
		SAMPLE3);
	EXPECT_EQ(R.header, "ID_1 ID_2 missing");
	EXPECT_EQ(R.types, "0 0 0");
	EXPECT_EQ(R.IDs, (std::vector<std::string>{"a", "c"}));
	EXPECT_EQ(R.Properties[0], (std::vector<std::string>{"fa", "0"}));
	ASSERT_EQ(R.S->size(), 3);
	EXPECT_EQ(R.S->getByIndex(1)->id, "rs3");
	EXPECT_EQ(R.S->getByIndex(2)->properties, std::vector<std::string>{"X"});
	EXPECT_EQ(R.S->getByIndex(2)->bp, 200);
	EXPECT_EQ(R.S->getByIndex(2)->idx, 2);
	EXPECT_EQ(R.S->getByIndex(2)->format, snp_format::haps);
	// Sample c sits in columns 5 and 6 whatever b's filtering.
	EXPECT_EQ(R.H0[1], (std::vector<bool>{false, true, true}));
	// H0 and H1 are indexed by kept sample, each holding one value per kept site. c's columns read
	// 0 1, 1 0 and 1 1 at rs1, rs3 and rs4, giving H0 {0,1,1} and H1 {1,0,1}.
	EXPECT_EQ(R.H1[1], (std::vector<bool>{true, false, true}));
	EXPECT_EQ(R.H0[0], (std::vector<bool>{true, false, false}));
	EXPECT_EQ(R.getInd("c"), 1);
	// A dropped sample is not found, so getInd gives -1.
	EXPECT_EQ(R.getInd("b"), -1);
	EXPECT_NE(log.find("  * 2 individuals included\n  * 1 individuals excluded\n"), std::string::npos) << log;
	EXPECT_NE(log.find("  * New HAP/SAMPLE format detected\n  * 3 sites included\n  * 1 sites excluded\n"), std::string::npos) << log;
}

TEST(HaplotypeReader, NewFormatLineDependsOnTheLastLineOnly) {
	filter_reader filter;
	haplotype_reader R(filter);
	// Only the last line decides the layout message. The first line has the extra column and the
	// last does not, so no message is printed while both sites are still read.
	const std::string log = readPair(R, "1 rs1 X 100 A G 1 0\n1 rs2 200 C T 0 1\n", "h\nt\nfa a 0\n");
	EXPECT_EQ(log.find("New HAP/SAMPLE format detected"), std::string::npos);
	EXPECT_EQ(R.S->size(), 2);
}

TEST(HaplotypeReaderDeathTest, FormatErrors) {
	filter_reader all;
	readDies(all, "", "h\nt\nfa a 0\nfb b\n", "Line=4 found=2 fields, expected more that 3");
	// One sample needs 7 or 8 fields, and 9 fits neither.
	readDies(all, "1 rs1 100 A G 1 0 1 1\n", "h\nt\nfa a 0\n", "Line=1 found=9 fields, expected=7 or 8");
	readDies(all, "1 rs1 100 A G 1 0\n1 rs2 100 A G 1\n", "h\nt\nfa a 0\n", "Line=2 found=6 fields, expected=7 or 8");
	readDies(all, "", "h\nt\nfa a 0\nfb a 0\n", "Two individuals or more have the following ID : a");
	readDies(all, "1 rs1 100 A G 1 0\n1 rs2 99 A G 1 0\n", "h\nt\nfa a 0\n", "Wrong ordering in physical positions curr_pos=99 prev_pos=100");
	readDies(all, "1 rs1 100 A G 1 0\n1 rs2 9999999999 A G 1 0\n", "h\nt\nfa a 0\n", "Line=2 position=9999999999 is outside the 32-bit range");
	readDies(all, "1 rs1 1x0 A G 1 0\n", "h\nt\nfa a 0\n", "Line=1 position=1x0 is not an integer");
	readDies(all, "1 rs1 100 A G 1 0\n1 rs2 -3 A G 1 0\n", "h\nt\nfa a 0\n", "Line=2 position=-3 is negative in \\[");
	// The one allele check of every reader, and a trailing column that the
	// field count would read as the layout with six leading columns.
	readDies(all, "1 rs1 100 A a 1 0\n", "h\nt\nfa a 0\n", "Line=1 a0=A a1=a: the two alleles are the same \\(bases are read without case\\) in \\[.*d.haps\\]");
	readDies(all, "1 rs1 100 A G,T 1 0\n", "h\nt\nfa a 0\n", "Site pos=100 alt=G,T is not bi-allelic! at line 1 of \\[.*d.haps\\]");
	// Eight fields with one sample select the six-column layout, so the fourth field, A, is parsed
	// as the position.
	readDies(all, "1 rs1 100 A G 1 0\n1 rs2 200 A G 1 0 1\n", "h\nt\nfa a 0\n",
	         "Line=2 position=A is not an integer: the line has a column too many \\(found=8 fields, expected=7 with field 3 = 200 as its position\\)");
	// Each allele other than 0 or 1, including a letter and a sign, is rejected with the sample
	// named.
	for (const char* entry : {"x", "2", "a", "-"})
		readDies(all, std::string("1 rs1 100 A G 1 ") + entry + "\n", "h\nt\nfa a 0\n", std::string("Line=1 sample=a found=") + entry + " expected 0 or 1");
	filter_reader window;
	// With this window the site at 100 is not kept, so 5 is compared with 10.
	window.initialise(0, 50);
	// The order test comes before the filter and compares with the last
	// kept site only.
	readDies(window, "1 rs1 10 A G 1 0\n1 rs2 100 A G 1 0\n1 rs3 5 A G 1 0\n", "h\nt\nfa a 0\n",
	         "Wrong ordering in physical positions curr_pos=5 prev_pos=10");
}

TEST(HaplotypeReader, RepeatOfADroppedSampleGoesUnnoticed) {
	filter_reader filter;
	filter.indExclude["a"] = false;
	haplotype_reader R(filter);
	// The repeated a lines are dropped with their sample, so no duplicate is raised. b then sits
	// in columns 5 and 6 and reads 0 0.
	readPair(R, "1 rs1 100 A G 1 0 1 1 0 0\n", "h\nt\nfa a 0\nfa a 0\nfb b 0\n");
	EXPECT_EQ(R.IDs, std::vector<std::string>{"b"});
	EXPECT_EQ(R.H0[0], std::vector<bool>{false});
}

TEST(HaplotypeReader, EmptySampleFileGivesNoSamples) {
	filter_reader filter;
	haplotype_reader R(filter);
	// A haps line with no allele columns still gives a site when there are no samples.
	readPair(R, "1 rs1 100 A G\n", "");
	EXPECT_EQ(R.header, "");
	EXPECT_TRUE(R.IDs.empty());
	EXPECT_EQ(R.S->size(), 1);
}

// Files written from PLINK input keep its "0" for an allele it does not
// know: "0 A" and "0 0" are read.
TEST(HaplotypeReader, PlinkUnknownAllelesAreRead) {
	filter_reader filter;
	haplotype_reader R(filter);
	// An allele written as 0 is taken as it stands, whether on one side or on both.
	readPair(R, "1 rs1 100 0 A 0 0\n1 rs2 200 0 0 0 0\n", "h\nt\nfa a 0\n");
	EXPECT_EQ(R.S->size(), 2);
}
