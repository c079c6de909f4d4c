// The output filter: exclusion over inclusion, the half-open window that an
// include list never widens, and the copy of the input filter's lists under
// a window of its own.

#include <gtest/gtest.h>

#include "input/filter_reader.h"
#include "output/filter_writer.h"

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
	f.initialise(100, 200);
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
	EXPECT_EQ(out.from, 10);
	EXPECT_EQ(out.to, 20);
	EXPECT_FALSE(out.checkInd("x"));
	EXPECT_TRUE(out.checkSnp(15));
	EXPECT_FALSE(out.checkSnp(16));
	// The output window options always reach the filter; their defaults
	// keep positions in [0, 1000000000).
	out.initialise(0.0, 1e9);
	EXPECT_FALSE(out.checkSnp(1000000005));
	out.initialise(0.0, 2e9);
	EXPECT_TRUE(out.checkSnp(1000000005));
	out.initialise(1500.9, 2e9);
	EXPECT_EQ(out.from, 1500);
}
