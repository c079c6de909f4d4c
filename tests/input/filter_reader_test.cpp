/*
 * Checks filter_reader, which decides what the input readers keep: initialise sets a half-open
 * position window [from, to), and the include and exclude lists of samples, sites and groups are
 * applied by checkInd, checkSnp and checkGrp. The read*List methods fill those lists from plain or
 * compressed files. Each list entry carries a flag that a check sets when it meets the entry, so
 * the warnUnmatched calls and the removedAll* messages depend on the checks having run first.
 * Calls that log are wrapped in CaptureStdout, and scratch::errorOf returns the message of a fatal
 * error.
 */
#include "input/filter_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/scratch.h"
#include "utils/ofile.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Builds a reader whose window is [from, to); the default end of 1000000000 is the same value that
// warnBeyondDefaultWindow reports as the default end of the input window.
filter_reader windowed(int from = 0, int to = 1000000000) {
	filter_reader f;
	f.initialise(from, to);
	return f;
}

// With every list empty, any name and any group passes, and the window alone decides the sites:
// 100 and 199 are kept, while 99 and 200 fall outside [100, 200).
TEST(filterReader, nothingListedKeepsEverythingInTheWindow) {
	filter_reader f = windowed(100, 200);
	EXPECT_TRUE(f.checkInd("anyone"));
	EXPECT_TRUE(f.checkGrp("EUR", "CEU"));
	EXPECT_FALSE(f.checkSnp(99));
	EXPECT_TRUE(f.checkSnp(100));
	EXPECT_TRUE(f.checkSnp(199));
	EXPECT_FALSE(f.checkSnp(200));
}

// A name passes only if it is on a non-empty include list and not on the exclude list, so "c"
// fails because it is on neither list.
TEST(filterReader, exclusionBeatsInclusion) {
	filter_reader f = windowed(100, 200);
	f.indInclude = {{"a", false}, {"b", false}};
	f.indExclude = {{"b", false}};
	EXPECT_TRUE(f.checkInd("a"));
	EXPECT_FALSE(f.checkInd("b"));
	EXPECT_FALSE(f.checkInd("c"));

	f.snpInclude = {{150, true}, {160, true}, {250, true}};
	f.snpExclude = {{160, true}};
	EXPECT_TRUE(f.checkSnp(150));
	EXPECT_FALSE(f.checkSnp(160));
	EXPECT_FALSE(f.checkSnp(170));
	// An include list never widens the window.
	EXPECT_FALSE(f.checkSnp(250));

	// For groups, either of the two labels being on the include list admits a sample ("AFR" as the
	// second label), and an excluded label rejects it even when the other label is included.
	f.grpInclude = {{"EUR", false}, {"AFR", false}};
	f.grpExclude = {{"YRI", false}};
	EXPECT_TRUE(f.checkGrp("EUR", "CEU"));
	EXPECT_TRUE(f.checkGrp("SAS", "AFR"));
	EXPECT_FALSE(f.checkGrp("AFR", "YRI"));
	EXPECT_FALSE(f.checkGrp("EAS", "CHB"));
}

TEST(filterReader, windowBoundsFromDoubles) {
	const double big = 1e12;
	struct Case {
		double value;
		int64_t expected;
	} cases[] = {
		{123456789.0, 123456789},    // a float would hold 123456792
		{0.0, 0},
		{2.9, 2},
		{-2.9, -2},
		{1e9, 1000000000},
		// One past the largest position: the exclusive end that keeps it.
		{big, 2147483648LL},
		{-big, std::numeric_limits<int32_t>::min()},
		{std::numeric_limits<double>::infinity(), 2147483648LL},
		{std::nan(""), 0},
	};
	// The streamed value names the failing case in the test output.
	for (const auto& c : cases) EXPECT_EQ(filter_reader::windowBound(c.value), c.expected) << c.value;

	filter_reader f;
	// Doubles must not pass through a float, or 123456789 would become 123456792 and this
	// one-position window would keep nothing.
	f.initialise(123456789.0, 123456790.0);
	EXPECT_TRUE(f.checkSnp(123456789));
	EXPECT_FALSE(f.checkSnp(123456788));
	EXPECT_FALSE(f.checkSnp(123456790));
	// The end clamps to 2147483648, one past the int32 maximum, so the largest position stays
	// inside the window.
	f.initialise(0.0, big);
	EXPECT_TRUE(f.checkSnp(std::numeric_limits<int32_t>::max()));
}

// Sites beyond the default end of the window are counted, and each reader
// warns about its own with the options that keep them; a window the user
// chose leaves them out in silence.
TEST(filterReader, sitesBeyondTheDefaultWindowAreWarnedAbout) {
	filter_reader f = windowed(0, 1000000000);
	f.snpExclude = {{2000000000, false}};
	EXPECT_TRUE(f.checkSnp(999999999));
	// The default end is exclusive, so position 1000000000 itself is left out.
	EXPECT_FALSE(f.checkSnp(1000000000));
	EXPECT_FALSE(f.checkSnp(2000000000));     // excluded by the list, not by the window
	EXPECT_FALSE(f.checkSnp(2147483647));
	// With window_end_default still false the window counts as chosen by the user, so nothing is
	// printed even though two sites beyond it were checked.
	CaptureStdout();
	f.warnBeyondDefaultWindow("[a.vcf]");
	EXPECT_EQ(GetCapturedStdout(), "");
	// Only sites checked after this flag is set are counted: 1500000000 and 2147483647 make the
	// count of 2 and give the first position. Position 2000000000 was dropped by the list, not by
	// the window, and is not among them.
	f.window_end_default = true;
	EXPECT_FALSE(f.checkSnp(1500000000));
	EXPECT_FALSE(f.checkSnp(2147483647));
	CaptureStdout();
	f.warnBeyondDefaultWindow("[a.vcf]");
	// The first call used up the count, so this second reader has nothing to report and prints no
	// line.
	f.warnBeyondDefaultWindow("[b.haps]");
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("WARNING: 2 sites of [a.vcf] lie at or beyond position 1000000000, the default end of the input window, and are left out "
	                   "(the first at pos=1500000000); --input-to 2147483648 keeps them, and --output-to 2147483648 writes them\n"),
	          std::string::npos)
		<< out;
	EXPECT_EQ(out.find("b.haps"), std::string::npos) << out;
}

// An include list that names nothing would include everything: refused,
// naming the list and its option, also when only blank lines are in it.
TEST(filterReader, emptyIncludeListsAreRefused) {
	// The blank file holds three whitespace-only lines (space, CR and tab), which must be refused
	// like an empty file.
	const std::string empty = scratch::write("empty.txt", ""), blank = scratch::write("blank.txt", " \n\r\n\t\n");
	// Member-function pointers let one loop run each of the three include readers on both files.
	const struct {
		void (filter_reader::*read)(const std::string&);
		const char* option;
		const char* entities;
	} lists[] = {
		{&filter_reader::readIndIncludeList, "--include-ind", "sample"},
		{&filter_reader::readSnpIncludeList, "--include-snp", "site"},
		{&filter_reader::readGrpIncludeList, "--include-grp", "group"},
	};
	for (const auto& list : lists)
		for (const std::string& file : {empty, blank}) {
			filter_reader f = windowed();
			CaptureStdout();
			// Reading logs a header, so stdout is captured while errorOf collects the fatal
			// message.
			const std::string message = scratch::errorOf([&] { (f.*list.read)(file); });
			GetCapturedStdout();
			EXPECT_EQ(message, "The include list [" + file + "] of " + list.option + " names no " + list.entities + ": it is empty or blank, and an empty include list would keep every " +
			                       list.entities);
		}
	// An empty exclude list excludes nothing, as it says.
	filter_reader f = windowed();
	CaptureStdout();
	// Reading an exclude list from an empty file gives no entries and raises no error.
	f.readIndExcludeList(empty);
	GetCapturedStdout();
	EXPECT_TRUE(f.indExclude.empty());
}

// A control byte in a list line is shown as an escape: a NUL would cut the
// message short.
TEST(filterReader, controlBytesOfAListLineAreEscapedInMessages) {
	filter_reader f = windowed();
	// The explicit length of 9 keeps the embedded NUL in the file; building the string from a C
	// string would stop at that NUL.
	const std::string file = scratch::write("nul.txt", std::string("3823\0abc\n", 9));
	CaptureStdout();
	const std::string message = scratch::errorOf([&] { f.readSnpExcludeList(file); });
	GetCapturedStdout();
	EXPECT_EQ(message, "Line=1 position=3823\\x00abc is not an integer in [" + file + "]");
	f.indIncludeFile = "names.txt";
	// The length of 4 keeps the NUL and ESC bytes in the key, and the warning is expected to print
	// them as escapes.
	f.indInclude = {{std::string("s\0\x1b" "1", 4), false}};
	CaptureStdout();
	f.warnUnmatched("[a.vcf]", "[a.vcf]");
	EXPECT_NE(GetCapturedStdout().find("matches no sample of [a.vcf]: s\\x00\\x1B1\n"), std::string::npos);
}

TEST(filterReader, listLinesLoseCarriageReturnsAndSurroundingBlanks) {
	filter_reader f = windowed();
	// The file has seven lines: "s1", "s1\r", "  s2\t\r", "", " \r", "s3 x" and a final "s1" with
	// no newline. All seven are counted, but they give only three distinct keys: s1, s2 and "s3
	// x".
	const std::string file = scratch::write("ind.txt", "s1\ns1\r\n  s2\t\r\n\n \r\ns3 x\ns1");
	CaptureStdout();
	f.readIndIncludeList(file);
	const std::string out = GetCapturedStdout();
	// Every line counts, blank ones included; blank lines give no key.
	EXPECT_EQ(out, "\nReading individuals to include from input file in [" + file + "]\n  * 7 individuals found in the include list\n");
	ASSERT_EQ(f.indInclude.size(), 3u);
	EXPECT_TRUE(f.checkInd("s1"));
	EXPECT_TRUE(f.checkInd("s2"));
	// Blanks inside a line belong to the name.
	EXPECT_TRUE(f.checkInd("s3 x"));
	EXPECT_FALSE(f.checkInd("s3"));
}

// An empty file prints only the reading header, with no "found" count line.
TEST(filterReader, emptyFileLogsNoCount) {
	filter_reader f = windowed();
	const std::string file = scratch::write("empty.txt", "");
	CaptureStdout();
	f.readGrpExcludeList(file);
	EXPECT_EQ(GetCapturedStdout(), "\nReading groups to exclude from input file in [" + file + "]\n");
	EXPECT_TRUE(f.grpExclude.empty());
}

TEST(filterReader, siteListsReadWholePositions) {
	filter_reader f = windowed();
	// Only the first token of each line is read, and "+77" is accepted. The blank line still
	// counts toward the 5 lines but adds no key.
	const std::string file = scratch::write("snp.txt", "12345 rs1 x\n  +77\r\n\n2147483647\n0\n");
	CaptureStdout();
	f.readSnpExcludeList(file);
	EXPECT_NE(GetCapturedStdout().find("  * 5 snps found in the exclude list\n"), std::string::npos);
	std::vector<int32_t> keys;
	// The keys come out in ascending order, which shows the site lists are kept in an ordered map.
	for (const auto& [bp, flag] : f.snpExclude) keys.push_back(bp);
	EXPECT_EQ(keys, (std::vector<int32_t>{0, 77, 12345, 2147483647}));
}

// Each case is fatal: 2147483648 is one past the int32 maximum, trailing junk or letters make the
// token not an integer, and negative positions are refused.
TEST(filterReader, siteListTokenThatIsNoPositionIsFatal) {
	const struct {
		const char* text;
		const char* message;
	} cases[] = {
		{"100\n2147483648\n", "Line=2 position=2147483648 is outside the 32-bit range in ["},
		{"-99999999999\n", "Line=1 position=-99999999999 is outside the 32-bit range"},
		{"100\n\n18460junk\n", "Line=3 position=18460junk is not an integer in ["},
		{"abc\n", "Line=1 position=abc is not an integer"},
		{"7\n-5\n", "Line=2 position=-5 is negative in ["},
	};
	for (const auto& c : cases) {
		filter_reader f = windowed();
		const std::string file = scratch::write("snp.txt", c.text);
		CaptureStdout();
		const std::string message = scratch::errorOf([&] { f.readSnpIncludeList(file); });
		GetCapturedStdout();
		EXPECT_NE(message.find(c.message), std::string::npos) << message;
	}
}

TEST(filterReader, entriesThatMatchNothingAreReportedOnce) {
	filter_reader f = windowed(0, 1000);
	f.indExcludeFile = "ex.txt";
	f.indExclude = {{"a", false}, {"b", false}, {"zz", false}};
	f.snpIncludeFile = "in.txt";
	f.snpInclude = {{10, false}, {20, false}};
	f.grpIncludeFile = "g.txt";
	f.grpInclude = {{"EUR", false}, {"AFR", false}};
	// "a" and "b" meet the exclude list, leaving only "zz" unmet; "c" is on no list.
	for (const char* name : {"a", "c", "b"}) f.checkInd(name);
	EXPECT_TRUE(f.checkSnp(10));
	EXPECT_TRUE(f.checkSnp(20));
	EXPECT_FALSE(f.checkSnp(30));
	// This check meets AFR, so EUR is the only unmatched group label.
	f.checkGrp("AFR", "YRI");
	CaptureStdout();
	f.warnUnmatched("[x.vcf]", "[x.vcf]");
	f.warnUnmatchedGroups("[r.samples]");
	f.warnUnmatched("[x.vcf]", "[x.vcf]");
	const std::string out = GetCapturedStdout();
	EXPECT_NE(out.find("1 of the 3 names of the sample exclude list [ex.txt] matches no sample of [x.vcf]: zz\n"), std::string::npos) << out;
	EXPECT_NE(out.find("1 of the 2 labels of the group include list [g.txt] matches no population or group of [r.samples]: EUR\n"), std::string::npos) << out;
	// Both positions were met, and the second call says nothing again.
	EXPECT_EQ(out.find("site include list"), std::string::npos) << out;
	size_t warnings = 0;
	for (size_t at = out.find("WARNING"); at != std::string::npos; at = out.find("WARNING", at + 1)) ++warnings;
	EXPECT_EQ(warnings, 2u) << out;
}

// Before any check the include entry is unmet, so the message says the list names none of the
// samples. Once checkInd("x") has met it, both lists are blamed for having removed all the
// samples.
TEST(filterReader, theCauseOfAnEmptyPanelNamesTheLists) {
	filter_reader f = windowed(0, 1000);
	f.indIncludeFile = "in.txt";
	f.indInclude = {{"x", false}};
	EXPECT_EQ(f.removedAllSamples(20, "[a.vcf]"), "the sample include list [in.txt] of --include-ind names none of the 20 samples of [a.vcf]");
	f.checkInd("x");
	f.indExcludeFile = "ex.txt";
	f.indExclude = {{"x", false}};
	EXPECT_EQ(f.removedAllSamples(1, "[a.vcf]"),
	          "the sample exclude list [ex.txt] of --exclude-ind and the sample include list [in.txt] of --include-ind removed all the 1 samples of [a.vcf]");
	// With no site list set, only the window is named, using its half-open bounds.
	EXPECT_EQ(f.removedAllSites(3, "[a.vcf]"), "the input window [0, 1000) removed all the 3 sites of [a.vcf]");
	f.snpExcludeFile = "sites.txt";
	// The flag is preset to true, so this entry counts as met and the list is named among the
	// causes.
	f.snpExclude = {{5, true}};
	EXPECT_EQ(f.removedAllSites(3, "[a.vcf]"), "the site exclude list [sites.txt] of --exclude-snp and the input window [0, 1000) removed all the 3 sites of [a.vcf]");
}

// The check every mode makes once its data are read: nothing kept is
// refused with the cause, anything kept passes.
TEST(filterReader, nothingKeptIsRefusedWithTheCause) {
	filter_reader f = windowed(0, 1000);
	f.indExcludeFile = "all.txt";
	f.indExclude = {{"x", true}};
	// A kept count of 0 is fatal, and the message names the mode and the cause found by
	// removedAllSamples.
	EXPECT_EQ(scratch::errorOf([&] { f.requireSamples("phase", 0, 2, "[a.vcf]"); }),
	          "No sample to phase: the sample exclude list [all.txt] of --exclude-ind removed all the 2 samples of [a.vcf]");
	// When the source held no site at all, the message says so instead of blaming a filter.
	EXPECT_EQ(scratch::errorOf([&] { f.requireSites("convert", 0, 0, "[a.haps]"); }), "No site to convert: [a.haps] holds no site");
	EXPECT_NO_THROW(f.requireSamples("phase", 1, 2, "[a.vcf]"));
	EXPECT_NO_THROW(f.requireSites("phase", 1, 2, "[a.vcf]"));
}

TEST(filterReader, compressedListsReadLikePlainOnes) {
	// Each list is written through ofile under a compressed ending and must read back as the same
	// two labels.
	for (const char* name : {"grp.txt.gz", "grp.txt.bz2"}) {
		const std::string file = scratch::path(name);
		{
			// The inner block closes the file before it is read.
			ofile out(file);
			out << "EUR\nAFR\n";
			out.close();
		}
		filter_reader f = windowed();
		CaptureStdout();
		f.readGrpIncludeList(file);
		GetCapturedStdout();
		EXPECT_EQ(f.grpInclude.size(), 2u) << name;
		EXPECT_TRUE(f.checkGrp("x", "AFR")) << name;
	}
}

}  // namespace
