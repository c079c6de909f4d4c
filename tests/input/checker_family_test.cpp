// The data checker on a family fixture (two trios' worth of founders, a
// trio, a duo with each parent, two unrelated samples): report files are
// byte-identical to golden files and the job list is the one expected,
// on an autosome and on chromosome X with a reference panel.

#include "input/genotype_checker.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "genotype_fixtures.h"
#include "objects/snp.h"
#include "utils/lfile.h"

namespace {

using scratch::slurp;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string data = std::string(TEST_DATA_DIR) + "/input/checker/";

// type, child, father, mother, main_father, main_mother.
using job = std::array<int, 6>;

std::vector<job> summarise(const std::vector<std::map<std::string, int>>& jobs, const genotype_reader& G) {
	std::vector<job> out;
	for (const auto& j : jobs) {
		out.push_back({j.at("type"), j.at("idx_child"), j.at("idx_father"), j.at("idx_mother"), j.at("main_father"), j.at("main_mother")});
		EXPECT_EQ(j.size(), 9u);
		EXPECT_EQ(j.at("ord_child"), G.Order[static_cast<size_t>(j.at("idx_child"))]);
		EXPECT_EQ(j.at("ord_father"), j.at("idx_father") < 0 ? -1 : G.Order[static_cast<size_t>(j.at("idx_father"))]);
		EXPECT_EQ(j.at("ord_mother"), j.at("idx_mother") < 0 ? -1 : G.Order[static_cast<size_t>(j.at("idx_mother"))]);
	}
	return out;
}

class checkerFamily : public ::testing::Test {
protected:
	void SetUp() override {
		LOG.muteC();
		prefix = scratch::path("family");
		ASSERT_TRUE(LOG.open(prefix));
	}
	void TearDown() override { LOG.unmuteC(); }
	void expectGolden(const std::string& ending, const std::string& golden) {
		EXPECT_EQ(slurp(prefix + ending), slurp(data + golden)) << ending;
	}
	std::string prefix;
};

TEST_F(checkerFamily, autosomeReportsAndJobs) {
	fixtures::owned_panel p;
	p.filter.flippable = true;
	p.G.readGenotypePed(data + "family.ped", data + "family.map", "0");
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	CaptureStdout();
	LOG.unmuteC();
	C.checkGenotypeData();
	LOG.muteC();
	const std::string log = GetCapturedStdout();
	for (const std::string ending : {".ind.mm", ".snp.mm", ".ind.me", ".snp.me"}) expectGolden(ending, "family" + ending);
	EXPECT_NE(log.find("  * 4 individuals with high rates of missing data (>5%)\n  * 3 SNPs with high rates of missing data (>5%)\n"
					   "  * 1 monomorphic SNPs\n  * 2 missing genotypes automatically imputed at monomorphic SNPs\n"),
		std::string::npos)
		<< log;
	EXPECT_NE(log.find("  * 1 trios with high Mendel error rate (> 5%)\n  * 1 father-child affiliations in trio with high Mendel error rate (> 5%)\n"
					   "  * 1 mother-child affiliations in trio with high Mendel error rate (> 5%)\n  * 1 duos with high Mendel error rate (> 5%)\n"
					   "  * 2 SNPs with high Mendel error rate (> 5%)"),
		std::string::npos)
		<< log;
	EXPECT_EQ(C.hetCounts, (std::vector<int32_t>{0, 0, 4, 0, 1, 0, 3, 0, 0}));

	std::vector<std::map<std::string, int>> jobs;
	C.order(jobs);
	// Trio C1 (count 4), duos C3 (3) then C2 (1), then U1 and U2.
	EXPECT_EQ(summarise(jobs, p.G), (std::vector<job>{{4, 2, 0, 1, 1, 1}, {3, 6, -1, 5, -1, 1}, {3, 4, 3, -1, 1, -1}, {2, 7, -1, -1, -1, -1}, {2, 8, -1, -1, -1, -1}}));
}

TEST_F(checkerFamily, chromosomeXReportsAndJobs) {
	fixtures::owned_panel p(true);
	p.filter.flippable = true;
	p.G.readGenotypePed(data + "family.ped", data + "family.map", "0");
	reference_reader R(p.filter, p.G.S.get());
	R.readReferenceTarsel(data + "reference.haps", data + "reference.legend", data + "reference.samples");
	genotype_checker C(p.G, R, true);
	CaptureStdout();
	LOG.unmuteC();
	C.checkGenotypeData();
	LOG.muteC();
	const std::string log = GetCapturedStdout();
	for (const std::string ending : {".ind.hh", ".snp.hh", ".ind.mm", ".snp.mm"}) expectGolden(ending, "familyX" + ending);
	EXPECT_NE(log.find("  * 12 haploid heterozygous blanked in 5 males chrX\n  * 5 individuals with high rates of haploid heterozygous (>1%)\n"
					   "  * 5 SNPs with high rates of haploid heterozygous (>1%)"),
		std::string::npos)
		<< log;
	// The haploid check dropped the pedigree: no Mendel check, no family.
	EXPECT_EQ(log.find("Checking Mendel errors"), std::string::npos);
	std::vector<std::map<std::string, int>> jobs;
	C.order(jobs);
	std::vector<job> expected;
	for (int i = 0; i < 9; ++i) expected.push_back({p.G.Sex[static_cast<size_t>(i)] ? 1 : 2, i, -1, -1, -1, -1});
	EXPECT_EQ(summarise(jobs, p.G), expected);
}

TEST_F(checkerFamily, pedwiseRepairWipesErrorsThenDropsThePedigree) {
	fixtures::owned_panel p;
	p.filter.flippable = true;
	p.G.readGenotypePed(data + "family.ped", data + "family.map", "0");
	reference_reader R(p.filter, p.G.S.get());
	genotype_checker C(p.G, R, false);
	C.wipeMendelErrors();
	C.resetPedigrees();
	C.checkGenotypeData();
	// The trio error at s2 wipes F1, M1 and C1; the father-child error of C2 at s3 wipes P2 and C2.
	for (int i : {0, 1, 2}) EXPECT_TRUE(p.G.Missing[static_cast<size_t>(i)][1]) << i;
	for (int i : {3, 4}) EXPECT_TRUE(p.G.Missing[static_cast<size_t>(i)][2]) << i;
	EXPECT_FALSE(p.G.G0[2][1] || p.G.G1[2][1]);
	std::vector<std::map<std::string, int>> jobs;
	C.order(jobs);
	ASSERT_EQ(jobs.size(), 9u);
	// Unrelated jobs ordered by the counts of the repairing pass.
	EXPECT_EQ(jobs[0].at("idx_child"), 2);
	EXPECT_EQ(jobs[1].at("idx_child"), 6);
	EXPECT_EQ(jobs[2].at("idx_child"), 4);
	for (const auto& j : jobs) EXPECT_EQ(j.at("type"), 2);
}

}  // namespace
