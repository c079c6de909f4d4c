// The haplotypes grouped by their window: groups are exactly the equal
// windows, through updates that empty groups, reuse their ids and make new
// ones; the distances per group are those of the members; the index makes
// each window once and keeps to its memory limit.

#include "containers/genhap_set/haplotype_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace {

// Haplotypes copied from a few ancestors with rare flips, so that many share
// a window.
std::vector<chaplotype> copiedHaplotypes(std::mt19937& rng, int n, unsigned sites) {
	std::vector<chaplotype> ancestors(4, chaplotype(sites));
	for (chaplotype& a : ancestors)
		for (unsigned s = 0; s < sites; s++) a.set(static_cast<int>(s), rng() % 2);
	std::vector<chaplotype> H;
	for (int i = 0; i < n; i++) {
		H.push_back(ancestors[rng() % ancestors.size()]);
		if (rng() % 3 == 0) H.back().set(static_cast<int>(rng() % sites), rng() % 2);
	}
	return H;
}

std::string windowBytes(const chaplotype& h, int from, int to) {
	return std::string(h.bytes.begin() + (from >> 3), h.bytes.begin() + (to >> 3) + 1);
}

// Every invariant of G against the haplotypes themselves over from .. to.
void expectGroups(const haplotype_groups& G, const std::vector<chaplotype>& H, int from, int to, int walk) {
	std::map<std::string, int> groupOfWindow;
	size_t live = 0;
	for (int g = 0; g < static_cast<int>(G.slots()); g++) {
		const std::vector<int32_t>& m = G.members(g);
		ASSERT_TRUE(std::is_sorted(m.begin(), m.end()));
		const auto it = std::lower_bound(m.begin(), m.end(), walk);
		EXPECT_EQ(G.firstFrom(g), static_cast<uint32_t>(it - m.begin())) << "group " << g;
		EXPECT_EQ(G.firstMemberFrom(g), it == m.end() ? INT32_MAX : *it) << "group " << g;
		if (m.empty()) continue;
		live++;
		for (const int32_t x : m) {
			ASSERT_EQ(G.groupOf()[x], g);
			const auto [at, added] = groupOfWindow.emplace(windowBytes(H[static_cast<size_t>(x)], from, to), g);
			EXPECT_EQ(at->second, g) << "haplotype " << x << " shares a window with another group";
		}
	}
	EXPECT_EQ(G.groups(), live);
	EXPECT_EQ(groupOfWindow.size(), live) << "two groups with one window";
	size_t members = 0;
	for (int g = 0; g < static_cast<int>(G.slots()); g++) members += G.members(g).size();
	EXPECT_EQ(members, H.size());
}

}  // namespace

// Windows inside one word, across words and ending inside the last byte;
// after each round of rewrites (copies of other haplotypes, fresh ones,
// flips outside the window) the groups and the distances follow.
TEST(HaplotypeGroups, GroupsAreTheEqualWindowsThroughUpdates) {
	std::mt19937 rng(11);
	const unsigned sites = 300;
	const int walk = 37;
	for (const auto& [from, to] : {std::pair{3, 40}, std::pair{8, 200}, std::pair{70, 299}, std::pair{0, 7}}) {
		SCOPED_TRACE(testing::Message() << "window " << from << ".." << to);
		std::vector<chaplotype> H = copiedHaplotypes(rng, 83, sites);
		haplotype_columns C;
		ASSERT_TRUE(C.build(H, size_t{1} << 20));
		const chaplotype o0 = H[5], o1 = H[60];
		haplotype_columns::window_words w;
		C.prepare(o0, o1, from, to, w);
		haplotype_groups G(C, w, walk);
		ASSERT_NO_FATAL_FAILURE(expectGroups(G, H, from, to, walk));
		const size_t before = G.groups();
		EXPECT_LT(before, H.size() / 2) << "copies share a group";
		for (int round = 0; round < 6; round++) {
			// A batch of rewrites, some haplotypes rewritten twice.
			std::vector<int> batch;
			for (int k = 0; k < 20; k++) {
				const int h = k % 7 == 6 ? batch.front() : static_cast<int>(rng() % H.size());
				switch (rng() % 3) {
				case 0: H[h] = H[rng() % H.size()]; break;
				case 1:
					for (unsigned s = 0; s < sites; s++) H[h].set(static_cast<int>(s), rng() % 2);
					break;
				default: H[h].set(static_cast<int>(rng() % sites), rng() % 2);
				}
				batch.push_back(h);
			}
			// Every other round with the words the copy found changed: a
			// haplotype whose window did not change is passed over.
			if (round % 2) {
				std::vector<uint64_t> rows(batch.size() * C.changeWords(), 0);
				for (size_t i = 0; i < batch.size(); i++) C.update(H, batch[i], rows.data() + i * C.changeWords());
				const word_changes changes{rows.data(), C.changeWords()};
				G.update(H, batch, &changes);
			} else {
				G.update(H, batch);
				for (const int h : batch) C.update(H, h);
			}
			ASSERT_NO_FATAL_FAILURE(expectGroups(G, H, from, to, walk)) << "round " << round;
			std::vector<uint32_t> d0, d1;
			G.distances(w, d0, d1);
			for (size_t x = 0; x < H.size(); x++) {
				const size_t g = static_cast<size_t>(G.groupOf()[x]);
				ASSERT_EQ(d0[g], static_cast<uint32_t>(H[x].hamming(o0, from, to))) << "haplotype " << x;
				ASSERT_EQ(d1[g], static_cast<uint32_t>(H[x].hamming(o1, from, to))) << "haplotype " << x;
			}
		}
		// Fresh haplotypes left groups empty; their ids served again.
		EXPECT_LE(G.slots(), H.size());
	}
}

// One grouping per window (equal bytes, not merely equal words), made at
// its after-th demand; none once the memory limit is reached, until the
// index is cleared (which starts the count again).
TEST(HaplotypeGroups, IndexMakesEachWindowOnceWithinItsLimit) {
	std::mt19937 rng(3);
	const std::vector<chaplotype> H = copiedHaplotypes(rng, 40, 256);
	haplotype_columns C;
	ASSERT_TRUE(C.build(H, size_t{1} << 20));
	auto prepared = [&](int from, int to) {
		haplotype_columns::window_words w;
		C.prepare(H[0], H[1], from, to, w);
		return w;
	};
	haplotype_group_index index(size_t{1} << 20);
	EXPECT_EQ(index.find(C, prepared(10, 100), 0, 3), nullptr) << "first demand";
	EXPECT_EQ(index.find(C, prepared(8, 103), 0, 3), nullptr) << "second demand, the same whole bytes";
	const haplotype_groups* a = index.find(C, prepared(10, 100), 0, 3);
	ASSERT_NE(a, nullptr) << "third demand";
	EXPECT_EQ(index.find(C, prepared(10, 100), 0, 3), a);
	EXPECT_EQ(index.find(C, prepared(0, 100), 0, 3), nullptr) << "another first byte in the same word: asked once";
	EXPECT_EQ(index.find(C, prepared(100, 10), 0, 1), nullptr) << "empty window";

	haplotype_group_index small(1);
	EXPECT_NE(small.find(C, prepared(10, 100), 0, 1), nullptr) << "the first is made";
	EXPECT_EQ(small.find(C, prepared(120, 200), 0, 1), nullptr) << "past the limit";
	small.clear();
	EXPECT_EQ(small.find(C, prepared(120, 200), 0, 2), nullptr) << "counted again";
	EXPECT_NE(small.find(C, prepared(120, 200), 0, 2), nullptr);
}
