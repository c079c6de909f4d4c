// Cutting the sites of the graph copying model into blocks: growth from a
// start site, the random start, merging of short end blocks, the tables
// that follow, the one-block and one-site shapes, and refused inputs.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "common/throws.h"

#include "haplotype_graph_fixtures.h"

using namespace hgtest;

namespace {

// Haplotype i is the 3-bit binary of i followed by its first bit again:
// site 0 splits the panel in 2 classes, site 1 in 4, site 2 in 8, site 3
// adds nothing.
std::vector<chaplotype> binaryPanel() {
	std::vector<std::string> rows;
	for (int i = 0; i < 8; i++) {
		const char b0 = (i >> 2 & 1) ? '1' : '0';
		rows.push_back(std::string{b0, (i >> 1 & 1) ? '1' : '0', (i & 1) ? '1' : '0', b0});
	}
	return panel(rows);
}

// Four haplotypes whose sites are written as letters: a, b, c are the three
// splits of the panel in two pairs (any two of them give 4 distinct
// pieces), z a site where all agree. With max_distinct = 3 a block is a
// run of one letter, z sites joining the run they touch first.
std::vector<chaplotype> letterPanel(const std::string& sites) {
	const std::map<char, std::string> columns = {{'a', "0011"}, {'b', "0101"}, {'c', "0110"}, {'z', "0000"}};
	std::vector<std::string> rows(4);
	for (const char s : sites)
		for (int h = 0; h < 4; h++) rows[h] += columns.at(s)[h];
	return panel(rows);
}

// The tables agree with the block lengths.
void expectTables(const haplotype_graph& G, const std::string& what) {
	int site = 0;
	for (int b = 0; b < G.nBlocks(); b++)
		for (int o = 0; o < G.block_length[b]; o++, site++) {
			ASSERT_EQ(G.site_block[site], b) << what << " site " << site;
			ASSERT_EQ(G.site_offset[site], o) << what << " site " << site;
		}
	EXPECT_EQ(site, G.nb_snp) << what;
	EXPECT_EQ(static_cast<int>(G.site_block.size()), G.nb_snp) << what;
	EXPECT_EQ(static_cast<int>(G.block_transitions.size()), std::max(0, G.nBlocks() - 1)) << what;
}

}  // namespace

TEST(GraphBlocks, GrowthStopsAtOrBeforeTheDistinctLimit) {
	struct Case {
		bool right;
		int start, max_distinct, length;
	} cases[] = {
		// rightward from 0: 2, 4, 8, 8 distinct after sites 0 .. 3
		{true, 0, 2, 1}, {true, 0, 3, 1}, {true, 0, 4, 2}, {true, 0, 5, 2}, {true, 0, 7, 2}, {true, 0, 8, 3},
		{true, 0, 9, 4},  // the chromosome ends first
		{true, 2, 3, 1}, {true, 2, 4, 2}, {true, 4, 2, 0},
		// leftward from 3: 2, 4, 8, 8 distinct after sites 3 .. 0
		{false, 3, 2, 1}, {false, 3, 3, 1}, {false, 3, 4, 2}, {false, 3, 5, 2}, {false, 3, 8, 3}, {false, 3, 9, 4},
		{false, 0, 2, 1}, {false, -1, 2, 0},
	};
	const std::vector<chaplotype> H = binaryPanel();
	const std::vector<int> cond = iota(8);
	for (const Case& c : cases) {
		haplotype_graph G(H, cond, 100);  // one block; only the growth is used
		G.max_distinct = c.max_distinct;
		int length = -1;
		if (c.right) G.extendDistinctHapsR(c.start, length);
		else G.extendDistinctHapsL(length, c.start);
		EXPECT_EQ(length, c.length) << (c.right ? "right" : "left") << " from " << c.start << " with " << c.max_distinct;
	}
}

// Growth across more than 64 sites (several words per haplotype) against a
// plain count of distinct prefixes.
TEST(GraphBlocks, GrowthMatchesDistinctPrefixCount) {
	std::mt19937 rng(5);
	const int sites = 300, N = 40;
	const std::vector<chaplotype> H = mosaicPanel(rng, N, sites, 6, 0.002, 0.004);
	const std::vector<int> cond = iota(N);
	haplotype_graph G(H, cond, 1000);
	for (int trial = 0; trial < 30; trial++) {
		G.max_distinct = 2 + static_cast<int>(rng() % 12);
		const int start = static_cast<int>(rng() % sites);
		for (const bool right : {true, false}) {
			int want = 0;
			std::set<std::string> seen;
			std::vector<std::string> prefix(N);
			for (int j = start; right ? j < sites : j >= 0; j += right ? 1 : -1) {
				seen.clear();
				for (int h = 0; h < N; h++) seen.insert(prefix[h] += H[h][j] ? '1' : '0');
				const int D = static_cast<int>(seen.size());
				want++;
				if (D >= G.max_distinct) {
					want -= D > G.max_distinct;
					break;
				}
			}
			int length = -1;
			if (right) G.extendDistinctHapsR(start, length);
			else G.extendDistinctHapsL(length, start);
			EXPECT_EQ(length, want) << (right ? "right" : "left") << " from " << start << " max " << G.max_distinct;
		}
	}
}

TEST(GraphBlocks, CuttingAndMergingTable) {
	struct Case {
		const char* sites;
		int d;
		std::vector<int> blocks;
		const char* why;
	} cases[] = {
		{"aaabbbbcc", 4, {3, 2, 4}, "cut 3,2,2,2: the last is below the mean 2.25"},
		{"aaabbbbbbb", 2, {3, 7}, "two blocks are never merged"},
		{"aabbbbcc", 1, {6, 2}, "cut 2,4,2: first merged, then only two blocks remain"},
		{"aaabbbccc", 2, {3, 3, 3}, "blocks of exactly the mean stay"},
		{"abbbbaaaabbb", 0, {5, 4, 3}, "cut 1,4,4,3: the last is judged against the mean before merging (3)"},
		{"abbbccca", 0, {4, 4}, "cut 1,3,3,1: both ends merged"},
		{"zzzzz", 2, {3, 2}, "no split at all: one block each way from the start"},
		{"abzzb", 1, {2, 3}, "cut 1,1,3: agreeing sites join the run they meet first"},
	};
	for (const Case& c : cases) {
		const std::vector<chaplotype> H = letterPanel(c.sites);
		const std::vector<int> cond = iota(4);
		forceDraw(static_cast<int>(H[0].size()) - 2, c.d);
		haplotype_graph G(H, cond, 3);
		EXPECT_EQ(G.block_length, c.blocks) << c.sites << ": " << c.why;
		expectTables(G, c.sites);
	}
}

TEST(GraphBlocks, EnoughStatesMakeOneBlockWithoutDrawing) {
	const std::vector<chaplotype> H = panel({"0110", "0110", "1010", "0110", "1111"});
	const std::vector<int> cond = iota(5);
	putils::initRandom(77);
	const double expected = putils::getRandom();
	putils::initRandom(77);
	haplotype_graph G(H, cond, 5);
	EXPECT_EQ(putils::getRandom(), expected);
	ASSERT_EQ(G.block_length, std::vector<int>{4});
	expectTables(G, "one block");
	// The pieces are the distinct haplotypes in first-registration order,
	// weighted by their copies.
	ASSERT_EQ(G.nPieces(0), 3);
	EXPECT_EQ(piece(G, 0, 0), "0110");
	EXPECT_EQ(piece(G, 0, 1), "1010");
	EXPECT_EQ(piece(G, 0, 2), "1111");
	EXPECT_NEAR(G.block_weights[0][0], 0.6, 1e-15);
	EXPECT_NEAR(G.block_weights[0][1], 0.2, 1e-15);
	EXPECT_EQ(G.getMaxState(), 3);
}

TEST(GraphBlocks, IdenticalHaplotypesShareTheirPiecesAndMoves) {
	// Haplotypes 0000, 0011, 1100, 1100: two blocks of two sites.
	std::vector<chaplotype> H = letterPanel("aabb");
	H[3] = H[2];
	const std::vector<int> cond = iota(4);
	forceDraw(2, 1);
	haplotype_graph G(H, cond, 3);
	ASSERT_EQ(G.block_length, (std::vector<int>{2, 2}));
	// Block 0: "00" (haplotypes 0, 1), "11" (2, 3); block 1: "00" (0, 2,
	// 3), "11" (1).
	ASSERT_EQ(G.nPieces(0), 2);
	EXPECT_EQ(piece(G, 1, 0), "00");
	EXPECT_NEAR(G.block_weights[0][1], 0.5, 1e-15);
	EXPECT_NEAR(G.block_weights[1][0], 0.75, 1e-15);
	const sparse_matrix& T = G.block_transitions[0];
	std::vector<std::vector<int>> counts;
	T.matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{1, 1}, {2, 0}}));
	EXPECT_DOUBLE_EQ(T.getVN(1, 0), 0.5);
	EXPECT_DOUBLE_EQ(T.getVC(1, 0), 1.0);
	EXPECT_DOUBLE_EQ(T.getVC(0, 0), 0.5);
}

// With one site the start is -1 (the floor of a negative draw): the
// leftward block is empty and its one piece, the empty one, is held by
// every haplotype.
TEST(GraphBlocks, OneSiteGivesAnEmptyFirstBlock) {
	const std::vector<chaplotype> H = panel({"0", "1", "1", "0", "1"});
	const std::vector<int> cond = iota(5);
	haplotype_graph G(H, cond, 2);
	ASSERT_EQ(G.block_length, (std::vector<int>{0, 1}));
	expectTables(G, "one site");
	ASSERT_EQ(G.nPieces(0), 1);
	EXPECT_NEAR(G.block_weights[0][0], 1.0, 1e-15);
	ASSERT_EQ(G.nPieces(1), 2);
	std::vector<std::vector<int>> counts;
	G.block_transitions[0].matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{2, 3}}));
	G.rem(H[1]);
	G.add(H[1]);
	G.block_transitions[0].matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{2, 3}}));
}

TEST(GraphBlocks, VerboseListsBlocksOnStandardError) {
	const std::vector<chaplotype> H = letterPanel("aabb");
	const std::vector<int> cond = iota(4);
	forceDraw(2, 1);
	haplotype_graph G(H, cond, 3);
	testing::internal::CaptureStderr();
	G.verbose();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bloc 0 2 2\n 0.5000 0.5000\nBloc 1 2 2\n 0.5000 0.5000\n");
}

TEST(GraphBlocks, RefusedInputsEndTheRun) {
	// Haplotype 0 is 0000, and no haplotype carries 1 at site 2.
	const std::vector<chaplotype> H = letterPanel("abza");
	const std::vector<int> cond = iota(4);
	EXPECT_FAILS_WITH(haplotype_graph(H, cond, 1), "at least 2 distinct haplotypes per block (1 asked)");
	const std::vector<int> bad = {0, 9};
	EXPECT_FAILS_WITH(haplotype_graph(H, bad, 2), "Conditioning haplotype 9 does not exist");
	// A failed call may leave the model half changed (the run ends): each
	// case on a model of its own.
	haplotype_graph G1(H, cond, 2), G2(H, cond, 2), G3(H, cond, 2);
	EXPECT_FAILS_WITH(G1.rem(hap("0010")), "it is not counted");
	// Taken out twice.
	G2.rem(hap("0000"));
	EXPECT_FAILS_WITH(G2.rem(hap("0000")), "not counted");
	EXPECT_FAILS_WITH(G3.add(hap("010")), "Cannot add a haplotype of 3 sites");
}
