// Scaffold haplotypes imposed on a panel: covered samples, mapped sites in
// either allele order, first scaffold wins, and the format errors.

#include <gtest/gtest.h>

#include <array>

#include "genotype_fixtures.h"
#include "objects/snp.h"
#include "utils/lfile.h"

namespace {

using scratch::write;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class scaffoldTest : public ::testing::Test {
protected:
	void SetUp() override {
		LOG.muteC();
		p.filter.flippable = true;
		// Panel: samples a, b, c; sites 100 A/G, 200 C/T, 300 A/G and A/T.
		p.G.readGenotypeVcf(write("p.vcf",
			"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n"
			"1\t100\tr1\tA\tG\t.\t.\t.\tGT\t0/0\t./.\t0/1\n"
			"1\t200\tr2\tC\tT\t.\t.\t.\tGT\t0/0\t1/1\t0/1\n"
			"1\t300\tr3\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\t0/0\n"
			"1\t300\tr4\tA\tT\t.\t.\t.\tGT\t0/0\t0/0\t0/0\n"));
	}
	void TearDown() override { LOG.unmuteC(); }
	std::string read(const std::string& haps, const std::string& sample) {
		CaptureStdout();
		LOG.unmuteC();
		p.G.readScaffoldTarsel(write("s.haps", haps), write("s.sample", sample));
		LOG.muteC();
		return GetCapturedStdout();
	}
	// (G0, G1, Missing, Scaffold) of sample i at site k.
	std::array<bool, 4> at(size_t i, size_t k) const { return {p.G.G0[i][k], p.G.G1[i][k], p.G.Missing[i][k], p.G.Scaffold[i][k]}; }
	fixtures::owned_panel p;
};

TEST_F(scaffoldTest, imposesOrderedHaplotypesOnCoveredSamples) {
	// Rows: b, someone absent from the panel, b again (ignored), c.
	const std::string out = read(
		"1 h1 100 A G 1 0 1 1 0 0 0 1\n"     // same order
		"1 h2 200 T C 0 1 0 0 1 1 1 0\n"     // swapped: inverted into the panel's coding
		"1 h3 300 A C 1 1 1 1 1 1 1 1\n"     // no compatible site
		"1 h4 400 A G 1 1 1 1 1 1 1 1\n",    // no site at that position
		"ID_1 ID_2 missing\n0 0 0\nf b 0\nf zz 0\nf b 0\nf c 0\n");
	EXPECT_NE(out.find("  * 2 samples with a scaffold out of 3"), std::string::npos) << out;
	EXPECT_NE(out.find("  * 2 mapped sites\n  * 1 unmapped sites\n  * 1 misaligned sites\n  * 0 multi match sites"), std::string::npos) << out;
	EXPECT_TRUE(p.G.Scaffold[0].empty());
	// b was missing at 100: now typed as (1, 0).
	EXPECT_EQ(at(1, 0), (std::array<bool, 4>{true, false, false, true}));
	EXPECT_EQ(at(1, 1), (std::array<bool, 4>{true, false, false, true}));
	EXPECT_EQ(at(2, 0), (std::array<bool, 4>{false, true, false, true}));
	EXPECT_EQ(at(2, 1), (std::array<bool, 4>{false, true, false, true}));
	EXPECT_EQ(at(2, 2), (std::array<bool, 4>{false, false, false, false}));
}

TEST_F(scaffoldTest, firstScaffoldWinsAndAlignedAllelesRefuseSwaps) {
	read("1 h1 100 A G 1 1\n", "ID_1 ID_2 missing\n0 0 0\nf a 0\n");
	p.filter.flippable = false;
	const std::string out = read("1 h1 100 A G 0 0 0 0\n1 h2 200 C T 1 1 1 1\n1 h2 200 T C 1 1 1 1\n", "ID_1 ID_2 missing\n0 0 0\nf a 0\nf c 0\n");
	EXPECT_NE(out.find("  * 1 samples with a scaffold out of 3"), std::string::npos) << out;
	EXPECT_NE(out.find("  * 2 mapped sites\n  * 0 unmapped sites\n  * 1 misaligned sites"), std::string::npos) << out;
	EXPECT_EQ(at(0, 0), (std::array<bool, 4>{true, true, false, true}));
	EXPECT_EQ(at(0, 1), (std::array<bool, 4>{false, false, false, false}));
	EXPECT_EQ(at(2, 1), (std::array<bool, 4>{true, true, false, true}));
}

TEST_F(scaffoldTest, malformedFilesStopTheRun) {
	auto direct = [this](const std::string& haps, const std::string& sample) { p.G.readScaffoldTarsel(write("s.haps", haps), write("s.sample", sample)); };
	EXPECT_ERROR(direct("", "ID_1 ID_2 missing\n0 0 0\nf a 0\nf b\n"), "Line=4 found=2 fields, expected more than 3");
	// Six leading columns are not a scaffold layout.
	EXPECT_ERROR(direct("1 h1 x 100 A G 0 1\n", "ID_1 ID_2 missing\n0 0 0\nf a 0\n"), "Line=1 found=8 fields, expected =7");
	EXPECT_ERROR(direct("1 h1 100 A G 0 1\n1 h1 5000000000 A G 0 1\n", "ID_1 ID_2 missing\n0 0 0\nf a 0\n"), "Line=2 position=5000000000 is outside the 32-bit range");
	EXPECT_ERROR(direct("1 h1 100 A G 0 1\n1 h2 200 T t 0 1\n", "ID_1 ID_2 missing\n0 0 0\nf a 0\n"), "Line=2 a0=T a1=t: the two alleles are the same");
}

}  // namespace
