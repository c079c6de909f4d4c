/*
 * Checks genotype_reader, the panel that holds sample IDs, the per-sample genotype planes G0, G1
 * and Missing, the site catalogue S and the pedigree links. putInd first asks the filter and then
 * appends the sample to every per-sample list, and putSnp filters a site before checking its order
 * and alleles. indexingPedigrees resolves parent names against the samples already added and
 * numbers the families, so samples must all be added before it runs. readSex then sets Sex from a
 * two-column file.
 */
#include "input/genotype_reader.h"

#include <gtest/gtest.h>

#include "common/scratch.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// SetUp widens the window before each test builds its reader from the shared filter.
class panelTest : public ::testing::Test {
protected:
	void SetUp() override { filter.initialise(0, 1000000000); }
	// Adds the samples, then links them: each entry is {id, father, mother}.
	std::string pedigree(genotype_reader& G, const std::vector<std::array<std::string, 3>>& rows) {
		std::vector<std::string> fathers, mothers;
		for (const auto& r : rows)
			if (G.putInd(r[0])) {
				fathers.push_back(r[1]);
				mothers.push_back(r[2]);
			}
		CaptureStdout();
		G.indexingPedigrees(fathers, mothers);
		return GetCapturedStdout();
	}
	filter_reader filter;
};

// A new sample gets -1 for its family and its parents, false (female) for its sex, and an empty
// slot in every other list. getInd returns the index of a sample, or -1 for an unknown name.
TEST_F(panelTest, putIndAppendsEveryList) {
	genotype_reader G(filter, false);
	ASSERT_TRUE(G.putInd("a"));
	ASSERT_TRUE(G.putInd("b"));
	EXPECT_EQ(G.IDs, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(G.Order, (std::vector<int>{0, 1}));
	EXPECT_EQ(G.famID, (std::vector<int>{-1, -1}));
	EXPECT_EQ(G.Fathers, (std::vector<int>{-1, -1}));
	EXPECT_EQ(G.Sex, (std::vector<bool>{false, false}));
	for (auto* list : {&G.G0, &G.G1, &G.Missing, &G.Scaffold}) EXPECT_EQ(list->size(), 2u);
	EXPECT_EQ(G.Probs.size(), 2u);
	EXPECT_EQ(G.Properties.size(), 2u);
	EXPECT_EQ(G.Children.size(), 2u);
	EXPECT_EQ(G.getInd("b"), 1);
	EXPECT_EQ(G.getInd("c"), -1);
}

// A filtered sample returns false without being stored, so seeing "x" again is not a duplicate; a
// second kept "y" is fatal.
TEST_F(panelTest, duplicateSampleIsFatalUnlessTheFirstWasFiltered) {
	filter.indExclude["x"] = false;
	genotype_reader G(filter, false);
	EXPECT_FALSE(G.putInd("x"));
	EXPECT_FALSE(G.putInd("x"));
	EXPECT_TRUE(G.putInd("y"));
	EXPECT_ERROR(G.putInd("y"), "Two individuals or more have the following ID : y");
}

// getInd must follow IDs changed directly, with no stale index after a push or a reorder.
TEST_F(panelTest, lookupsFollowEntriesAddedDirectly) {
	genotype_reader G(filter, false);
	ASSERT_TRUE(G.putInd("a"));
	G.IDs.push_back("b");
	EXPECT_EQ(G.getInd("b"), 1);
	G.IDs.assign({"b", "a"});
	EXPECT_EQ(G.getInd("b"), 0);
	EXPECT_EQ(G.getInd("a"), 1);
}

// The window is [100, 1000) and 150 is excluded, so 50 and 150 give nullptr. A new site has idx -1
// until the catalogue is indexed.
TEST_F(panelTest, putSnpFiltersAndChecks) {
	filter.initialise(100, 1000);
	filter.snpExclude[150] = true;
	genotype_reader G(filter, false);
	EXPECT_EQ(G.putSnp("1", 50, "A", "G", snp_format::vcf), nullptr);
	snp* s = G.putSnp("1", 200, "A", "G", snp_format::vcf);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->format, snp_format::vcf);
	EXPECT_EQ(s->idx, -1);
	// Another pair at the same position is a second site.
	EXPECT_NE(G.putSnp("1", 200, "A", "T", snp_format::vcf), nullptr);
	// Filtered sites take no part in the order test.
	EXPECT_EQ(G.putSnp("1", 150, "A", "G", snp_format::vcf), nullptr);
	EXPECT_EQ(G.S->size(), 2);
	// The order check compares against the last kept site, at 200, so 199 fails.
	EXPECT_ERROR(G.putSnp("1", 199, "A", "G", snp_format::vcf), "Wrong ordering in physical positions curr_pos=199 prev_pos=200");
	// The same position and the same alleles make a duplicate even when the formats differ (vcf,
	// then bed).
	EXPECT_ERROR(G.putSnp("1", 200, "A", "G", snp_format::bed), "Duplicate site pos=200 ref=A alt=G");
	EXPECT_ERROR(G.putSnp("1", 400, "A", "G,T", snp_format::vcf), "Site pos=400 alt=G,T is not bi-allelic!");
	// One allele check for every format: a list, or one allele twice.
	EXPECT_ERROR(G.putSnp("1", 400, "A", "G,T", snp_format::gen), "Site pos=400 alt=G,T is not bi-allelic!");
	EXPECT_ERROR(G.putSnp("1", 400, "T", "t", snp_format::vcf), "REF=T ALT=t: the two alleles are the same \\(bases are read without case\\)");
	EXPECT_ERROR(G.putSnp("1", 400, "A", "A", snp_format::bed), "a0=A a1=A: the two alleles are the same");
	// Two "0" alleles from bed are accepted, while two identical bases are refused.
	EXPECT_NE(G.putSnp("1", 400, "0", "0", snp_format::bed), nullptr);
}

// Even inside a window that reaches -1000, a negative position adds no site.
TEST_F(panelTest, negativePositionIsRefused) {
	filter.initialise(-1000, 1000);
	genotype_reader G(filter, false);
	EXPECT_EQ(G.putSnp("1", -5, "A", "G", snp_format::vcf), nullptr);
	EXPECT_EQ(G.S->size(), 0);
}

// PED sites carry empty alleles, so two at one position are always duplicates.
TEST_F(panelTest, pedSitesWithTheSamePositionAreDuplicates) {
	genotype_reader G(filter, false);
	ASSERT_NE(G.putSnp("1", 10, "", "", snp_format::ped), nullptr);
	EXPECT_ERROR(G.putSnp("1", 10, "", "", snp_format::ped), "Duplicate site pos=10 ref= alt=");
}

// Families are numbered in order of first appearance. In the last case a, b and e form family 0
// and c, d form family 1, so famID is {0, 0, 1, 1, 0}.
TEST_F(panelTest, pedigreeSummaryAndFamilies) {
	struct Case {
		std::vector<std::array<std::string, 3>> rows;
		std::string summary;
		std::vector<int> famID;
	} cases[] = {
		{{{"u1", "0", "0"}, {"u2", "0", "0"}}, "2 unrelateds / 0 duos / 0 trios in 2 different families", {0, 1}},
		{{{"kid", "dad", "mum"}, {"u", "0", "0"}, {"dad", "0", "0"}, {"mum", "0", "0"}},
		 "1 unrelateds / 0 duos / 1 trios in 2 different families", {0, 1, 0, 0}},
		{{{"kid", "dad", "nobody"}, {"dad", "0", "0"}}, "0 unrelateds / 1 duos / 0 trios in 1 different families", {0, 0}},
		// Two families, the second reached only through a child listed last.
		{{{"a", "0", "0"}, {"b", "0", "0"}, {"c", "0", "0"}, {"d", "c", "0"}, {"e", "a", "b"}},
		 "0 unrelateds / 1 duos / 1 trios in 2 different families", {0, 0, 1, 1, 0}},
	};
	for (const auto& c : cases) {
		genotype_reader G(filter, false);
		const std::string out = pedigree(G, c.rows);
		EXPECT_EQ(out, "  * " + c.summary + "\n");
		EXPECT_EQ(G.famID, c.famID) << c.summary;
	}
}

// "mum" is filtered and never stored, so kid (index 0) is a duo with dad (index 1): Fathers is {1,
// -1}, and only dad is a founder.
TEST_F(panelTest, filteredParentCountsAsAbsent) {
	filter.indExclude["mum"] = false;
	genotype_reader G(filter, false);
	EXPECT_EQ(pedigree(G, {{"kid", "dad", "mum"}, {"dad", "0", "0"}, {"mum", "0", "0"}}),
	          "  * 0 unrelateds / 1 duos / 0 trios in 1 different families\n");
	EXPECT_EQ(G.Fathers, (std::vector<int>{1, -1}));
	EXPECT_EQ(G.Mothers, (std::vector<int>{-1, -1}));
	EXPECT_EQ(G.Children[1], (std::vector<int>{0}));
	EXPECT_TRUE(G.isFounder(1));
	EXPECT_FALSE(G.isFounder(0));
}

// Phased as a duo or a trio, these links would make an individual copy
// from itself: they are dropped with a warning naming the individual.
TEST_F(panelTest, selfParentAndIdenticalParentsAreDroppedWithAWarning) {
	// self, kid, p, u and ok are indexes 0 to 4. Once its links are dropped, kid is alone in
	// family 1, while ok keeps both parents and joins p and u in family 2.
	genotype_reader G(filter, false);
	const std::string screen = pedigree(G, {{"self", "self", "0"}, {"kid", "p", "p"}, {"p", "0", "0"}, {"u", "0", "0"}, {"ok", "p", "u"}});
	EXPECT_NE(screen.find("Sample self is named as its own parent"), std::string::npos) << screen;
	EXPECT_NE(screen.find("Sample kid has p as both father and mother"), std::string::npos) << screen;
	EXPECT_EQ(G.Fathers, (std::vector<int>{-1, -1, -1, -1, 2}));
	EXPECT_EQ(G.Mothers, (std::vector<int>{-1, -1, -1, -1, 3}));
	EXPECT_TRUE(G.Children[0].empty());
	EXPECT_EQ(G.Children[2], (std::vector<int>{4}));
	EXPECT_EQ(G.famID, (std::vector<int>{0, 1, 2, 2, 2}));
}

// Each sample's father is the previous one; "none" is no sample, so it counts as absent, giving
// 199999 duos in one family.
TEST_F(panelTest, deepPedigreeDoesNotRecurse) {
	// A chain of 200,000 generations would overflow a recursive walk.
	const int n = 200000;
	genotype_reader G(filter, false);
	std::vector<std::string> fathers, mothers;
	for (int i = 0; i < n; ++i) {
		std::string id = std::to_string(i);
		ASSERT_TRUE(G.putInd(id));
		fathers.push_back(i ? std::to_string(i - 1) : std::string("none"));
		mothers.push_back("none");
	}
	CaptureStdout();
	G.indexingPedigrees(fathers, mothers);
	EXPECT_EQ(GetCapturedStdout(), "  * 0 unrelateds / 199999 duos / 0 trios in 1 different families\n");
	for (int i = 0; i < n; ++i) ASSERT_EQ(G.famID[i], 0);
	// Numbering from the far end reaches the whole chain too.
	for (int& f : G.famID) f = -1;
	std::vector<int> members;
	// indexingFamily starts from the last sample with family id 7 and must walk back to index 0,
	// collecting all 200000 members.
	G.indexingFamily(n - 1, 7, members);
	EXPECT_EQ(members.size(), static_cast<size_t>(n));
	EXPECT_EQ(G.famID[0], 7);
}

// The planes are chosen so that site 0 is missing for a, b and d, and site 1 is missing only for
// c.
TEST_F(panelTest, resetSnpCountsAndClearsMissing) {
	genotype_reader G(filter, false);
	for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(G.putInd(id));
	// (G0, G1, Missing) at sites 0 and 1 per sample.
	const bool planes[4][2][3] = {
		{{0, 0, 1}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 0}}, {{0, 1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 0, 0}},
	};
	for (int i = 0; i < 4; ++i)
		for (int s = 0; s < 2; ++s) {
			G.G0[i].push_back(planes[i][s][0]);
			G.G1[i].push_back(planes[i][s][1]);
			G.Missing[i].push_back(planes[i][s][2]);
		}
	// resetSnp returns the number of samples missing before the call (3). With true it sets every
	// sample, c included, to G0 = G1 = 1 and not missing, and it leaves site 1 unchanged.
	EXPECT_EQ(G.resetSnp(true, 0), 3);
	for (int i = 0; i < 4; ++i) {
		EXPECT_TRUE(G.G0[i][0] && G.G1[i][0] && !G.Missing[i][0]) << i;
		EXPECT_EQ(G.Missing[i][1], planes[i][1][2]) << i;
	}
	// With false the site is set to a0/a0: b's 1/1 becomes 0/0, and the count of 1 is c.
	EXPECT_EQ(G.resetSnp(false, 1), 1);
	EXPECT_FALSE(G.G0[1][1] || G.G1[1][1]);
}

// b was set male beforehand and becomes female. "stranger" is skipped and not counted, and the CR
// after "2" is ignored. c is reported as unspecified and stays female.
TEST_F(panelTest, readSex) {
	genotype_reader G(filter, false);
	for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(G.putInd(id));
	G.Sex[1] = true;
	const std::string file = scratch::write("sex.txt", "a 1\nstranger 1\nb 2\r\n");
	CaptureStdout();
	G.readSex(file);
	EXPECT_EQ(GetCapturedStdout(), "\nReading sex data in [" + file + "]\n  * 2 individuals with sex specified\n"
	                               "  * 1 individuals with unspecified sex (assuming female!)\n");
	EXPECT_EQ(G.Sex, (std::vector<bool>{true, false, false}));

	const std::string bad = scratch::write("bad.txt", "a 1\nb 2 x\n");
	// A line must have exactly two fields, and a blank line counts as zero fields.
	EXPECT_ERROR(G.readSex(bad), "Line=2 found=3 fields, expected 2 in \\[" + bad + "\\]");
	const std::string empty = scratch::write("blank.txt", "\n");
	EXPECT_ERROR(G.readSex(empty), "Line=1 found=0 fields, expected 2");
}

// A sample named again with the same sex is counted once; with the other
// sex the file contradicts itself, and both lines are named.
TEST_F(panelTest, readSexRepeats) {
	// a and b each appear twice with the same sex and are counted once, so 3 samples are
	// specified.
	genotype_reader G(filter, true);
	for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(G.putInd(id));
	const std::string same = scratch::write("same.txt", "a 1\nb 2\na 1\nc 2\nb 2\n");
	CaptureStdout();
	G.readSex(same);
	EXPECT_NE(GetCapturedStdout().find("  * 3 individuals with sex specified\n"), std::string::npos);
	EXPECT_EQ(G.Sex, (std::vector<bool>{true, false, false}));
	const std::string conflict = scratch::write("conflict.txt", "a 1\nb 2\nc 2\nb 1\n");
	EXPECT_ERROR(G.readSex(conflict), "Sample b is given two sexes in \\[" + conflict + "\\]: female at line 2, male at line 4");
}

// A code the readers do not define is refused when --chrX needs the sex,
// and read as female with a warning otherwise.
TEST_F(panelTest, unknownSexCodes) {
	// 0 and NA are unknown codes and raise no warning, while M and 3 make up the 2 warned samples;
	// all four stay female.
	const std::string file = scratch::write("codes.txt", "a 0\nb NA\nc M\nd 3\n");
	{
		genotype_reader G(filter, false);
		for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(G.putInd(id));
		CaptureStdout();
		G.readSex(file);
		const std::string screen = GetCapturedStdout();
		EXPECT_NE(screen.find("WARNING: 2 samples have a sex code other than 1 (male), 2 (female), 0, -9 or NA (unknown) in [" + file + "]"),
		          std::string::npos)
			<< screen;
		EXPECT_EQ(G.Sex, (std::vector<bool>{false, false, false, false}));
	}
	genotype_reader X(filter, true);
	for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(X.putInd(id));
	EXPECT_ERROR(X.readSex(file), "Sample c has the sex code \\[M\\] at line 3 of \\[" + file + "\\]; --chrX needs 1 \\(male\\) or 2 \\(female\\)");
}

// take_sites moves the catalogue out and leaves S null, so the catalogue survives the destruction
// of the panel.
TEST_F(panelTest, takenCatalogueOutlivesThePanel) {
	std::unique_ptr<snp_set> S;
	{
		genotype_reader G(filter, false);
		ASSERT_NE(G.putSnp("1", 5, "A", "C", snp_format::bed), nullptr);
		S = G.take_sites();
		EXPECT_EQ(G.S.get(), nullptr);
	}
	EXPECT_EQ(S->size(), 1);
}

}  // namespace
