/*
 * Tests the reader of site windows. Each line names a window and lists physical positions, which
 * readPairs resolves to indexes in the site set and reports per line. checkAndOrder then sorts
 * each window and checks for repeated window IDs. The fixture's two variants at 400 make that
 * position ambiguous. Short lines, unknown or ambiguous positions and non-numeric or out-of-range
 * numbers must each end with their own message.
 */
#include "input/pair_reader.h"

#include <gtest/gtest.h>

#include "containers/snp_set.h"
#include "common/scratch.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class pairReaderTest : public ::testing::Test {
protected:
	void SetUp() override {
		// Sites at 100, 200, 300, and two variants at 400.
		for (auto [bp, alt] : std::vector<std::pair<int, const char*>>{{100, "G"}, {200, "G"}, {300, "G"}, {400, "G"}, {400, "T"}})
			S.put(std::make_unique<snp>("1", bp, "A", alt, snp_format::haps));
		S.indexing();
	}
	snp_set S;
};

TEST_F(pairReaderTest, resolvesAndSorts) {
	// w1 lists 300 200 100, read as indexes 2 1 0. w2 uses a tab, a CRLF ending and a repeated
	// 100.
	const std::string file = scratch::write("sets.txt", "w1 300 200 100\nw2\t100 100\r\n");
	pair_reader P;
	CaptureStdout();
	P.readPairs(file, &S);
	EXPECT_EQ(GetCapturedStdout(), "\nReading sets of sites in [" + file + "]\n  * 2 windows read\n");
	EXPECT_EQ(P.IDs, (std::vector<std::string>{"w1", "w2"}));
	EXPECT_EQ(P.Indexes[0], (std::vector<int32_t>{2, 1, 0}));
	// checkAndOrder sorts each window in ascending order and keeps w2's repeated index.
	P.checkAndOrder();
	EXPECT_EQ(P.Indexes[0], (std::vector<int32_t>{0, 1, 2}));
	EXPECT_EQ(P.Indexes[1], (std::vector<int32_t>{0, 0}));
}

TEST_F(pairReaderTest, emptyFileGivesNoWindow) {
	const std::string file = scratch::write("sets.txt", "");
	pair_reader P;
	CaptureStdout();
	P.readPairs(file, &S);
	EXPECT_NE(GetCapturedStdout().find("  * 0 windows read"), std::string::npos);
	EXPECT_TRUE(P.IDs.empty());
}

TEST_F(pairReaderTest, malformedFilesAreFatal) {
	struct Case {
		const char* what;
		std::string body;
		std::string message;
	} cases[] = {
		{"single position", "w1 100 200\nw2 100\n", "Line=2 found=2 expected at least 3"},
		{"empty line", "w1 100 200\n\nw2 100 200\n", "Line=2 found=0 expected at least 3"},
		{"two sites", "w1 100 400\n", "More than 1 site at position = 400"},
		{"no site", "w1 100 150\n", "No site at position = 150"},
		{"not a number", "w1 100 x\n", "Line=1 position=x is not an integer"},
		{"past 32 bits", "w1 100 4294967396\n", "Line=1 position=4294967396 is outside the 32-bit range"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const std::string file = scratch::write("bad.txt", c.body);
		pair_reader P;
		EXPECT_ERROR(P.readPairs(file, &S), c.message);
	}
}

// The duplicate w1 is read without complaint; only checkAndOrder reports it, naming both lines.
TEST_F(pairReaderTest, duplicateIdentifierStopsAfterReading) {
	const std::string file = scratch::write("sets.txt", "w1 100 200\nw2 100 300\nw1 200 300\n");
	pair_reader P;
	CaptureStdout();
	P.readPairs(file, &S);
	EXPECT_NE(GetCapturedStdout().find("  * 3 windows read"), std::string::npos);
	const std::string message = scratch::errorOf([&] { P.checkAndOrder(); });
	EXPECT_NE(message.find("Duplicate window ID = w1 at line 3 of [" + file + "] (first at line 1 of [" + file + "])"), std::string::npos) << message;
}

}  // namespace
