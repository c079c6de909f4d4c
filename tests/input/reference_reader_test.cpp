// Reference panel: sample and group selection, mapping of legend sites
// onto the main sites (with swapped alleles), and the alignment report
// written before the run stops.

#include "input/reference_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "genotype_fixtures.h"
#include "objects/snp.h"
#include "utils/lfile.h"

namespace {

using scratch::slurp;
using scratch::write;

// Every test starts with flippable set, so a legend site with swapped alleles is inverted rather
// than reported, and the filter is initialised before any reader uses it.
class referenceTest : public ::testing::Test {
protected:
	void SetUp() override {
		LOG.muteC();
		filter.flippable = true;
		filter.initialise(0, 1000000000);
	}
	void TearDown() override {
		LOG.unmuteC();
	}
	// Main sites: (position, a0, a1), in order.
	void sites(const std::vector<std::tuple<int, std::string, std::string>>& list) {
		for (const auto& [bp, a0, a1] : list) main.putSnp("1", bp, a0, a1, snp_format::vcf);
		main.S->indexing();
	}
	// filter is declared before main, so it is built first; main is constructed from it.
	filter_reader filter;
	genotype_reader main{filter, false};
};

// Three reference samples with a sex column: r2 alone is AFR, and r1, r2 and r3 carry sex codes 1,
// 2 and 0, of which only 1 reads as true.
const std::string samples = "sample population group sex\nr1 EUR GBR 1\nr2 AFR YRI 2\nr3 EUR GBR 0\n";

// Main position 300 holds two sites, so legend lines l4 and l5 each map to the main site whose
// alleles they share. l2 is C/T written as T/C, so it is read with its haplotypes inverted, and
// its extra fields are tolerated.
TEST_F(referenceTest, mapsLegendSitesAndFlipsSwappedAlleles) {
	sites({{100, "A", "G"}, {200, "C", "T"}, {300, "A", "G"}, {300, "A", "T"}});
	filter.grpExclude["AFR"] = false;
	reference_reader R(filter, main.S.get());
	// The legend site at 250 maps nowhere: its haplotypes line is skipped
	// unread, whatever it holds.
	const std::string legend = write("p.legend", "id position a0 a1\nl1 100 A G\nl2 200 T C x y\nl3 250 A C\nl4 300 A T\nl5 300 A G\n");
	// Six columns per line: two haplotypes for each of r1, r2 and r3.
	const std::string haps = write("p.haps", "1 0 1 1 0 1\n1 0 0 0 1 1\nbroken\n0 1 1 0 1 0\n1 1 0 0 0 1\n");
	R.readReferenceTarsel(haps, legend, write("p.samples", samples));
	EXPECT_EQ(R.IDs, (std::vector<std::string>{"r1", "r3"}));
	EXPECT_EQ(R.Sex, (std::vector<bool>{true, false}));
	EXPECT_TRUE(R.problems.empty());
	// Sref keeps all five legend lines in file order, mapped or not.
	EXPECT_EQ(R.Sref->size(), 5);
	EXPECT_EQ(R.Sref->getByIndex(0)->id, "l1");
	EXPECT_EQ(R.Sref->getByIndex(0)->format, snp_format::legend);
	// Main sites in order 100, 200 (flipped legend line), 300 A/G (l5), 300 A/T (l4).
	EXPECT_EQ(R.H0[0], (std::vector<bool>{true, false, true, false}));
	EXPECT_EQ(R.H1[0], (std::vector<bool>{false, true, true, true}));
	// r3 reads columns 5 and 6: l1 "0 1", l2 "1 1" flipped to (0, 0), l5 "0 1" and l4 "1 0".
	EXPECT_EQ(R.H0[1], (std::vector<bool>{false, false, false, true}));
	EXPECT_EQ(R.H1[1], (std::vector<bool>{true, false, true, false}));
}

// The sample header has three names and no sex column. r1's two-field row counts as group ALL,
// r3's second field is ALL and r2's is EUR, so including ALL keeps r1 and r3.
TEST_F(referenceTest, twoFieldRowsBelongToGroupAllAndSexIsUnknownWithoutItsColumn) {
	sites({{100, "A", "G"}});
	filter.grpInclude["ALL"] = false;
	reference_reader R(filter, main.S.get());
	R.readReferenceTarsel(write("g.haps", "1 1 0 0 1 0\n"), write("g.legend", "id pos a0 a1\nl1 100 A G\n"), write("g.samples", "s p g\nr1 EUR\nr2 EUR GBR\nr3 ALL GBR\n"));
	EXPECT_EQ(R.IDs, (std::vector<std::string>{"r1", "r3"}));
	EXPECT_EQ(R.Sex, (std::vector<bool>{false, false}));
	EXPECT_EQ(R.H0, (std::vector<std::vector<bool>>{{true}, {true}}));
	// The haps line "1 1 0 0 1 0" gives r1 (1, 1) and r3 (1, 0).
	EXPECT_EQ(R.H1, (std::vector<std::vector<bool>>{{true}, {false}}));
}

// With flippable off, the swapped legend line at 200 is a strand problem. LOG.open sets a prefix,
// and both report files are written under it before the run stops.
TEST_F(referenceTest, withAlignedAllelesASwappedLegendSiteIsAStrandProblem) {
	sites({{100, "A", "G"}, {200, "C", "T"}});
	filter.flippable = false;
	ASSERT_TRUE(LOG.open(scratch::path("aligned")));
	const std::string prefix = LOG.getPrefix();
	reference_reader R(filter, main.S.get());
	EXPECT_ERROR(R.readReferenceTarsel(write("a.haps", "0 0 0 0 0 0\n0 0 0 0 0 0\n"), write("a.legend", "id pos a0 a1\nl1 100 A G\nl2 200 T C\n"), write("a.samples", samples)),
		"Reference and Main panels are not well aligned:\n  \\* #Missing sites in reference panel = 0\n  \\* #Misaligned sites between panels = 1\n  \\* #Multiple alignments between panels = 0");
	// main_flippable follows filter.flippable: it prints 0 here, and 1 in the next test.
	EXPECT_EQ(slurp(prefix + ".snp.strand"), "type\tpos\tmain_id\tmain_A\tmain_B\tmain_flippable\tref_id\tref_A\tref_B\tref_flippable\nStrand\t200\t\tC\tT\t0\tl2\tT\tC\t0\n");
	EXPECT_EQ(slurp(prefix + ".snp.strand.exclude"), "200\n");
}

// There are five problem lines: 100 missing, each of the two legend lines at 200, and x3 against
// each of the two main sites at 300. The summary counts one site of each kind.
TEST_F(referenceTest, missingMisalignedAndMultipleSitesAreAllReported) {
	// 100: no legend site; 200: two incompatible legend sites; 300: one
	// legend site fitting both main sites (A/G and, swapped, G/A).
	sites({{100, "A", "G"}, {200, "C", "T"}, {300, "A", "G"}, {300, "G", "A"}});
	ASSERT_TRUE(LOG.open(scratch::path("misaligned")));
	const std::string prefix = LOG.getPrefix();
	reference_reader R(filter, main.S.get());
	// The id is set on the main site list after R is built, and the report still shows it as
	// main_id.
	main.S->getByIndex(0)->id = "m100";
	// The message lists only the first three problems, then the total.
	EXPECT_ERROR(R.readReferenceTarsel(write("m.haps", ""), write("m.legend", "id pos a0 a1\nx1 200 C G\nx2 200 A T\nx3 300 A G\n"), write("m.samples", samples)),
		"#Missing sites in reference panel = 1\n  \\* #Misaligned sites between panels = 1\n  \\* #Multiple alignments between panels = 1\n"
		"  \\* site pos=100 id=m100 A/G of the main panel: no line of the legend \\[.*m.legend\\] at that position\n"
		"  \\* site pos=200 C/T of the main panel: line 2 of the legend \\[.*m.legend\\] has the alleles C/G\n"
		"  \\* site pos=200 C/T of the main panel: line 3 of the legend \\[.*m.legend\\] has the alleles A/T\n"
		"  \\* ... \\(5 problems in all\\)\n"
		"  \\* The sites are listed in \\[.*misaligned.snp.strand\\]; rerun with --exclude-snp .*misaligned.snp.strand.exclude to leave them out");
	EXPECT_EQ(slurp(prefix + ".snp.strand"),
		"type\tpos\tmain_id\tmain_A\tmain_B\tmain_flippable\tref_id\tref_A\tref_B\tref_flippable\n"
		"Missing\t100\tm100\tA\tG\t1\tNA\tNA\tNA\t1\n"
		"Strand\t200\t\tC\tT\t1\tx1\tC\tG\t0\n"
		"Strand\t200\t\tC\tT\t1\tx2\tA\tT\t0\n"
		"Multiple\t300\t\tA\tG\t1\tx3\tA\tG\t0\n"
		"Multiple\t300\t\tG\tA\t1\tx3\tA\tG\t0\n");
	// One position per report line, so 200 and 300 each appear twice.
	EXPECT_EQ(slurp(prefix + ".snp.strand.exclude"), "100\n200\n200\n300\n300\n");
}

// LOG.open fails because the directory does not exist. Site 100 is absent from the header-only
// legend, so a report is needed, and failing to create it ends the run with the system's error
// text.
TEST_F(referenceTest, reportThatCannotBeCreatedEndsTheRun) {
	sites({{100, "A", "G"}});
	ASSERT_FALSE(LOG.open(scratch::path("x") + "/missing-dir/run"));
	reference_reader R(filter, main.S.get());
	EXPECT_ERROR(R.readReferenceTarsel(write("w.haps", ""), write("w.legend", "id pos a0 a1\n"), write("w.samples", samples)),
		"The report file \\[.*/missing-dir/run.snp.strand\\] is impossible to create: No such file or directory");
}

// A malformed reference case: the three file texts and the regular expression its stop message
// must match.
struct bad_input {
	const char* name;
	std::string legend, haps, samples;
	const char* message;
};

const bad_input badInputs[] = {
	{"sample_row_one_field", "id pos a0 a1\nl 100 A G\n", "0 0\n", "s p g\nlonely\n", "Line=2 found=1 fields, expected more than 3 in \\[.*samples\\]"},
	{"sample_row_short_of_sex_column", "id pos a0 a1\nl 100 A G\n", "0 0\n", "s p g sex\nr1 EUR GBR 1\nr2 EUR GBR\n",
		"Line=3 found=3 fields, expected at least 4 \\(sex column\\) in \\[.*\\]"},
	{"legend_three_fields", "id pos a0 a1\nl 100 A\n", "", samples, "Line=2 found=3 fields, expected more  than 4"},
	{"legend_position_beyond_int32", "id pos a0 a1\nl 2147483648 A G\n", "", samples, "Line=2 position=2147483648 is outside the 32-bit range in \\[.*legend\\]"},
	{"haps_field_count", "id pos a0 a1\nl 100 A G\n", "0 1 0\n", samples, "Line=1 found=3 fields, expected=6"},
	{"haps_fewer_lines", "id pos a0 a1\nl 100 A G\nm 101 A G\n", "0 1 0 1 0 1\n", samples, "Found 1 lines in \\[.*haps\\], expected=2"},
	// Anything but 0 or 1 used to count as allele 0.
	{"haps_entry_x", "id pos a0 a1\nl 100 A G\n", "0 1 x 1 0 1\n", samples, "Line=1 sample=.* found=x expected 0 or 1 in \\[.*haps\\]"},
	{"haps_entry_2", "id pos a0 a1\nl 100 A G\n", "0 1 0 2 0 1\n", samples, "found=2 expected 0 or 1"},
	{"haps_entry_dash", "id pos a0 a1\nl 100 A G\n", "- 1 0 1 0 1\n", samples, "found=- expected 0 or 1"},
	{"legend_position_text", "id pos a0 a1\nl 1x0 A G\n", "", samples, "Line=2 position=1x0 is not an integer in \\[.*legend\\]"},
	{"haps_more_lines", "id pos a0 a1\nl 100 A G\n", "0 1 0 1 0 1\n0 0 0 0 0 0\n", samples, "Line=2 is beyond the 1 sites of the legend"},
	{"legend_line_twice", "id pos a0 a1\nl 100 A G\nl 100 A G\n", "", samples, "Line=3 site pos=100 A/G repeats line 2 in \\[.*legend\\]"},
	{"legend_same_alleles", "id pos a0 a1\nl 100 A G\nm 200 c C\n", "", samples, "Line=3 a0=c a1=C: the two alleles are the same \\(bases are read without case\\) in \\[.*legend\\]"},
	{"legend_multi_allelic", "id pos a0 a1\nl 100 A,C G\n", "", samples, "Site pos=100 ref=A,C is not bi-allelic! at line 2 of \\[.*legend\\]"},
	// Without its header, the legend's first site is read as the header.
	{"legend_without_header", "l 100 A G\n", "", samples,
		"site pos=100 A/G of the main panel: no line of the legend \\[.*legend\\] at that position \\(line 1 holds it but is read as the header"},
};

// Adds parameters to referenceTest, so each case gets the muted log, the flippable filter and the
// main site list.
class referenceBadInput : public referenceTest, public ::testing::WithParamInterface<bad_input> {};

TEST_P(referenceBadInput, stopsWithItsMessage) {
	// Every case runs against the single main site 100 A/G.
	sites({{100, "A", "G"}});
	reference_reader R(filter, main.S.get());
	const bad_input& c = GetParam();
	// readReferenceTarsel takes the haps, legend and samples paths in that order, unlike the field
	// order of bad_input.
	EXPECT_ERROR(R.readReferenceTarsel(write("b.haps", c.haps), write("b.legend", c.legend), write("b.samples", c.samples)), c.message);
}

INSTANTIATE_TEST_SUITE_P(reference, referenceBadInput, ::testing::ValuesIn(badInputs), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
