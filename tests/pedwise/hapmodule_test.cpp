// The byte table: copying out, row addresses, write-back through the
// output filter, haploid samples, and the small utility functions.

#include <gtest/gtest.h>

#include "common/throws.h"

#include "pedwise/hapmodule.h"
#include "pedwise/utilityfunc.h"
#include "pedwise_test_helpers.h"

using pedtest::makeRun;
using pedtest::rowString;
using pedtest::sample;
using pedtest::setHap;

// Two unrelated samples with two rows each give nhap = 4. Rows follow sample order. Sites without
// an id read "-".
TEST(Haplotypes, CopiesRowsAndWritesSwapsBack) {
	auto r = makeRun(4, 1.0, {{"a", "0", "0", "1", "0000", "1111"}, {"b", "0", "0", "1", "0101", "1100"}});
	Haplotypes H(r->filter, r->GH);
	EXPECT_EQ(H.nsnp, 4);
	EXPECT_EQ(H.nhap, 4);
	EXPECT_EQ(H.positions, (std::vector<int>{1000, 2000, 3000, 4000}));
	EXPECT_EQ(H.rsid1, std::vector<std::string>(4, "-"));
	ASSERT_EQ(H.ids, (std::vector<std::string>{"a", "b"}));
	EXPECT_EQ(H.idlook.at("b"), 1);
	EXPECT_EQ(H.orderI[1].graph, 1);
	EXPECT_EQ(H.orderI[1].type, 1);

	// getHap points at the sample's first row pointer, and the next pointer is its second row.
	unsigned char** b = H.getHap("b");
	EXPECT_EQ(b, H.getHap("a") + 2);  // the second sample's rows are rows 2 and 3
	EXPECT_EQ(rowString(b[0], 4), "0101");
	EXPECT_EQ(rowString(b[1], 4), "1100");
	// Swapping site 0 between b's rows must come back through getVORSKEN2 into GH. b becomes
	// 1101/0100, while a stays as loaded.
	std::swap(b[0][0], b[1][0]);
	EXPECT_EQ(H.getVORSKEN2(r->filter, r->GH), 0);
	EXPECT_EQ(setHap(*r, "b", 0), "1101");
	EXPECT_EQ(setHap(*r, "b", 1), "0100");
	EXPECT_EQ(setHap(*r, "a", 1), "1111");
}

// 19 sites fill bytes 0 and 1 and the low 3 bits of byte 2. The two rows differ at every site, so
// unswitch over [0, 19) exchanges them whole.
TEST(Haplotypes, WriteBackCrossesByteBoundaries) {
	// 19 sites: two whole bytes and a partial third, all round-tripped.
	const std::string h0 = "1011001110001011101", h1 = "0100110001110100010";
	auto r = makeRun(19, 1.0, {{"a", "0", "0", "1", h0, h1}});
	Haplotypes H(r->filter, r->GH);
	unsigned char** a = H.getHap("a");
	EXPECT_EQ(rowString(a[0], 19), h0);
	unswitch(a, 0, 19);
	H.getVORSKEN2(r->filter, r->GH);
	EXPECT_EQ(setHap(*r, "a", 0), h1);
	EXPECT_EQ(setHap(*r, "a", 1), h0);
	// Bits past the last site stay clear.
	EXPECT_EQ(r->GH.vecH[r->GH.indexH[0][0]].bytes[2] >> 3, 0);
}

// All four sites stay in the rows, but write-back touches only sites 0 and 2. Rows 0101/1010
// swapped everywhere write 1 and 0 there, while sites 1 and 3 keep their old alleles. Result: 1111
// and 0000.
TEST(Haplotypes, DroppedSitesCarryTruePositionsAndAreNotWrittenBack) {
	auto r = makeRun(4, 1.0, {{"a", "0", "0", "1", "0101", "1010"}});
	r->filter.snpExclude[2000] = true;  // site 1 dropped by the list
	r->filter.to = 4000;                // site 3 outside the window
	Haplotypes H(r->filter, r->GH);
	// The models need non-decreasing positions and real alleles everywhere.
	EXPECT_EQ(H.positions, (std::vector<int>{1000, 2000, 3000, 4000}));
	unsigned char** a = H.getHap("a");
	EXPECT_EQ(rowString(a[0], 4), "0101");
	unswitch(a, 0, 4);
	H.getVORSKEN2(r->filter, r->GH);
	EXPECT_EQ(setHap(*r, "a", 0), "1111");  // sites 1 and 3 keep the set's alleles
	EXPECT_EQ(setHap(*r, "a", 1), "0000");
}

// The seventh field makes "m" haploid with one haplotype in GH. Both of its rows copy that
// haplotype, and only row 0 is written back.
TEST(Haplotypes, HaploidSampleIsHomozygousAndGetsItsOneHaplotypeBack) {
	auto r = makeRun(4, 1.0, {{"m", "0", "0", "1", "0110", "", 1}, {"f", "0", "0", "2", "0011", "1100"}});
	ASSERT_EQ(r->GH.indexH[0].size(), 1u);
	Haplotypes H(r->filter, r->GH);
	unsigned char** m = H.getHap("m");
	EXPECT_EQ(rowString(m[0], 4), "0110");
	EXPECT_EQ(rowString(m[1], 4), "0110");
	m[0][0] = 1;
	H.getVORSKEN2(r->filter, r->GH);
	EXPECT_EQ(setHap(*r, "m", 0), "1110");
	// The unrelated sample after it is untouched: the haploid write-back
	// did not spill into its first haplotype.
	EXPECT_EQ(setHap(*r, "f", 0), "0011");
}

// With without_rows no sample has rows until hold. Write-back reaches only held samples. An unheld
// sample and an unknown sample fail with different messages.
TEST(Haplotypes, RowsOnlyForHeldSamples) {
	auto r = makeRun(3, 1.0, {{"a", "0", "0", "1", "010", "101"}, {"b", "0", "0", "1", "111", "000"}});
	Haplotypes H(r->filter, r->GH, Haplotypes::without_rows);
	EXPECT_FALSE(H.holds("a"));
	H.hold(r->GH, {"b"});
	EXPECT_TRUE(H.holds("b"));
	EXPECT_FALSE(H.holds("a"));
	unswitch(H.getHap("b"), 0, 3);
	H.getVORSKEN2(r->filter, r->GH);
	EXPECT_EQ(setHap(*r, "b", 0), "000");
	EXPECT_EQ(setHap(*r, "a", 0), "010");
	EXPECT_FAILS_MATCHING(H.getHap("a"), "no haplotypes are held for sample \\[a\\]");
	EXPECT_FAILS_MATCHING(H.getHap("zz"), "sample \\[zz\\] is not in the haplotype table");
}

// The copy announces itself on standard output and carries nsnp and nhap, but not ids or
// positions.
TEST(Haplotypes, CopyIsDeep) {
	auto r = makeRun(3, 1.0, {{"a", "0", "0", "1", "010", "101"}});
	Haplotypes H(r->filter, r->GH);
	testing::internal::CaptureStdout();
	Haplotypes copy(H);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "deep copying\n");
	EXPECT_EQ(copy.nsnp, 3);
	EXPECT_EQ(copy.nhap, 2);
	EXPECT_TRUE(copy.ids.empty());
	EXPECT_TRUE(copy.positions.empty());
}

// A sample in a duo graph is refused, and so is a run where the output filter drops any sample.
TEST(HaplotypesDeath, RefusesLinkedGraphsAndFilteredSamples) {
	{
		auto r = makeRun(2, 1.0, {{"a", "0", "0", "1", "01", "10"}, {"kid", "0", "0", "1", "01", "10", 3}});
		EXPECT_FAILS_MATCHING(Haplotypes(r->filter, r->GH), "graphs built without pedigree links.*kid.*duo");
	}
	{
		auto r = makeRun(2, 1.0, {{"a", "0", "0", "1", "01", "10"}, {"b", "0", "0", "1", "01", "10"}});
		r->filter.indExclude["b"] = true;
		EXPECT_FAILS_MATCHING(Haplotypes(r->filter, r->GH), "every sample of the run in the output.*\\[b\\]");
	}
}

// Ties keep the earlier index, and an empty input gives 0. A leading NaN is never beaten, while a
// NaN after the first entry is passed over. which_max over zero entries gives 0.
TEST(UtilityFunctions, ArgmaxKeepsTheFirstMaximum) {
	struct {
		std::vector<double> v;
		int expected;
	} cases[] = {
		{{0.2, 0.5, 0.5}, 1}, {{0.7}, 0}, {{}, 0}, {{-1.0, -0.5, -0.5, -2.0}, 1}, {{std::nan(""), 1.0}, 0}, {{1.0, std::nan(""), 2.0}, 2},
	};
	for (const auto& c : cases) EXPECT_EQ(argmax(c.v), c.expected);
	const int ints[] = {3, 9, 9, 1};
	EXPECT_EQ(which_max(ints, 4), 1);
	EXPECT_EQ(which_max(ints, 0), 0);
}

// uc2hap lists each byte's bits from the most significant down. lookup[a][b] counts the bits where
// a and b differ, for example 0x0F against 0x0E gives 1.
TEST(UtilityFunctions, ByteTables) {
	const auto bits = uc2hap();
	ASSERT_EQ(bits.size(), 256u);
	EXPECT_EQ(bits[0xA5], (std::array<uint8_t, 8>{1, 0, 1, 0, 0, 1, 0, 1}));
	const auto lookup = buildLookup();
	EXPECT_EQ(lookup[0xFF][0x00], 8);
	EXPECT_EQ(lookup[0x0F][0x0E], 1);
	EXPECT_EQ(lookup[0x55][0x55], 0);
}

// Only sites 1 to 3 are in range, and of these only site 2 differs (1/0), so it alone swaps. An
// empty range [4, 4) changes nothing.
TEST(UtilityFunctions, UnswitchSwapsOnlyHeterozygousSitesInRange) {
	unsigned char r0[] = {0, 1, 1, 0, 1}, r1[] = {1, 1, 0, 0, 0};
	unsigned char* h[2] = {r0, r1};
	EXPECT_EQ(unswitch(h, 1, 4), 0);
	EXPECT_EQ(rowString(r0, 5), "01001");
	EXPECT_EQ(rowString(r1, 5), "11100");
	unswitch(h, 4, 4);
	EXPECT_EQ(rowString(r0, 5), "01001");
}
