// The recombination-map and genotyping-error reports.

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "pedwise/pedhap.h"
#include "pedwise_test_helpers.h"

namespace {

// Reads a file into its lines without their newline characters; a file that cannot be opened gives
// an empty vector, since getline fails at once.
std::vector<std::string> linesOf(const std::string& file) {
	std::ifstream in(file);
	std::vector<std::string> lines;
	std::string line;
	while (std::getline(in, line)) lines.push_back(line);
	return lines;
}

}  // namespace

TEST(PedhapReports, NoChildrenGiveHeadersOnly) {
	// Three sites at 1000, 2000 and 3000 bp; neither sample names a parent, so there is no child
	// to map or to check.
	auto r = pedtest::makeRun(3, 1.0, {{"b", "0", "0", "1", "010", "101"}, {"a", "0", "0", "2", "000", "111"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	const std::string rec = scratch::path("none.rec"), err = scratch::path("none.err");
	// Stdout is captured so the progress messages can be compared exactly and in their order.
	testing::internal::CaptureStdout();
	EXPECT_EQ(P.recombinationMap(rec), 0);
	EXPECT_EQ(P.genotypingError(err), 0);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(linesOf(rec), std::vector<std::string>{"PARENT CHILD 1000 2000 3000"});
	EXPECT_EQ(linesOf(err), std::vector<std::string>{"ID\tfather\tmother\tRSID1\tPOS\tPROB_ERROR"});
	// Error detection visits every sample in id order, a before b, though b was given first; each
	// line shows the sample, then its father and mother with 0 for none.
	EXPECT_EQ(out,
	          "Calculating recombination map and writing to " + rec + "\n" + "Writing probable genotype errors to " + err +
	              "\nDetecting errors for: a - 0 - 0\nDetecting errors for: b - 0 - 0\n");
}

TEST(PedhapReports, RecombinationLines) {
	// A trio and a father-only child whose father is homozygous everywhere.
	auto r = pedtest::makeRun(4, 2.0,
	                          {{"f", "0", "0", "1", "0101", "1010"}, {"m", "0", "0", "2", "0011", "1100"},
	                           {"k", "f", "m", "1", "0110", "0000"}, {"h", "0", "0", "1", "0110", "0110"},
	                           {"hk", "h", "absent", "2", "0110", "1111"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	const std::string rec = scratch::path("trio.rec");
	testing::internal::CaptureStdout();
	P.recombinationMap(rec);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Mapping recombination for: k - f - m\n"), std::string::npos);
	// The mother named absent is no sample of the run, so she is printed as 0.
	EXPECT_NE(out.find("Mapping recombination for: hk - h - 0\n"), std::string::npos);
	const std::vector<std::string> lines = linesOf(rec);
	// One header, then one row per child and known parent: two for k and one for hk.
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0], "PARENT CHILD 1000 2000 3000 4000");
	// Families in order of their smallest id: (f, k, m) before (h, hk).
	EXPECT_EQ(lines[1].rfind("k f\t", 0), 0u);
	EXPECT_EQ(lines[2].rfind("k m\t", 0), 0u);
	// Each row starts with the child's id, then the parent's, then a tab; h is homozygous at every
	// site, so each value for hk is 0.
	EXPECT_EQ(lines[3], "hk h\t0 0 0 0 ");
	// Every value followed by one blank; the last site holds 0.
	std::istringstream fields(lines[1].substr(lines[1].find('\t') + 1));
	std::vector<double> values{std::istream_iterator<double>(fields), std::istream_iterator<double>()};
	ASSERT_EQ(values.size(), 4u);
	EXPECT_EQ(values[3], 0.0);
	EXPECT_EQ(lines[1].back(), ' ');
}

TEST(PedhapReports, GenotypingErrorListsTheDisagreeingSite) {
	// Both parents homozygous 0 at site 2 but the child homozygous 1 there.
	auto r = pedtest::makeRun(10, 1.0,
	                          {{"f", "0", "0", "1", "0100100110", "1000011001"}, {"m", "0", "0", "2", "0100101100", "1001010011"},
	                           {"k", "f", "m", "1", "0110100110", "1011010011"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	const std::string err = scratch::path("trio.err");
	testing::internal::CaptureStdout();
	P.genotypingError(err);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Detecting errors for: f - 0 - 0\n"), std::string::npos);  // founders are listed too
	const std::vector<std::string> lines = linesOf(err);
	// Header plus exactly one line; on failure the unexpected third line is printed.
	ASSERT_EQ(lines.size(), 2u) << (lines.size() > 2 ? lines[2] : "");
	// Index 2 is the third site, at 3000 bp; the RSID column holds a dash.
	EXPECT_EQ(lines[1].rfind("k\tf\tm\t-\t3000\t", 0), 0u) << lines[1];
	EXPECT_GT(std::stod(lines[1].substr(lines[1].rfind('\t') + 1)), 0.1);
}

TEST(PedhapReports, UnwritableFileIsSilent) {
	auto r = pedtest::makeRun(2, 1.0, {{"a", "0", "0", "1", "01", "10"}});
	pedhap P(r->filter, r->GH, r->header1, r->header2);
	testing::internal::CaptureStdout();
	// The directory does not exist: both reports still return 0 and raise nothing, and the
	// captured output is discarded.
	EXPECT_EQ(P.recombinationMap("/nonexistent-dir/x.rec"), 0);
	EXPECT_EQ(P.genotypingError("/nonexistent-dir/x.err"), 0);
	testing::internal::GetCapturedStdout();
}
