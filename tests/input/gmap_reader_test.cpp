/*
 * Tests the genetic map reader and the BAM list reader on small files written to scratch. The map
 * reader must print its count and keep each line's position and centiMorgan value in file order,
 * duplicates and compressed input included. It must stop with a message naming the line for a
 * wrong column count, a decreasing or too low entry, a non-finite or non-numeric value, or a
 * position beyond 32 bits. The BAM list reader splits three columns into col1, col2 and col3 and
 * refuses a short line.
 */
#include "input/gmap_reader.h"

#include <gtest/gtest.h>

#include "input/bamlist_reader.h"
#include "common/scratch.h"
#include "utils/ofile.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string HEADER = "position COMBINED_rate(cM/Mb) Genetic_Map(cM)\n";

TEST(gmapReader, readsAndCounts) {
	// Tabs and a CR line end are fine.
	const std::string file = scratch::write("map.txt", HEADER + "0 0 0.0\n100 1.5 0.0\n100 1.5 0.0\n250\t0.2\t1.25\r\n");
	gmap_reader M;
	CaptureStdout();
	M.readGeneticMapFile(file);
	// The whole stdout is compared, including the leading blank line and the path in brackets.
	EXPECT_EQ(GetCapturedStdout(), "\nReading genetic map in [" + file + "]\n  * 4 genetic positions found\n");
	EXPECT_EQ(M.vec_pos, (std::vector<int>{0, 100, 100, 250}));
	EXPECT_EQ(M.vec_cm, (std::vector<double>{0.0, 0.0, 0.0, 1.25}));
}

TEST(gmapReader, headerOnly) {
	const std::string file = scratch::write("map.txt", HEADER);
	gmap_reader M;
	CaptureStdout();
	M.readGeneticMapFile(file);
	EXPECT_NE(GetCapturedStdout().find("  * 0 genetic positions found"), std::string::npos);
	EXPECT_TRUE(M.vec_pos.empty());
	EXPECT_TRUE(M.vec_cm.empty());
}

TEST(gmapReader, keepsEqualLinesAndCompressedInput) {
	const std::string file = scratch::path("map.txt.gz");
	{
		// The writer is closed inside the block so that the file is complete before the reader
		// opens it.
		ofile out(file);
		out << HEADER << "100 1.5 0.0\n100 1.5 0.0\n250 0.2 1.25\n";
		out.close();
	}
	gmap_reader M;
	CaptureStdout();
	M.readGeneticMapFile(file);
	GetCapturedStdout();
	EXPECT_EQ(M.vec_pos, (std::vector<int>{100, 100, 250}));
	EXPECT_EQ(M.vec_cm, (std::vector<double>{0.0, 0.0, 1.25}));
}

TEST(gmapReader, malformedMapsAreFatal) {
	struct Case {
		const char* what;
		std::string body;
		std::string message;
	} cases[] = {
		// Lines are those of the file, the header being line 1.
		{"four columns", "100 0 0.1\n200 0 0.2 x\n", "Parsing line 3 of \\[.*\\] : incorrect number of columns, observed: 4 expected: 3"},
		{"negative first", "-5 0 0.0\n", "Wrong order in your genetic map file -1bp / -1\\.00000cM > -5bp / 0\\.00000cM at line 2 of"},
		{"decreasing cM", "100 0 0.5\n200 0 0.25\n", "Wrong order in your genetic map file 100bp / 0\\.50000cM > 200bp / 0\\.25000cM at line 3"},
		{"decreasing bp", "200 0 0.5\n100 0 0.6\n", "Wrong order in your genetic map file 200bp / 0\\.50000cM > 100bp / 0\\.60000cM"},
		{"not a number", "100 0 nan\n", "Parsing line 2 of .* : centiMorgan value nan is not a finite number"},
		{"infinite", "100 0 0.1\n200 0 inf\n", "Parsing line 3 of .* : centiMorgan value inf is not a finite number"},
		{"overflowing cM", "100 0 1e999\n", "Parsing line 2 of .* : centiMorgan value 1e999 is not a finite number"},
		{"position past 32 bits", "100 0 0.1\n4294967396 0 0.2\n", "Parsing line 3 of .* : position 4294967396 is outside the 32-bit range"},
		// Read as 0 or as their leading digits, these stretched the map.
		{"position text", "abc 0 0.0\n", "Parsing line 2 of .* : position abc is not an integer"},
		{"position trailing text", "100 0 0.0\n12x 0 0.1\n", "Parsing line 3 of .* : position 12x is not an integer"},
		{"cM text", "100 0 0.0\n200 0 abc\n", "Parsing line 3 of .* : centiMorgan value abc is not a number"},
		{"cM trailing text", "100 0 0.5x\n", "Parsing line 2 of .* : centiMorgan value 0.5x is not a number"},
	};
	for (const auto& c : cases) {
		// The trace labels any failure with the case name. Each case rewrites bad.txt and reads it
		// with a fresh reader.
		SCOPED_TRACE(c.what);
		const std::string file = scratch::write("bad.txt", HEADER + c.body);
		gmap_reader M;
		EXPECT_ERROR(M.readGeneticMapFile(file), c.message);
	}
}

TEST(bamlistReader, readsThreeColumns) {
	const std::string file = scratch::write("bams.txt", "a.bam s1 0\nb.bam s2 17\n");
	bamlist_reader B;
	CaptureStdout();
	B.readBamList(file);
	EXPECT_EQ(GetCapturedStdout(), "\nReading bam file list in [" + file + "]\n  * 2 BAM files specified\n");
	EXPECT_EQ(B.col1, (std::vector<std::string>{"a.bam", "b.bam"}));
	EXPECT_EQ(B.col2, (std::vector<std::string>{"s1", "s2"}));
	// The third column is read as an integer, while the first two are kept as text.
	EXPECT_EQ(B.col3, (std::vector<int>{0, 17}));
	const std::string bad = scratch::write("bad.txt", "a.bam s1 0\nb.bam s2\n");
	// A line with two columns stops the run, and its message counts lines from 1 since this list
	// has no header.
	EXPECT_ERROR(B.readBamList(bad), "Parsing line 2 of \\[.*\\] : incorrect number of columns, observed: 2 expected: 3");
}

}  // namespace
