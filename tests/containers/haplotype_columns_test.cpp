// The column copy of the haplotypes: its window distances against the
// haplotypes' own comparisons, with either kernel, and what it refuses.

#include "containers/genhap_set/haplotype_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace {

std::vector<chaplotype> randomHaplotypes(std::mt19937& rng, int n, unsigned sites) {
	std::vector<chaplotype> H(static_cast<size_t>(n), chaplotype(sites));
	std::bernoulli_distribution bit(0.5), flip(0.03);
	chaplotype base(sites);
	for (unsigned s = 0; s < sites; s++) base.set(static_cast<int>(s), bit(rng));
	for (chaplotype& h : H)
		for (unsigned s = 0; s < sites; s++) h.set(static_cast<int>(s), base[static_cast<int>(s)] != flip(rng));
	return H;
}

void expectDistances(const haplotype_columns& C, const std::vector<chaplotype>& H, const chaplotype& o0, const chaplotype& o1, int from,
                     int to) {
	std::vector<uint32_t> d0, d1;
	C.distances(o0, o1, from, to, d0, d1);
	ASSERT_GE(d0.size(), H.size());
	for (size_t x = 0; x < H.size(); x++) {
		ASSERT_EQ(d0[x], static_cast<uint32_t>(H[x].hamming(o0, from, to))) << "haplotype " << x << " range " << from << ".." << to;
		ASSERT_EQ(d1[x], static_cast<uint32_t>(H[x].hamming(o1, from, to))) << "haplotype " << x << " range " << from << ".." << to;
	}
}

}  // namespace

// Haplotype counts around whole tiles and lengths around whole words, over
// windows that start and end inside words, cover everything, run past the
// end, start before site 0 or are empty.
TEST(HaplotypeColumns, DistancesAreTheHaplotypesOwn) {
	const bool wide = haplotype_columns::wide_kernels;
	std::mt19937 rng(99);
	const int counts[] = {1, 7, 8, 9, 30};
	const unsigned lengths[] = {1, 63, 64, 65, 700};
	for (int n : counts)
		for (unsigned sites : lengths) {
			const std::vector<chaplotype> H = randomHaplotypes(rng, n, sites);
			haplotype_columns C;
			ASSERT_TRUE(C.build(H, size_t{1} << 20));
			EXPECT_EQ(C.haplotypes(), n);
			const chaplotype& o0 = H[rng() % H.size()];
			const chaplotype o1 = randomHaplotypes(rng, 1, sites)[0];
			const int last = static_cast<int>(sites) - 1;
			const int windows[][2] = {{0, last}, {last / 3, 2 * last / 3}, {5, last + 40}, {-9, last / 2}, {last, last}, {last / 2 + 1, last / 2}};
			for (bool w : {false, true}) {
				haplotype_columns::wide_kernels = wide && w;
				for (const auto& win : windows) expectDistances(C, H, o0, o1, win[0], win[1]);
			}
		}
	haplotype_columns::wide_kernels = wide;
}

// A few tiles at a time: the same distances, and the near bits mark the
// lanes at most the bound from either own haplotype (the unused lanes of
// the last tile hold 0); two haplotypes have the same window exactly when
// their distance over it is 0.
TEST(HaplotypeColumns, TilesGiveTheDistancesAndTheLanesInsideTheBound) {
	const bool wide = haplotype_columns::wide_kernels;
	std::mt19937 rng(41);
	for (int n : {9, 30})
		for (unsigned sites : {65u, 700u}) {
			const std::vector<chaplotype> H = randomHaplotypes(rng, n, sites);
			const chaplotype empty(sites);
			haplotype_columns C;
			ASSERT_TRUE(C.build(H, size_t{1} << 20));
			const chaplotype& o0 = H[rng() % H.size()];
			const chaplotype o1 = randomHaplotypes(rng, 1, sites)[0];
			const int last = static_cast<int>(sites) - 1;
			const int windows[][2] = {{0, last}, {last / 3, 2 * last / 3}, {-9, last / 2}, {last / 2 + 1, last / 2}};
			for (bool w : {false, true}) {
				haplotype_columns::wide_kernels = wide && w;
				for (const auto& win : windows)
					for (uint32_t bound : {0u, 2u, 9u, 30u, UINT32_MAX}) {
						SCOPED_TRACE(testing::Message() << n << " haplotypes, " << sites << " sites, window " << win[0] << ".." << win[1]
						                                << ", bound " << bound << ", wide " << w);
						haplotype_columns::window_words words;
						C.prepare(o0, o1, win[0], win[1], words);
						std::vector<uint32_t> d0(C.tiles() * 8), d1(C.tiles() * 8);
						std::vector<uint8_t> near(C.tiles());
						// Tile 0 alone, then the rest.
						C.distances(words, 0, 1, bound, d0.data(), d1.data(), near.data());
						C.distances(words, 1, C.tiles(), bound, d0.data(), d1.data(), near.data());
						for (size_t x = 0; x < d0.size(); x++) {
							const chaplotype& h = x < H.size() ? H[x] : empty;
							const uint32_t e0 = static_cast<uint32_t>(h.hamming(o0, win[0], win[1]));
							const uint32_t e1 = static_cast<uint32_t>(h.hamming(o1, win[0], win[1]));
							EXPECT_EQ(d0[x], e0) << "lane " << x;
							EXPECT_EQ(d1[x], e1) << "lane " << x;
							EXPECT_EQ(near[x / 8] >> (x % 8) & 1, std::min(e0, e1) <= bound) << "lane " << x;
						}
						// Same window: no difference over the bytes the distance compares.
						for (int x = 0; x < n; x++)
							for (int y = 0; y < n; y++)
								EXPECT_EQ(C.sameWindow(words, x, y), H[x].hamming(H[y], win[0], win[1]) == 0) << x << " " << y;
					}
			}
		}
	haplotype_columns::wide_kernels = wide;
}

TEST(HaplotypeColumns, UpdateCopiesARewrittenHaplotype) {
	std::mt19937 rng(5);
	std::vector<chaplotype> H = randomHaplotypes(rng, 12, 200);
	haplotype_columns C;
	ASSERT_TRUE(C.build(H, size_t{1} << 20));
	H[9] = randomHaplotypes(rng, 1, 200)[0];
	C.update(H, 9);
	expectDistances(C, H, H[0], H[1], 0, 199);
}

// The words an update finds changed, and the window test over them: sites
// 0, 63 / 64 (the first word's end, the second's start), 130 and 4,095 /
// 4,096 (across a word of the bitmap itself).
TEST(HaplotypeColumns, UpdateNotesTheWordsThatChanged) {
	std::mt19937 rng(7);
	const unsigned sites = 4200;
	std::vector<chaplotype> H = randomHaplotypes(rng, 3, sites);
	haplotype_columns C;
	ASSERT_TRUE(C.build(H, size_t{1} << 22));
	ASSERT_EQ(C.changeWords(), 2u);
	std::vector<uint64_t> rows(2 * C.changeWords(), 0);
	for (const int s : {0, 64, 130, 4096}) H[1].set(s, !H[1][s]);
	C.update(H, 1, rows.data() + C.changeWords());
	C.update(H, 2, rows.data());  // unchanged
	expectDistances(C, H, H[0], H[2], 0, static_cast<int>(sites) - 1);
	const word_changes changes{rows.data(), C.changeWords()};
	struct range {
		size_t w0, w1;
		bool changed;
	};
	for (const range& r : {range{0, 1, true}, range{1, 2, true}, range{2, 3, true}, range{3, 64, false}, range{3, 65, true},
	                       range{64, 65, true}, range{60, 64, false}, range{65, 66, false}, range{0, 66, true}, range{5, 5, false}}) {
		EXPECT_EQ(changes.any(1, r.w0, r.w1), r.changed) << "words " << r.w0 << ".." << r.w1;
		EXPECT_FALSE(changes.any(0, r.w0, r.w1)) << "words " << r.w0 << ".." << r.w1 << " of the unchanged haplotype";
	}
}

TEST(HaplotypeColumns, RefusesMixedLengthsAndOversizedCopies) {
	std::mt19937 rng(6);
	std::vector<chaplotype> H = randomHaplotypes(rng, 10, 128);
	haplotype_columns C;
	EXPECT_FALSE(C.build(H, 100));  // 2 tiles x 2 words x 8 x 8 bytes = 256
	EXPECT_TRUE(C.empty());
	EXPECT_TRUE(C.build(H, 256));
	H.push_back(chaplotype(129));
	EXPECT_FALSE(C.build(H, size_t{1} << 20));
	EXPECT_TRUE(C.empty());
	EXPECT_FALSE(C.build({}, size_t{1} << 20));
}
