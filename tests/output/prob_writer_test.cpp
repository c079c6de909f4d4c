// The probability file: %g formatting, the output filter, and a table of
// the wrong shape refused before anything is written.

#include <gtest/gtest.h>

#include "output/filter_writer.h"
#include "output/prob_writer.h"
#include "common/scratch.h"
#include "writer_fixtures.h"

TEST(ProbWriter, OneLinePerKeptSiteOneColumnPerKeptGraph) {
	writer_set run;
	std::vector<std::vector<float>> table = {
		{0.5f, 1.0f, 0.0f}, {0.000123f, 1.5e-05f, 123456.0f}, {1234567.0f, -2.0f, 0.25f}, {1.0f / 3.0f, 0.0f, 0.0f}};
	filter_writer output;
	prob_writer P(output, run.GH, table);
	const std::string file = scratch::path("probs.txt");
	P.writeProbabilities(file);
	// Graph order, one column per graph: h1, kid (the trio), u, dc.
	EXPECT_EQ(scratch::slurp(file),
	          "1 rs1 100 0.5 0.000123 1.23457e+06 0.333333\n"
	          "1 rs2 200 1 1.5e-05 -2 0\n"
	          "1 rs3 300 0 123456 0.25 0\n");

	output.indExclude["kid"] = false;
	output.snpExclude[200] = true;
	P.writeProbabilities(file);
	EXPECT_EQ(scratch::slurp(file), "1 rs1 100 0.5 1.23457e+06 0.333333\n1 rs3 300 0 0.25 0\n");

	output.indInclude["nobody"] = false;
	P.writeProbabilities(file);
	EXPECT_EQ(scratch::slurp(file), "1 rs1 100\n1 rs3 300\n");
}

TEST(ProbWriterDeathTest, TableShapeIsCheckedBeforeWriting) {
	writer_set run;
	filter_writer output;
	const std::string file = scratch::path("shape.txt");
	std::vector<std::vector<float>> rows(3, std::vector<float>(3, 0.0f));
	prob_writer P(output, run.GH, rows);
	EXPECT_ERROR(P.writeProbabilities(file), "Probability table has 3 rows for 4 individuals");
	rows.push_back(std::vector<float>(2, 0.0f));
	EXPECT_ERROR(P.writeProbabilities(file), "Probability table row 3 has 2 values for 3 sites");
}
