// Haplotypes from outside the graphs: reference panels appended as
// conditioning-only haplotypes, phased haplotypes copied into the slots.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/adopt.h"
#include "common/throws.h"

#include "containers/genhap_set/genhap_set.h"
#include "genhap_test_helpers.h"

using genhaptest::makeSites;
using genhaptest::unit;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Each '1' gives true and any other character false, so "0100" gives {false, true, false, false}.
std::vector<bool> bits(const std::string& s) {
	std::vector<bool> v;
	for (char c : s) v.push_back(c == '1');
	return v;
}

std::string str(const chaplotype& h) {
	return h.toString();
}

// A catalogue from (bp, a0, a1) triples, indexed.
std::unique_ptr<snp_set> catalogue(const std::vector<std::tuple<int, std::string, std::string>>& sites) {
	// Every site is put on chromosome 1 with its two alleles in the order given, and indexing()
	// runs once, after the last put.
	auto S = std::make_unique<snp_set>();
	for (const auto& [bp, a0, a1] : sites) S->put(std::make_unique<snp>("1", bp, a0, a1, snp_format::haps));
	S->indexing();
	return S;
}

}  // namespace

// The trio graph holds haplotypes 0 to 3, so the appended reference haplotypes start at index 4.
TEST(GenhapReference, MalesGiveOneHaplotypeWhenHaploidAware) {
	auto S = makeSites(4);
	const std::vector<std::vector<bool>> H0 = {bits("1000"), bits("0100"), bits("0010")};
	const std::vector<std::vector<bool>> H1 = {bits("1100"), bits("0110"), bits("0011")};
	const std::vector<bool> male = {false, true, false};
	// With the haploid-aware flag the male sample (index 1) gives only its H0, "0100": 5 reference
	// haplotypes instead of 6.
	for (bool aware : {true, false}) {
		std::vector<genotype_graph*> graphs = {unit(4, 0, "c", "f", true, "m", false)};
		genhap_set GH;
		GH.initialise(adopt(graphs), S.get());
		GH.appendReference(H0, H1, male, aware);
		std::vector<std::string> added;
		for (size_t h = 4; h < GH.vecH.size(); ++h) added.push_back(str(GH.vecH[h]));
		if (aware) EXPECT_THAT(added, testing::ElementsAre("1000", "1100", "0100", "0010", "0011"));
		else EXPECT_THAT(added, testing::ElementsAre("1000", "1100", "0100", "0110", "0010", "0011"));
		EXPECT_EQ(GH.nReference, aware ? 5 : 6);
		EXPECT_EQ(GH.nFounder, 2);
		// Founders are the trio's first two slots plus every reference haplotype; referenceH marks
		// only the appended ones.
		EXPECT_EQ(GH.founderH, bits(aware ? "110011111" : "1100111111"));
		EXPECT_EQ(GH.referenceH, bits(aware ? "000011111" : "0000111111"));
		EXPECT_EQ(GH.indexH.size(), 1u);
		EXPECT_EQ(GH.indexG.size(), 4u);
	}
}

// A phased file over sites at 10 .. 60 of which the run holds some,
// one of them with swapped alleles, and a site the run lacks.
class GenhapPhased : public testing::Test {
protected:
	// The run lacks the file's site 50, the file lacks the run's site 20, and site 30 has its
	// alleles in the opposite order (C/T against T/C).
	std::unique_ptr<snp_set> run = catalogue({{10, "A", "G"}, {20, "A", "G"}, {30, "C", "T"}, {40, "A", "G"}, {60, "A", "C"}});
	std::unique_ptr<snp_set> file = catalogue({{10, "A", "G"}, {30, "T", "C"}, {40, "A", "G"}, {50, "A", "G"}, {60, "A", "C"}});
	// Per sample: H0 and H1 over the five file sites.
	std::vector<std::string> IDs = {"h", "u", "d", "p", "c", "f", "m", "q"};
	// Sample i owns H0[i] and H1[i]; their entries follow the file sites 10, 30, 40, 50, 60.
	std::vector<std::vector<bool>> H0 = {bits("10000"), bits("01000"), bits("00100"), bits("00010"), bits("00001"), bits("11000"), bits("01100"), bits("00110")};
	std::vector<std::vector<bool>> H1 = {bits("00011"), bits("10001"), bits("11001"), bits("11101"), bits("10101"), bits("01011"), bits("01101"), bits("11100")};

	// The run's alleles expected from a file haplotype: sites 10, 30
	// (inverted), 40 and 60 written; 20 (absent from the file) left 0.
	static std::string mapped(const std::vector<bool>& h) {
		// Entry h[3] (site 50) has no run site and is dropped; s[1] (site 20) stays 0.
		std::string s = "00000";
		s[0] = h[0] ? '1' : '0';
		s[2] = h[1] ? '0' : '1';
		s[3] = h[2] ? '1' : '0';
		s[4] = h[4] ? '1' : '0';
		return s;
	}
};

// The want table below fixes the slot order per unit: a trio takes the child's H0, the father's
// H1, the mother's H1, then the child's H1; a duo puts its one parent's H1 between the child's two
// haplotypes.
TEST_F(GenhapPhased, SlotsFollowTheUnitTableAndSwappedAllelesAreInverted) {
	std::vector<genotype_graph*> graphs = {unit(1, 0, "h"), unit(2, 1, "u"), unit(3, 2, "d", "p", true),
	                                       unit(3, 3, "q", "0", false, "m", true), unit(4, 4, "c", "f", true, "m", false)};
	genhap_set GH;
	GH.initialise(adopt(graphs), run.get());
	CaptureStdout();
	GH.copyHaplotypes(IDs, *file, H0, H1, true);
	// Four file sites (10, 30, 40, 60) match a run site; site 50 is the one not found.
	EXPECT_EQ(GetCapturedStdout(), "\nMapping sites and samples of the haplotype set\n  * 4 sites found\n  * 1 sites not found\n");
	const std::vector<std::string> want = {
		mapped(H0[0]),                                              // haploid
		mapped(H0[1]), mapped(H1[1]),                               // unrelated
		mapped(H0[2]), mapped(H1[3]), mapped(H1[2]),                // duo with a father
		mapped(H0[7]), mapped(H1[6]), mapped(H1[7]),                // duo with a mother only
		mapped(H0[4]), mapped(H1[5]), mapped(H1[6]), mapped(H1[4]), // trio
	};
	ASSERT_EQ(GH.vecH.size(), want.size());
	for (size_t h = 0; h < want.size(); ++h) EXPECT_EQ(str(GH.vecH[h]), want[h]) << "haplotype " << h;
}

// Site 20 is absent from the file, so the 1 set in slot 0 before the copy must survive it.
TEST_F(GenhapPhased, RunSitesTheFileLacksKeepTheirAlleles) {
	std::vector<genotype_graph*> graphs = {unit(2, 0, "u")};
	genhap_set GH;
	GH.initialise(adopt(graphs), run.get());
	GH.vecH[0].set(1, true);
	CaptureStdout();
	GH.copyHaplotypes(IDs, *file, H0, H1, true);
	// The capture is ended so later output is not swallowed; its text is not checked here.
	GetCapturedStdout();
	EXPECT_TRUE(GH.vecH[0][1]);
}

TEST_F(GenhapPhased, AMissingSampleEndsTheRun) {
	struct missing_case {
		genotype_graph* (*make)();
		const char* message;
	};
	// Each case builds its graph inside the failing statement, so adopt takes ownership there too.
	const missing_case cases[] = {
		{[] { return unit(2, 0, "nobody"); }, "nobody unfound in the haplotype set!"},
		{[] { return unit(4, 0, "c", "f", true, "gone", true); }, "gone unfound in the haplotype set!"},
		{[] { return unit(3, 0, "d", "absent", true); }, "absent unfound in the haplotype set!"},
		// A duo naming no parent has no untransmitted haplotype to copy.
		{[] { return unit(3, 0, "d", "0", true, "", false); }, "Parent of d unfound in the haplotype set!"},
	};
	for (const missing_case& c : cases) {
		EXPECT_FAILS_MATCHING(
			{
				std::vector<genotype_graph*> graphs = {c.make()};
				genhap_set GH;
				GH.initialise(adopt(graphs), run.get());
				GH.copyHaplotypes(IDs, *file, H0, H1, true);
			},
			c.message);
	}
}

// Site 20 appears three times in each catalogue; the two A/G copies are the "2 sites" of the
// warning, yet all 4 are found and the haplotypes are copied in order, "0101" and "1011"
// unchanged.
TEST(GenhapPhasedSites, RepeatedSitesArePairedInOrderWithAWarning) {
	// Two sites at 20 with the same alleles in both catalogues: the strand
	// lookup finds no single match for either.
	auto run = catalogue({{10, "A", "G"}, {20, "A", "G"}, {20, "A", "G"}, {20, "A", "T"}});
	auto file = catalogue({{10, "A", "G"}, {20, "A", "G"}, {20, "A", "G"}, {20, "A", "T"}});
	std::vector<genotype_graph*> graphs = {unit(2, 0, "u")};
	genhap_set GH;
	GH.initialise(adopt(graphs), run.get());
	CaptureStdout();
	GH.copyHaplotypes({"u"}, *file, {bits("0101")}, {bits("1011")}, true);
	const std::string out = GetCapturedStdout();
	EXPECT_EQ(str(GH.vecH[0]), "0101");
	EXPECT_EQ(str(GH.vecH[1]), "1011");
	EXPECT_THAT(out, HasSubstr("WARNING"));
	EXPECT_THAT(out, HasSubstr("2 sites of the haplotype set share their position and alleles"));
	EXPECT_THAT(out, HasSubstr("  * 4 sites found\n  * 0 sites not found\n"));
}

// With false the sample's haplotypes are copied by site index from the run's own catalogue, so the
// repeated site 20 gives no warning.
TEST(GenhapPhasedSites, TheRunsOwnCatalogueIsCopiedByIndex) {
	// The conversion of a haplotype file: the graphs live on the file's own
	// sites, repeated ones included.
	auto S = catalogue({{10, "A", "G"}, {20, "A", "G"}, {20, "A", "G"}});
	// Graph a (haploid) takes slot 0 and graph b (unrelated) slots 1 and 2; IDs list b first, so
	// a's haplotypes come from entry 1: H0 "110", while b's H0 "011" and H1 "101" fill slots 1 and
	// 2 and a's H1 "000" is unused.
	std::vector<genotype_graph*> graphs = {unit(1, 0, "a"), unit(2, 1, "b")};
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	CaptureStdout();
	GH.copyHaplotypes({"b", "a"}, *S, {bits("011"), bits("110")}, {bits("101"), bits("000")}, false);
	const std::string out = GetCapturedStdout();
	EXPECT_EQ(str(GH.vecH[0]), "110");
	EXPECT_EQ(str(GH.vecH[1]), "011");
	EXPECT_EQ(str(GH.vecH[2]), "101");
	EXPECT_THAT(out, testing::Not(HasSubstr("WARNING")));
	EXPECT_THAT(out, HasSubstr("  * 3 sites found\n  * 0 sites not found\n"));
}

// H0 covers 2 sites and H1 3, against 3 file sites: the length check names both counts and the
// sample.
TEST(GenhapPhasedSites, HaplotypesNotSpanningTheFileSitesEndTheRun) {
	auto S = makeSites(3);
	EXPECT_FAILS_MATCHING(
		{
			std::vector<genotype_graph*> graphs = {unit(2, 0, "u")};
			genhap_set GH;
			GH.initialise(adopt(graphs), S.get());
			GH.copyHaplotypes({"u"}, *S, {bits("01")}, {bits("101")}, false);
		},
		"sample u holds haplotypes of 2 and 3 sites for 3 sites");
}
