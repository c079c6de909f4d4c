// Job ordering on small pedigrees, samples shared by two units (".inc.me"),
// fully missing data, and report files that cannot be created.

#include "input/genotype_checker.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "genotype_fixtures.h"
#include "utils/lfile.h"

namespace {

using scratch::slurp;

// type, child, father, mother, main_father, main_mother.
using job = std::array<int, 6>;

class checkerOrder : public ::testing::Test {
protected:
	void SetUp() override {
		LOG.muteC();
		prefix = scratch::path("order");
		ASSERT_TRUE(LOG.open(prefix));
	}
	void TearDown() override { LOG.unmuteC(); }
	// Rows {id, father, mother}; one site, every genotype a0/a0 unless
	// `missing` names the sample.
	void pedigree(genotype_reader& G, const std::vector<std::array<std::string, 3>>& rows, const std::string& missing = "") {
		G.putSnp("1", 100, "A", "G", snp_format::vcf)->id = "r1";
		G.S->indexing();
		std::vector<std::string> fathers, mothers;
		for (const auto& r : rows) {
			ASSERT_TRUE(G.putInd(r[0]));
			fathers.push_back(r[1]);
			mothers.push_back(r[2]);
			G.G0.back() = {false};
			G.G1.back() = {false};
			G.Missing.back() = {r[0] == missing};
		}
		G.indexingPedigrees(fathers, mothers);
	}
	std::vector<job> order(genotype_checker& C) {
		std::vector<std::map<std::string, int>> jobs;
		C.order(jobs);
		std::vector<job> out;
		for (const auto& j : jobs) out.push_back({j.at("type"), j.at("idx_child"), j.at("idx_father"), j.at("idx_mother"), j.at("main_father"), j.at("main_mother")});
		return out;
	}
	std::string prefix;
};

TEST_F(checkerOrder, unitsComeByTypeThenDecreasingCount) {
	fixtures::owned_panel p;
	// 0 f, 1 m, 2 c (trio), 3 g, 4 d (duo with g as mother), 5 u, 6 v.
	pedigree(p.G, {{"f", "0", "0"}, {"m", "0", "0"}, {"c", "f", "m"}, {"g", "0", "0"}, {"d", "0", "g"}, {"u", "0", "0"}, {"v", "0", "0"}});
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	C.hetCounts = {0, 0, 1, 0, 9, 2, 3};
	EXPECT_EQ(order(C), (std::vector<job>{{4, 2, 0, 1, 1, 1}, {3, 4, -1, 3, -1, 1}, {2, 6, -1, -1, -1, -1}, {2, 5, -1, -1, -1, -1}}));
}

TEST_F(checkerOrder, threeGenerationsPassWhenTheGrandchildComesFirst) {
	fixtures::owned_panel p;
	// 0 gf; 1 f, child of gf (duo); 2 m; 3 c, child of f and m (trio).
	pedigree(p.G, {{"gf", "0", "0"}, {"f", "gf", "0"}, {"m", "0", "0"}, {"c", "f", "m"}});
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	// f has parents of its own: its haplotypes come from its own duo record.
	EXPECT_EQ(order(C), (std::vector<job>{{4, 3, 1, 2, 0, 1}, {3, 1, 0, -1, 1, -1}}));
}

TEST_F(checkerOrder, chromosomeXSingletonsAreHaploidForMales) {
	fixtures::owned_panel p(true);
	pedigree(p.G, {{"a", "0", "0"}, {"b", "0", "0"}});
	p.G.Sex[1] = true;
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, true);
	EXPECT_EQ(order(C), (std::vector<job>{{2, 0, -1, -1, -1, -1}, {1, 1, -1, -1, -1, -1}}));
}

TEST_F(checkerOrder, sharedFounderParentsAreListedAndStopTheRun) {
	fixtures::owned_panel p;
	pedigree(p.G, {{"zf", "0", "0"}, {"am", "0", "0"}, {"c1", "zf", "am"}, {"c2", "zf", "am"}});
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	std::vector<std::map<std::string, int>> jobs;
	EXPECT_ERROR(C.order(jobs), "2 samples are included in several duos/trios, check list in " + prefix + ".inc.me\nYou can use the --pedwise flag to phase complex pedigrees.");
	EXPECT_EQ(slurp(prefix + ".inc.me"), "id\nam\nzf\n");
}

TEST_F(checkerOrder, parentOfADuoWhoIsATrioChildIsRepeated) {
	fixtures::owned_panel p;
	pedigree(p.G, {{"f", "0", "0"}, {"m", "0", "0"}, {"c", "f", "m"}, {"k", "c", "0"}});
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	std::vector<std::map<std::string, int>> jobs;
	EXPECT_ERROR(C.order(jobs), "1 samples are included in several duos/trios");
	EXPECT_EQ(slurp(prefix + ".inc.me"), "id\nc\n");
}

TEST_F(checkerOrder, fullyMissingSampleStopsGenotypeChecksOnly) {
	fixtures::owned_panel p;
	pedigree(p.G, {{"a", "0", "0"}, {"b", "0", "0"}}, "b");
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	EXPECT_ERROR(C.checkGenotypeData(), "1 fully missing individuals \\(=100%\\): b$");
	testing::internal::CaptureStdout();
	LOG.unmuteC();
	C.checkLikelihoodData();
	LOG.muteC();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("  * 1 fully missing individuals (=100%): b\n"), std::string::npos) << log;
	// Likelihood data are never filled, even at a monomorphic site.
	EXPECT_TRUE(p.G.Missing[1][0]);
}

TEST_F(checkerOrder, fullyMissingSitesAreNamedUpToFive) {
	fixtures::owned_panel p;
	for (int k = 0; k < 7; ++k) p.G.putSnp("1", 100 + k, "A", "G", snp_format::vcf)->id = k == 3 ? "" : "r" + std::to_string(k);
	p.G.S->indexing();
	for (const char* id : {"a", "b"}) {
		ASSERT_TRUE(p.G.putInd(id));
		p.G.G0.back() = p.G.G1.back() = std::vector<bool>(7, false);
		p.G.Missing.back() = {false, true, true, true, true, true, true};
	}
	p.G.indexingPedigrees({"0", "0"}, {"0", "0"});
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	EXPECT_ERROR(C.checkGenotypeData(), "6 fully missing SNPs \\(=100%\\): pos=101 id=r1, pos=102 id=r2, pos=103, pos=104 id=r4, pos=105 id=r5, \\.\\.\\.$");
}

TEST_F(checkerOrder, panelWithoutSitesIsFullyMissing) {
	fixtures::owned_panel p;
	ASSERT_TRUE(p.G.putInd("a"));
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	EXPECT_ERROR(C.checkGenotypeData(), "1 fully missing individuals");
}

// A report is an output the run was asked for: one that cannot be made
// ends the run with the reason, not a warning over a missing file.
TEST_F(checkerOrder, anUnwritableReportEndsTheRunWithTheReason) {
	fixtures::owned_panel p;
	pedigree(p.G, {{"a", "0", "0"}, {"b", "0", "0"}});
	ASSERT_FALSE(LOG.open(prefix + "/no-such-dir/run"));
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	testing::internal::CaptureStdout();
	EXPECT_ERROR(C.checkGenotypeData(), "The report file \\[" + prefix + "/no-such-dir/run.ind.mm\\] is impossible to create: No such file or directory");
	testing::internal::GetCapturedStdout();
}

}  // namespace
