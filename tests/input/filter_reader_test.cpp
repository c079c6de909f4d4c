#include "input/filter_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/scratch.h"
#include "utils/ofile.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

filter_reader windowed(int from = 0, int to = 1000000000) {
	filter_reader f;
	f.initialise(from, to);
	return f;
}

TEST(filterReader, nothingListedKeepsEverythingInTheWindow) {
	filter_reader f = windowed(100, 200);
	EXPECT_TRUE(f.checkInd("anyone"));
	EXPECT_TRUE(f.checkGrp("EUR", "CEU"));
	EXPECT_FALSE(f.checkSnp(99));
	EXPECT_TRUE(f.checkSnp(100));
	EXPECT_TRUE(f.checkSnp(199));
	EXPECT_FALSE(f.checkSnp(200));
}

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
		int32_t expected;
	} cases[] = {
		{123456789.0, 123456789},    // a float would hold 123456792
		{0.0, 0},
		{2.9, 2},
		{-2.9, -2},
		{1e9, 1000000000},
		{big, std::numeric_limits<int32_t>::max()},
		{-big, std::numeric_limits<int32_t>::min()},
		{std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
		{std::nan(""), 0},
	};
	for (const auto& c : cases) EXPECT_EQ(filter_reader::windowBound(c.value), c.expected) << c.value;

	filter_reader f;
	f.initialise(123456789.0, 123456790.0);
	EXPECT_TRUE(f.checkSnp(123456789));
	EXPECT_FALSE(f.checkSnp(123456788));
	EXPECT_FALSE(f.checkSnp(123456790));
}

TEST(filterReader, sampleListsKeepWholeLines) {
	filter_reader f = windowed();
	const std::string file = scratch::write("ind.txt", "s1\ns1\ns2 x\r\ns1");
	CaptureStdout();
	f.readIndIncludeList(file);
	const std::string out = GetCapturedStdout();
	EXPECT_EQ(out, "\nReading individuals to include from input file in [" + file + "]\n  * 4 individuals found in the include list\n");
	ASSERT_EQ(f.indInclude.size(), 2u);
	EXPECT_TRUE(f.checkInd("s1"));
	// Carriage return and blanks belong to the name.
	EXPECT_FALSE(f.checkInd("s2"));
	EXPECT_TRUE(f.checkInd("s2 x\r"));
}

TEST(filterReader, emptyFileLogsNoCount) {
	filter_reader f = windowed();
	const std::string file = scratch::write("empty.txt", "");
	CaptureStdout();
	f.readGrpExcludeList(file);
	EXPECT_EQ(GetCapturedStdout(), "\nReading groups to exclude from input file in [" + file + "]\n");
	EXPECT_TRUE(f.grpExclude.empty());
}

TEST(filterReader, siteListsReadLeadingIntegers) {
	filter_reader f = windowed();
	const std::string file = scratch::write("snp.txt", "12345 rs1 x\n  +77\nrs99\n\n2147483647\n-5\n");
	CaptureStdout();
	f.readSnpExcludeList(file);
	EXPECT_NE(GetCapturedStdout().find("  * 6 snps found in the exclude list\n"), std::string::npos);
	std::vector<int32_t> keys;
	for (const auto& [bp, flag] : f.snpExclude) keys.push_back(bp);
	EXPECT_EQ(keys, (std::vector<int32_t>{-5, 0, 77, 12345, 2147483647}));
}

TEST(filterReader, sitePositionBeyond32BitsIsFatal) {
	filter_reader f = windowed();
	const std::string file = scratch::write("snp.txt", "100\n2147483648\n");
	EXPECT_ERROR(f.readSnpIncludeList(file), "Line=2 position=2147483648 is outside the 32-bit range");
	const std::string neg = scratch::write("neg.txt", "-99999999999\n");
	EXPECT_ERROR(f.readSnpExcludeList(neg), "Line=1 position=-99999999999");
}

TEST(filterReader, compressedListsReadLikePlainOnes) {
	for (const char* name : {"grp.txt.gz", "grp.txt.bz2"}) {
		const std::string file = scratch::path(name);
		{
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
