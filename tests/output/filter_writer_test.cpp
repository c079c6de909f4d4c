// The output filter: exclusion over inclusion, the half-open window that an
// include list never widens, the copy from the input filter, and the list
// readers that nothing calls but that must still behave.

#include <gtest/gtest.h>

#include "input/filter_reader.h"
#include "output/filter_writer.h"
#include "common/scratch.h"

TEST(FilterWriter, SamplesExclusionWinsOverInclusion) {
	filter_writer f;
	EXPECT_TRUE(f.checkInd("anyone"));
	f.indExclude["both"] = false;
	EXPECT_FALSE(f.checkInd("both"));
	EXPECT_TRUE(f.checkInd("other"));
	f.indInclude["both"] = false;
	f.indInclude["in"] = false;
	EXPECT_FALSE(f.checkInd("both"));
	EXPECT_TRUE(f.checkInd("in"));
	EXPECT_FALSE(f.checkInd("other"));
	EXPECT_FALSE(f.checkInd("IN"));  // exact bytes
	EXPECT_FALSE(f.checkInd("in "));
}

TEST(FilterWriter, SitesWindowAndLists) {
	filter_writer f;
	f.setL(100);
	f.setR(200);
	struct Case {
		int bp;
		bool kept;
	} window[] = {{99, false}, {100, true}, {199, true}, {200, false}, {-5, false}};
	for (const Case& c : window) EXPECT_EQ(f.checkSnp(c.bp), c.kept) << c.bp;
	f.snpInclude[150] = true;
	f.snpInclude[250] = true;
	f.snpInclude[160] = true;
	f.snpExclude[160] = true;
	EXPECT_TRUE(f.checkSnp(150));
	EXPECT_FALSE(f.checkSnp(250));  // an include list never widens the window
	EXPECT_FALSE(f.checkSnp(160));  // excluded and included: excluded
	EXPECT_FALSE(f.checkSnp(151));
}

TEST(FilterWriter, CopiesTheInputFilterThenTakesItsOwnWindow) {
	filter_reader in;
	in.initialise(10, 20);
	in.indExclude["x"] = false;
	in.snpInclude[15] = true;
	in.snpInclude[1000000005] = true;
	in.grpInclude["EUR"] = false;
	filter_writer out;
	out.initialise(in);
	EXPECT_EQ(out.L, 10);
	EXPECT_EQ(out.R, 20);
	EXPECT_FALSE(out.checkInd("x"));
	EXPECT_TRUE(out.checkSnp(15));
	EXPECT_FALSE(out.checkSnp(16));
	// The output window options always reach the filter; their defaults
	// keep positions in [0, 1000000000).
	out.setL(static_cast<int32_t>(0.0f));
	out.setR(static_cast<int32_t>(1000000000.0f));
	EXPECT_FALSE(out.checkSnp(1000000005));
	out.setR(static_cast<int32_t>(2000000000.0f));
	EXPECT_TRUE(out.checkSnp(1000000005));
	EXPECT_EQ(static_cast<int32_t>(1500.9f), 1500);
}

TEST(FilterWriter, ListReadersCountLinesAndKeepKeysOnce) {
	const std::string names = scratch::path("names.txt"), positions = scratch::path("positions.txt");
	scratch::spit(names, "a\nb c\na\n");
	scratch::spit(positions, "  15 x\r\n3\n\n15\n");
	filter_writer f;
	::testing::internal::CaptureStdout();
	f.readIndExcludeList(names);
	f.readSnpIncludeList(positions);
	f.readIndIncludeList(scratch::path("missing-file"));
	const std::string log = ::testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("\nReading individuals to exclude from output file in [" + names + "]\n  * 3 individuals found in the exclude list\n"),
	          std::string::npos) << log;
	EXPECT_NE(log.find("  * 4 snps found in the include list"), std::string::npos);  // blank line included
	EXPECT_NE(log.find("\nReading individuals to include from output file in ["), std::string::npos);
	EXPECT_EQ(log.find("individuals found in the include list"), std::string::npos);  // nothing read, no count
	EXPECT_EQ(f.indExclude.size(), 2u);
	EXPECT_EQ(f.indExclude.count("b c"), 1u);
	EXPECT_EQ(f.snpInclude.size(), 2u);  // 15 and 3
	EXPECT_TRUE(f.indInclude.empty());
}
