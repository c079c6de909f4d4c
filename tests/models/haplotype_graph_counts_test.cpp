// Upkeep of the graph copying model's counts as batches of haplotypes are
// taken out, resampled and put back, against a recount from scratch of the
// haplotypes counted at each point.

#include <algorithm>

#include <gtest/gtest.h>

#include "haplotype_graph_fixtures.h"

using namespace hgtest;

namespace {

// What the counts must be: the pieces of each block in order of first
// registration (a piece leaving when its last holder leaves), everything
// else recounted from the haplotypes counted now.
class recount {
public:
	explicit recount(const haplotype_graph& G) : G(G), order(G.nBlocks()) {}

	void add(const chaplotype& h) {
		for (int b = 0; b < G.nBlocks(); b++) {
			const std::string p = pieceOf(h, b);
			if (std::find(order[b].begin(), order[b].end(), p) == order[b].end()) order[b].push_back(p);
		}
		counted.push_back(h);
	}

	void rem(const chaplotype& h) {
		const auto it = std::find_if(counted.begin(), counted.end(), [&](const chaplotype& c) { return c.bytes == h.bytes; });
		ASSERT_NE(it, counted.end());
		counted.erase(it);
		for (int b = 0; b < G.nBlocks(); b++) {
			const std::string p = pieceOf(h, b);
			const bool held = std::any_of(counted.begin(), counted.end(), [&](const chaplotype& c) { return pieceOf(c, b) == p; });
			if (!held) order[b].erase(std::find(order[b].begin(), order[b].end(), p));
		}
	}

	void check(const std::string& when) const {
		const int N = G.nb_cond;
		ASSERT_EQ(G.nCounted(), static_cast<int>(counted.size())) << when;
		for (int b = 0; b < G.nBlocks(); b++) {
			ASSERT_EQ(G.nPieces(b), static_cast<int>(order[b].size())) << when << " block " << b;
			std::vector<int> holders(order[b].size(), 0);
			for (const auto& h : counted) holders[index(h, b)]++;
			for (int k = 0; k < G.nPieces(b); k++) {
				ASSERT_EQ(piece(G, b, k), order[b][k]) << when << " block " << b << " piece " << k;
				ASSERT_NEAR(G.block_weights[b][k], holders[k] / static_cast<double>(N), 1e-12) << when;
			}
			if (b + 1 == G.nBlocks()) continue;
			std::vector<std::vector<int>> want(order[b].size(), std::vector<int>(order[b + 1].size(), 0)), got;
			for (const auto& h : counted) want[index(h, b)][index(h, b + 1)]++;
			const sparse_matrix& T = G.block_transitions[b];
			T.matrix(got);
			ASSERT_EQ(got, want) << when << " boundary " << b;
			for (int q = 0; q < T.rows(); q++)
				for (int e = T.row_start[q]; e < T.row_start[q + 1]; e++) {
					ASSERT_EQ(T.VN[e], T.V[e] / static_cast<double>(N)) << when;
					ASSERT_NEAR(T.VC[e], T.V[e] / static_cast<double>(holders[q]), 1e-12) << when;
				}
		}
	}

private:
	const haplotype_graph& G;
	std::vector<std::vector<std::string>> order;  // [block][piece]
	std::vector<chaplotype> counted;

	std::string pieceOf(const chaplotype& h, int b) const {
		int first = 0;
		for (int x = 0; x < b; x++) first += G.block_length[x];
		std::string s;
		for (int o = 0; o < G.block_length[b]; o++) s += h[first + o] ? '1' : '0';
		return s;
	}
	int index(const chaplotype& h, int b) const {
		return static_cast<int>(std::find(order[b].begin(), order[b].end(), pieceOf(h, b)) - order[b].begin());
	}
};

// A resampled haplotype: a stretch copied from another haplotype, and a
// few flipped sites (new pieces).
void resample(std::mt19937& rng, chaplotype& h, const std::vector<chaplotype>& H) {
	const int n = static_cast<int>(h.size());
	const chaplotype& other = H[rng() % H.size()];
	const int from = static_cast<int>(rng() % n), to = std::min(n, from + static_cast<int>(rng() % 40));
	for (int j = from; j < to; j++) h.set(j, other[j]);
	for (int f = static_cast<int>(rng() % 3); f > 0; f--) {
		const int j = static_cast<int>(rng() % n);
		h.set(j, !h[j]);
	}
}

}  // namespace

TEST(GraphCounts, BatchesOfRemAndAddMatchRecount) {
	struct Case {
		int seed, nHaps, sites, max_distinct, batch;
	} cases[] = {
		{1, 30, 120, 5, 4},
		{2, 24, 200, 10, 8},
		{3, 12, 70, 3, 12},   // batches up to the whole pool
		{4, 40, 150, 40, 6},  // one block: whole haplotypes as pieces
	};
	for (const Case& c : cases) {
		std::mt19937 rng(c.seed);
		std::vector<chaplotype> H = mosaicPanel(rng, c.nHaps + 5, c.sites, 5, 0.01, 0.01);
		// Conditioning: all but the last five haplotypes, in shuffled order.
		std::vector<int> cond = iota(c.nHaps);
		std::shuffle(cond.begin(), cond.end(), rng);
		putils::initRandom(c.seed);
		haplotype_graph G(H, cond, c.max_distinct);
		recount R(G);
		for (const int i : cond) R.add(H[i]);
		const std::string name = "case " + std::to_string(c.seed);
		R.check(name + " built");
		bool grew = false;
		for (int round = 0; round < 25; round++) {
			std::vector<int> batch(cond);
			std::shuffle(batch.begin(), batch.end(), rng);
			batch.resize(std::min<size_t>(batch.size(), 1 + rng() % c.batch));
			std::sort(batch.begin(), batch.end());
			for (const int i : batch) {
				G.rem(H[i]);
				R.rem(H[i]);
			}
			R.check(name + " round " + std::to_string(round) + " out");
			for (const int i : batch)
				if (rng() % 3) resample(rng, H[i], H);
			for (const int i : batch) {
				G.add(H[i]);
				R.add(H[i]);
			}
			R.check(name + " round " + std::to_string(round) + " back");
			grew = grew || G.getMaxState() > c.max_distinct;
		}
		if (c.max_distinct < c.nHaps) {
			EXPECT_TRUE(grew) << name << ": resampling should bring pieces beyond the cut limit";
		}
	}
}

// A haplotype that alone holds a piece takes it out and brings it back at
// the end of its block: the counts return, renumbered.
TEST(GraphCounts, RemThenAddMovesALonePieceLast) {
	// Blocks of sites 0-1 and 2-3; haplotype 4 (registered first) is the
	// only holder of "01" and "10".
	const std::vector<chaplotype> H = panel({"0000", "0011", "1100", "1111", "0110"});
	const std::vector<int> cond = {4, 0, 1, 2, 3};
	forceDraw(2, 1);
	haplotype_graph G(H, cond, 3);
	ASSERT_EQ(G.block_length, (std::vector<int>{2, 2}));
	std::vector<std::vector<int>> counts;
	G.block_transitions[0].matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{1, 0, 0}, {0, 1, 1}, {0, 1, 1}}));
	G.rem(H[4]);
	G.block_transitions[0].matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{1, 1}, {1, 1}}));
	EXPECT_EQ(G.getMaxState(), 2);
	G.add(H[4]);
	G.block_transitions[0].matrix(counts);
	EXPECT_EQ(counts, (std::vector<std::vector<int>>{{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}));
	EXPECT_EQ(piece(G, 0, 2), "01");
	EXPECT_EQ(piece(G, 1, 2), "10");
	EXPECT_NEAR(G.block_weights[0][0], 0.4, 1e-15);
	EXPECT_NEAR(G.block_weights[0][2], 0.2, 1e-15);
	for (const double vn : G.block_transitions[0].VN) EXPECT_EQ(vn, 0.2);
	EXPECT_NEAR(G.block_transitions[0].getVC(0, 1), 0.5, 1e-15);
	EXPECT_NEAR(G.block_transitions[0].getVC(2, 2), 1.0, 1e-15);
}

// Construction counts block by block; taking every haplotype out and adding
// them back one by one, in the same order, must give the very same bits.
TEST(GraphCounts, ConstructionEqualsAddingOneByOne) {
	std::mt19937 rng(41);
	const std::vector<chaplotype> H = mosaicPanel(rng, 50, 400, 7, 0.01, 0.01);
	std::vector<int> cond = iota(50);
	std::shuffle(cond.begin(), cond.end(), rng);
	putils::initRandom(8);
	haplotype_graph G(H, cond, 9);
	const auto weights = G.block_weights;
	const auto moves = G.block_transitions;
	for (auto it = cond.rbegin(); it != cond.rend(); ++it) G.rem(H[*it]);
	EXPECT_EQ(G.getMaxState(), 0);
	for (const int i : cond) G.add(H[i]);
	EXPECT_EQ(G.block_weights, weights);
	ASSERT_EQ(G.block_transitions.size(), moves.size());
	for (size_t b = 0; b < moves.size(); b++) {
		EXPECT_EQ(G.block_transitions[b].V, moves[b].V) << b;
		EXPECT_EQ(G.block_transitions[b].VN, moves[b].VN) << b;
		EXPECT_EQ(G.block_transitions[b].VC, moves[b].VC) << b;
		EXPECT_EQ(G.block_transitions[b].row_start, moves[b].row_start) << b;
		EXPECT_EQ(G.block_transitions[b].col_index, moves[b].col_index) << b;
	}
}
