// Windows of segments and the per-slot move masks.

#include <limits>

#include <gtest/gtest.h>

#include "genotype_graph_helpers.h"
#include "utils/putils.h"

namespace {

// Builds a graph of the given number of segments, each holding the one entry "01" and linked by
// segments + 1 layers all "0>0", so the window tests depend on the segment count alone.
std::unique_ptr<genotype_graph> chain(int segments) {
	std::vector<std::vector<std::string>> segs(segments, std::vector<std::string>{"01"});
	std::vector<std::string> layers(segments + 1, "0>0");
	return graphtest::makeGraph(1, segs, layers);
}

}  // namespace

// For a 10-segment chain the single window runs over fs 0 to ts 19 (2 × 10 − 1) and over segments
// fg 0 to tg 9, so fs and ts count two per segment.
TEST(GraphWindows, FewSegmentsFormOneWindow) {
	struct Case {
		int segments;
		int64_t span, window;
	} cases[] = {{10, 3000000, 2000000}, {3, 100000000, 100000}, {2, 1000000, 1}, {5, 0, 100000}, {5, 100, 0}};
	for (const Case& c : cases) {
		auto g = chain(c.segments);
		std::vector<int> fs, ts, fg, tg;
		g->cluster(c.span, c.window, fs, ts, fg, tg);
		// Only the case {5, 100, 0} skips the checks below, but its call to cluster must still
		// return.
		if (c.segments >= 4 && c.window <= 1) continue;  // cut into several
		ASSERT_EQ(fs.size(), 1u) << c.segments;
		EXPECT_EQ(fs[0], 0);
		EXPECT_EQ(ts[0], 2 * c.segments - 1);
		EXPECT_EQ(fg[0], 0);
		EXPECT_EQ(tg[0], c.segments - 1);
	}
}

// Each window must hold 5 to 7 segments and start at the second-to-last segment of the window
// before it: a window over segments 0 to 5 is followed by one starting at 4.
TEST(GraphWindows, WindowsOverlapByTwoSegments) {
	auto g = chain(40);
	// Seeded so the 20 repeated calls are reproducible, and every call must meet the same bounds.
	putils::initRandom(3);
	for (int rep = 0; rep < 20; rep++) {
		std::vector<int> fs, ts, fg, tg;
		g->cluster(10000000, 1000000, fs, ts, fg, tg);
		ASSERT_GE(fs.size(), 2u);
		EXPECT_EQ(fg.front(), 0);
		EXPECT_EQ(tg.back(), 39);
		for (size_t w = 0; w < fs.size(); w++) {
			const int n = tg[w] - fg[w] + 1;
			EXPECT_GE(n, 5);
			EXPECT_LE(n, 7);
			EXPECT_EQ(fs[w], 2 * fg[w]);
			EXPECT_EQ(ts[w], 2 * tg[w] + 1);
			if (w > 0) {
				EXPECT_EQ(fg[w], tg[w - 1] - 1);
			}
		}
	}
}

TEST(GraphWindows, WindowLengthIsClampedTo64BitSpan) {
	EXPECT_EQ(genotype_graph::windowLength(0.1, 50000000), 100000);
	EXPECT_EQ(genotype_graph::windowLength(2.0, 50000000), 2000000);
	EXPECT_EQ(genotype_graph::windowLength(3000.0, 50000000), 50000000);   // 3e9 would overflow an int
	EXPECT_EQ(genotype_graph::windowLength(1e300, 5000000000LL), 5000000000LL);
	EXPECT_EQ(genotype_graph::windowLength(1e-9, 50000000), 1);
	EXPECT_EQ(genotype_graph::windowLength(std::numeric_limits<double>::quiet_NaN(), 10), 1);
	EXPECT_EQ(genotype_graph::windowLength(2.0, 0), 1);
	// A window longer than the chromosome gives one window.
	auto g = chain(30);
	std::vector<int> fs, ts, fg, tg;
	g->cluster(1000000, genotype_graph::windowLength(3000.0, 1000000), fs, ts, fg, tg);
	EXPECT_EQ(fs.size(), 1u);
}

// The expected shapes read as products of neighbouring node counts, 1 × 3, 3 × 4 and 4 × 1, taken
// from the segments of 3 and 4 entries.
TEST(GraphWindows, MasksAreTheProductOfEachSlotsNodes) {
	auto g = graphtest::makeGraph(4, {{"0", "1", "0"}, {"0", "1", "0", "1"}},
	                              {"0>0,0>0,0>0,0>0 0>2,0>1,0>0,0>0", "0>1,0>0,0>0,0>0 2>3,1>0,0>0,0>0",
	                               "1>0,0>0,0>0,0>0 3>0,0>0,0>0,0>0"});
	std::vector<std::vector<std::vector<std::vector<bool>>>> M;
	g->mask(M);
	ASSERT_EQ(M.size(), 4u);
	ASSERT_EQ(M[0].size(), 3u);
	EXPECT_EQ(M[0][0].size(), 1u);
	EXPECT_EQ(M[0][0][0], std::vector<bool>({true, false, true}));
	ASSERT_EQ(M[0][1].size(), 3u);
	EXPECT_EQ(M[0][1][0], std::vector<bool>({false, true, false, true}));
	EXPECT_EQ(M[0][1][1], std::vector<bool>({false, false, false, false}));
	EXPECT_EQ(M[0][1][2], std::vector<bool>({false, true, false, true}));
	ASSERT_EQ(M[0][2].size(), 4u);
	EXPECT_EQ(M[0][2][1], std::vector<bool>({true}));
	EXPECT_EQ(M[0][2][0], std::vector<bool>({false}));
	EXPECT_EQ(M[1][1][1], std::vector<bool>({true, false, false, false}));
}

// F holds one flag per byte value, and for layer 0 exactly two of them are set.
TEST(GraphWindows, ByteValueSetsOfALayer) {
	auto g = graphtest::makeGraph(2, {{"0", "1", "1"}}, {"0>1,0>1 0>1,0>2", "1>0,2>0"});
	std::vector<bool> F;
	g->mask1D(0, F);
	ASSERT_EQ(F.size(), 256u);
	for (int v = 0; v < 256; v++) EXPECT_EQ(F[v], v == 0x10 || v == 0x20) << v;
	EXPECT_EQ(g->countHaps(0), 2);
	EXPECT_EQ(g->countHaps(1), 2);
}
