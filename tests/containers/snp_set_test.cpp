/*
 * Tests snp_set through a fixture that adds chromosome 1 sites and reads back their centiMorgan
 * values in index order. The cases cover index numbering, lookup by position and alleles with a
 * strand code, and setting and interpolating genetic positions from a map. They also check the
 * messages that degenerate maps raise and the rendering of a haplotype as allele texts.
 */
#include "containers/snp_set.h"

#include <gtest/gtest.h>

#include "common/throws.h"

#include "common/scratch.h"
#include "objects/chaplotype.h"

namespace {

class snpSetTest : public ::testing::Test {
protected:
	// Defaults give an A/G VCF site on chromosome 1, and the pointer returned by put is what
	// lookup results are compared against.
	snp* add(int bp, const std::string& a0 = "A", const std::string& a1 = "G", snp_format format = snp_format::vcf) {
		return S.put(std::make_unique<snp>("1", bp, a0, a1, format));
	}
	// Reads cm for every site by index, so expectations are written in insertion order.
	std::vector<double> cms() const {
		std::vector<double> v;
		for (int i = 0; i < S.size(); ++i) v.push_back(S.getByIndex(i)->cm);
		return v;
	}
	snp_set S;
};

TEST_F(snpSetTest, indexingFollowsInsertionOrder) {
	add(300);
	add(100);
	add(200);
	// Sites carry index -1 until indexing runs, which numbers them 0,1,2 in insertion order and
	// not by position, so index 1 is the site at bp 100.
	EXPECT_EQ(S.getIndexes(), (std::vector<int>{-1, -1, -1}));
	S.indexing();
	EXPECT_EQ(S.size(), 3);
	EXPECT_EQ(S.getIndexes(), (std::vector<int>{0, 1, 2}));
	EXPECT_EQ(S.getByIndex(1)->bp, 100);
}

TEST_F(snpSetTest, getByRefWithStrand) {
	snp* ag = add(100, "A", "G");
	add(100, "A", "T");
	add(200, "A", "G");
	add(200, "A", "G");
	// Expected strand codes: 0 for the same orientation, 1 for swapped alleles, -2 when the
	// position exists but neither orientation matches, -3 when no site sits there, -1 when two
	// identical sites at 200 both match.
	struct Case {
		int bp;
		std::string A, B;
		snp* expected;
		int strand;
	} cases[] = {
		{100, "A", "G", ag, 0},
		{100, "G", "A", ag, 1},
		{100, "C", "T", nullptr, -2},
		{150, "A", "G", nullptr, -3},
		{200, "A", "G", nullptr, -1},
	};
	for (const auto& c : cases) {
		// Starting from 99 makes a call that never writes strand fail the check.
		int strand = 99;
		EXPECT_EQ(S.getByRef(c.bp, c.A, c.B, strand, true), c.expected) << c.bp << c.A << c.B;
		EXPECT_EQ(strand, c.strand) << c.bp << c.A << c.B;
	}
	// The exact form takes the first of two identical sites and ignores
	// swapped pairs.
	EXPECT_EQ(S.getByRef(200, "A", "G"), S.getByIndex(2));
	EXPECT_EQ(S.getByRef(100, "G", "A"), nullptr);
	int strand = 0;
	// With the last argument false a swapped pair is refused and reported as -2, like a mismatch.
	EXPECT_EQ(S.getByRef(100, "G", "A", strand, false), nullptr);
	EXPECT_EQ(strand, -2);
	snp_set empty;
	// An empty set reports -3, the same as a position with no site.
	EXPECT_EQ(empty.getByRef(100, "A", "G", strand, true), nullptr);
	EXPECT_EQ(strand, -3);
}

TEST_F(snpSetTest, monomorphicPedSiteAlignsThroughItsAllele) {
	// A PED site with an empty second allele matches a query holding C on either side, and the
	// strand follows which side C is on.
	snp* ped = add(100, "C", "", snp_format::ped);
	int strand = 99;
	EXPECT_EQ(S.getByRef(100, "C", "T", strand, true), ped);
	EXPECT_EQ(strand, 0);
	EXPECT_EQ(S.getByRef(100, "T", "C", strand, true), ped);
	EXPECT_EQ(strand, 1);
}

TEST_F(snpSetTest, setAndInterpolateCentiMorgan) {
	add(100);
	add(150);
	add(200);
	const std::vector<int> bp{100, 200};
	const std::vector<double> cm{0.0, 1.0};
	// Exact map hits at 100 and 200 set two sites, and interpolation fills only 150: halfway from
	// 0.0 to 1.0 gives 0.5.
	EXPECT_EQ(S.setCentiMorgan(bp, cm), 2);
	EXPECT_EQ(S.interpolateCentiMorgan(bp, cm), 1);
	EXPECT_EQ(cms(), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST_F(snpSetTest, extrapolationAndShift) {
	add(50);
	add(100);
	add(300);
	const std::vector<int> bp{100, 200};
	const std::vector<double> cm{0.0, 1.0};
	EXPECT_EQ(S.setCentiMorgan(bp, cm), 1);
	EXPECT_EQ(S.interpolateCentiMorgan(bp, cm), 2);
	// 50 extrapolates to -0.5, 300 to 2.0; then everything moves by +0.5.
	EXPECT_EQ(cms(), (std::vector<double>{0.0, 0.5, 2.5}));
}

TEST_F(snpSetTest, duplicatePositionsAndRepeatedMapEntries) {
	add(100, "A", "G");
	add(100, "A", "T");
	// Each map entry is counted once per site it sets: 2 sites for each of the two entries at 100,
	// plus 1 at 200, gives 5.
	add(200);
	// Both sites at 100 take the value, once per map entry; the last wins.
	EXPECT_EQ(S.setCentiMorgan({100, 100, 200}, {0.1, 0.2, 1.0}), 5);
	EXPECT_EQ(cms(), (std::vector<double>{0.2, 0.2, 1.0}));
}

TEST_F(snpSetTest, unsetSiteAtMapPositionTakesItsValue) {
	// Nothing set beforehand: sites at the first, an inner and the last map
	// position must take the map's values, not interpolate across them.
	add(100);
	add(200);
	add(250);
	add(300);
	const std::vector<int> bp{100, 200, 200, 300};
	const std::vector<double> cm{1.0, 2.0, 3.0, 5.0};
	// Although nothing was set, all four sites take a value. The site at 200 takes the later entry
	// 3.0. The site at 250 lies halfway between 3.0 at 200 and 5.0 at 300, giving 4.0.
	EXPECT_EQ(S.interpolateCentiMorgan(bp, cm), 4);
	EXPECT_EQ(cms(), (std::vector<double>{1.0, 3.0, 4.0, 5.0}));
}

TEST_F(snpSetTest, degenerateMapsAreFatal) {
	add(100);
	// One position, two equal positions and an empty map all fail alike; given a name, the message
	// also says what the map held.
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({100}, {0.0}), "at least two distinct positions");
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({100, 100}, {0.0, 1.0}), "at least two distinct positions");
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({}, {}), "at least two distinct positions");
	// With the map's name, what it held.
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({}, {}, "[m.gmap]"),
	                      "at least two distinct positions to interpolate centiMorgan positions: \\[m.gmap\\] holds no position line \\(the first line of a map is its header\\)");
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({100}, {0.0}, "[m.gmap]"), ": \\[m.gmap\\] holds one position line$");
	EXPECT_FAILS_MATCHING(S.interpolateCentiMorgan({100, 100}, {0.0, 1.0}, "[m.gmap]"), ": \\[m.gmap\\] holds only the position 100$");
	snp_set empty;
	// An empty set fails even with a valid two-position map.
	EXPECT_FAILS_MATCHING(empty.interpolateCentiMorgan({100, 200}, {0.0, 1.0}), "No site");
}

TEST_F(snpSetTest, toStringPicksAlleleTexts) {
	add(1, "A", "G");
	add(2, "C", "T");
	add(3, "AT", "A");
	// Bits 0 and 2 pick the second allele: G at site 0, C at site 1 and A, the a1 of AT/A, at site
	// 2.
	chaplotype h(3);
	h.set(0, true);
	h.set(2, true);
	EXPECT_EQ(S.toString(h, " "), "G C A");
	chaplotype w(2);
	w.set(1, true);
	// The haplotype starts at site 1: bit 0 false gives C and bit 1 true gives A.
	EXPECT_EQ(S.toString(w, 1, ","), "C,A");
	// Flags pair with site indexes: true at site 2 gives A (a1), and false at site 0 gives A (a0).
	EXPECT_EQ(S.toString({true, false}, {2, 0}, "-"), "A-A");
}

}  // namespace
