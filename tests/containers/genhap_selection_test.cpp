// Conditioning-state selection against plain references: the
// byte-by-byte definitions with a standard priority queue (identical
// results, ties included), sorted top-K oracles where no tie sits at the
// cut, and the exclusion masks and random picks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "common/adopt.h"
#include "common/chaplotype_oracle.h"
#include "containers/genhap_set/genhap_set.h"
#include "genhap_test_helpers.h"
#include "utils/putils.h"

using genhaptest::makeSites;
using genhaptest::setPositions;
using genhaptest::unit;
using oracle::hammingByBytes;
using oracle::perfectmatchByBytes;

namespace {

constexpr int FAR = 1000000000;

struct rec {
	int index, distance;
};
struct minimiseOrder {
	bool operator()(const rec& a, const rec& b) const { return a.distance < b.distance; }
};
struct maximiseOrder {
	bool operator()(const rec& a, const rec& b) const { return a.distance > b.distance; }
};
using minQueue = std::priority_queue<rec, std::vector<rec>, minimiseOrder>;
using maxQueue = std::priority_queue<rec, std::vector<rec>, maximiseOrder>;

template <class Q>
void drain(Q& q, std::vector<bool>& selected) {
	while (!q.empty()) {
		selected[q.top().index] = true;
		q.pop();
	}
}

int share(int K, int t) {
	return std::max(1, static_cast<int>(std::lround(static_cast<double>(K) / t)));
}

// ---- the definitions, written plainly ----

void hammingAllRef(const genhap_set& GH, const std::vector<bool>& input, int ind, int K, int from, int to, std::vector<bool>& sel) {
	if (sel.empty()) sel.assign(input.size(), false);
	const int t = GH.vecG[ind]->slots();
	const size_t m = static_cast<size_t>(share(K, t));
	for (int own : GH.indexH[ind]) {
		minQueue q;
		for (size_t i = 0; i < input.size(); ++i) {
			if (!input[i] || sel[i]) continue;
			const int bound = q.size() < m ? FAR : q.top().distance;
			const int d = hammingByBytes(GH.vecH[i], GH.vecH[own], from, to, bound);
			if (d == FAR) continue;
			q.push({static_cast<int>(i), d});
			if (q.size() > m) q.pop();
		}
		drain(q, sel);
	}
}

void pfmatchAllRef(const genhap_set& GH, const std::vector<bool>& input, int ind, int K, int from, int to, std::vector<bool>& sel) {
	if (sel.empty()) sel.assign(input.size(), false);
	const size_t m = static_cast<size_t>(share(K, GH.vecG[ind]->slots()));
	for (int own : GH.indexH[ind]) {
		maxQueue q;
		for (size_t i = 0; i < input.size(); ++i) {
			if (!input[i] || sel[i]) continue;
			const int minlen = q.size() < static_cast<size_t>(K) ? 0 : q.top().distance;
			const int v = perfectmatchByBytes(GH.vecH[i], GH.vecH[own], from, to, minlen);
			if (v == 0) continue;
			q.push({static_cast<int>(i), v});
			if (q.size() > m) q.pop();
		}
		drain(q, sel);
	}
}

// With the full candidate-by-site tables, as first defined.
void pfmatchcovRef(const genhap_set& GH, const std::vector<bool>& input, int ind, int K, int from, int to, std::vector<bool>& sel) {
	if (sel.empty()) sel.assign(input.size(), false);
	const int L = to - from + 1;
	for (int own : GH.indexH[ind]) {
		const chaplotype& h = GH.vecH[own];
		std::vector<int> cand;
		for (size_t i = 0; i < input.size(); ++i)
			if (input[i] && !sel[i]) cand.push_back(static_cast<int>(i));
		std::vector<std::vector<int>> F(cand.size(), std::vector<int>(L)), B(cand.size(), std::vector<int>(L));
		for (size_t c = 0; c < cand.size(); ++c) {
			const chaplotype& x = GH.vecH[cand[c]];
			for (int k = 0; k < L; ++k) {
				int f = 0;
				for (int s = from + k; s >= from && x[s] == h[s]; --s) ++f;
				int b = 0;
				for (int s = from + k + 1; s <= to && x[s] == h[s]; ++s) ++b;
				F[c][k] = f;
				B[c][k] = b;
			}
		}
		std::vector<int> collected;
		for (int k = 0; k < L; ++k) {
			maxQueue q;
			for (size_t c = 0; c < cand.size(); ++c) {
				q.push({cand[c], F[c][k] + B[c][k]});
				if (q.size() > static_cast<size_t>(K)) q.pop();
			}
			while (!q.empty()) {
				collected.push_back(q.top().index);
				q.pop();
			}
		}
		for (int i : collected) sel[i] = true;
	}
}

int nonOverlappingRef(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to) {
	int c1 = 0, c2 = 0, c3 = 0;
	for (int s = from; s <= to; ++s) {
		if (a[s] == b[s] && b[s] == c[s] && c[s] == d[s]) continue;
		const bool ca = c[s] == a[s], db = d[s] == b[s];
		if (ca && !db) ++c1;
		else if (!ca && db) ++c2;
		else if (ca && db) ++c3;
	}
	const double r1 = putils::getRandom(), r2 = putils::getRandom();
	const bool X = (c1 + c3) > 0 && r1 < static_cast<double>(c1) / (c1 + c3);
	const bool Y = (c2 + c3) > 0 && r2 < static_cast<double>(c2) / (c2 + c3);
	return X && Y ? 2 : X ? 0 : Y ? 1 : -1;
}

// The bytes of the window (those the distance compares) of a haplotype.
std::string windowBytes(const chaplotype& h, int from, int to) {
	return std::string(h.bytes.begin() + (from >> 3), h.bytes.begin() + (to >> 3) + 1);
}

// One part of the IBD choice over sites from .. to: a queue per own
// haplotype holding at most quota[j]; distinct: one haplotype per window
// content over both queues; a choice left with fewer than two is made
// again with copies allowed.
void hammingIbdPartRef(const genhap_set& GH, const std::vector<bool>& input, int ind, const int (&quota)[2], int from, int to,
                       std::vector<bool>& sel, bool distinct = true) {
	const chaplotype* own[2] = {&GH.vecH[GH.indexH[ind][0]], &GH.vecH[GH.indexH[ind][1]]};
	minQueue q[2];
	std::multiset<std::string> kept;   // windows of the queued haplotypes
	auto bound = [&](int j) {
		if (quota[j] == 0) return 0;
		return q[j].size() < static_cast<size_t>(quota[j]) ? FAR : q[j].top().distance;
	};
	auto cand = [&](int x) { return input[x] && !sel[x]; };
	auto held = [&](int x) { return distinct && kept.count(windowBytes(GH.vecH[x], from, to)) > 0; };
	auto push = [&](int j, int x, int d) {
		if (held(x)) return;
		q[j].push({x, d});
		if (distinct) kept.insert(windowBytes(GH.vecH[x], from, to));
	};
	auto cut = [&] {
		for (int j = 0; j < 2; ++j)
			while (q[j].size() > static_cast<size_t>(quota[j])) {
				if (distinct) kept.erase(kept.find(windowBytes(GH.vecH[q[j].top().index], from, to)));
				q[j].pop();
			}
	};
	// Own haplotype whose queue takes a candidate at distances d[0], d[1]:
	// the nearer of those it is inside the bound of, the looser bound on a
	// tie, o0 when the bounds are equal too.
	using pair = std::array<int, 2>;
	auto side = [&](const pair& d, const pair& b) {
		const bool in0 = d[0] < b[0], in1 = d[1] < b[1];
		if (!in0 && !in1) return -1;
		if (in0 != in1) return in0 ? 0 : 1;
		if (d[0] != d[1]) return d[0] < d[1] ? 0 : 1;
		return b[1] > b[0] ? 1 : 0;
	};
	auto distance = [&](int x, int j) { return cand(x) ? hammingByBytes(GH.vecH[x], *own[j], from, to, bound(j)) : FAR; };
	for (size_t g = 0; g < GH.vecG.size(); ++g) {
		if (static_cast<int>(g) == ind) continue;
		const auto& sl = GH.indexH[g];
		std::vector<pair> D(sl.size());
		const pair b = {bound(0), bound(1)};
		for (size_t s = 0; s < sl.size(); ++s) {
			D[s] = {distance(sl[s], 0), distance(sl[s], 1)};
			// A copy of a queued window is no candidate.
			if ((D[s][0] < b[0] || D[s][1] < b[1]) && held(sl[s])) D[s] = {FAR, FAR};
		}
		if (GH.vecG[g]->type == unit_type::unrelated) {
			const int a0 = side(D[0], b), a1 = side(D[1], b);
			bool take0 = a0 >= 0, take1 = a1 >= 0;
			if (a0 >= 0 && a1 >= 0 && a0 != a1) {
				const int r = nonOverlappingRef(GH.vecH[sl[0]], GH.vecH[sl[1]], *own[0], *own[1], from, to);
				take0 = r == 2 || r == 0;
				take1 = r == 2 || r == 1;
			}
			if (take0) push(a0, sl[0], D[0][a0]);
			if (take1) push(a1, sl[1], D[1][a1]);
		} else {
			for (size_t s = 0; s < sl.size(); ++s) {
				const int a = side(D[s], {bound(0), bound(1)});
				if (a >= 0) push(a, sl[s], D[s][a]);
			}
		}
		cut();
	}
	for (size_t i = 0; i < GH.referenceH.size(); ++i) {
		if (!GH.referenceH[i]) continue;
		const int x = static_cast<int>(i);
		const pair d = {distance(x, 0), distance(x, 1)};
		const int a = side(d, {bound(0), bound(1)});
		if (a >= 0) push(a, x, d[a]);
		cut();
	}
	if (distinct && quota[0] + quota[1] >= 2 && q[0].size() + q[1].size() < 2)
		return hammingIbdPartRef(GH, input, ind, quota, from, to, sel, false);
	drain(q[0], sel);
	drain(q[1], sel);
}

// The IBD choice: (K + 1) / 2 states for o0 and K / 2 for o1; over a window
// of two bytes or more, split at the middle byte, half of each share
// (rounded up) comes from the first half and the rest from the second.
void hammingIbdRef(const genhap_set& GH, const std::vector<bool>& input, int ind, int K, int from, int to, std::vector<bool>& sel) {
	if (sel.empty()) sel.assign(input.size(), false);
	const int share[2] = {(K + 1) / 2, K / 2};
	const int bytes = (to >> 3) - (from >> 3) + 1;
	if (bytes < 2) {
		hammingIbdPartRef(GH, input, ind, share, from, to, sel);
		return;
	}
	const int split = ((from >> 3) + bytes / 2) * 8;
	const int first[2] = {(share[0] + 1) / 2, (share[1] + 1) / 2};
	const int second[2] = {share[0] / 2, share[1] / 2};
	hammingIbdPartRef(GH, input, ind, first, from, split - 1, sel);
	hammingIbdPartRef(GH, input, ind, second, split, to, sel);
}

// ---- fixtures ----

// Units of every type (mostly unrelated) over nSites, haplotypes drawn as
// mosaics of a few ancestors so that near and far candidates exist, and a
// reference panel. Each allele is flipped with probability 1 / noise; with
// noise 0 none is, and many haplotypes copy one another over a window.
struct population {
	std::unique_ptr<snp_set> S;
	genhap_set GH;

	population(std::mt19937& rng, int nUnits, int nSites, int nRef, int noise = 25) : S(makeSites(nSites)) {
		std::vector<genotype_graph*> graphs;
		for (int u = 0; u < nUnits; ++u) {
			const int r = static_cast<int>(rng() % 10);
			const int type = r < 6 ? 2 : r < 7 ? 1 : r < 8 ? 3 : 4;
			graphs.push_back(unit(type, u, genhaptest::numbered("u", u), "f", rng() % 2, "m", rng() % 2));
		}
		GH.initialise(adopt(graphs), S.get());
		std::vector<chaplotype> ancestors(6, chaplotype(static_cast<unsigned>(nSites)));
		for (chaplotype& a : ancestors) genhaptest::randomise(a, rng);
		std::vector<std::vector<bool>> R0, R1;
		for (int k = 0; k < nRef; ++k) {
			R0.emplace_back(nSites);
			R1.emplace_back(nSites);
		}
		GH.appendReference(R0, R1, std::vector<bool>(nRef, false), false);
		for (chaplotype& h : GH.vecH) {
			int a = static_cast<int>(rng() % ancestors.size());
			for (int s = 0; s < nSites; ++s) {
				if (rng() % 40 == 0) a = static_cast<int>(rng() % ancestors.size());
				h.set(s, ancestors[a][s] != (noise > 0 && rng() % noise == 0));
			}
		}
	}

	std::vector<bool> randomMask(std::mt19937& rng, int ind) const {
		std::vector<bool> mask(GH.vecH.size());
		for (size_t i = 0; i < mask.size(); ++i) mask[i] = rng() % 6 != 0;
		for (int h : GH.indexH[ind]) mask[h] = false;
		return mask;
	}
};

struct window {
	int from, to;
};

window randomWindow(std::mt19937& rng, int nSites) {
	int a = static_cast<int>(rng() % nSites), b = static_cast<int>(rng() % nSites);
	if (a > b) std::swap(a, b);
	return {a, b};
}

}  // namespace

// ---- identical to the definitions, ties included ----

// How the Hamming selections compare: haplotype by haplotype or in the
// column copy, each with the 512-bit kernels (where the processor has
// them) or the portable ones; with the copy, the IBD choice over groups of
// equal windows (walk: haplotypes walked one by one before it goes by
// groups), or never over groups (walk -1).
struct comparison_mode {
	bool copy, wide;
	int walk = -1;
};
const comparison_mode copy_modes[] = {{true, true}, {true, false}, {true, true, 0}, {true, false, 0}, {true, true, 9}};
const comparison_mode comparison_modes[] = {{false, true}, {false, false}, copy_modes[0], copy_modes[1], copy_modes[2], copy_modes[3], copy_modes[4]};

std::string modeName(const testing::TestParamInfo<comparison_mode>& i) {
	return std::string(i.param.copy ? "Copy" : "Direct") + (i.param.wide ? "Wide" : "Portable") +
	       (i.param.walk >= 0 ? "GroupedAfter" + std::to_string(i.param.walk) : "");
}

// Applies a mode for the life of the object.
class mode_scope {
public:
	mode_scope(genhap_set& GH, comparison_mode m)
		: GH(GH), chap(chaplotype::wide_kernels), cols(haplotype_columns::wide_kernels), grouped(genhap_set::group_choices),
		  walk(genhap_set::group_walk), after(genhap_set::group_after) {
		chaplotype::wide_kernels = chap && m.wide;
		haplotype_columns::wide_kernels = cols && m.wide;
		genhap_set::group_choices = m.walk >= 0;
		genhap_set::group_walk = std::max(m.walk, 0);
		genhap_set::group_after = 1;
		if (m.copy) GH.refreshColumns();
		else GH.dropColumns();
	}
	~mode_scope() {
		chaplotype::wide_kernels = chap;
		haplotype_columns::wide_kernels = cols;
		genhap_set::group_choices = grouped;
		genhap_set::group_walk = walk;
		genhap_set::group_after = after;
		GH.dropColumns();
	}

private:
	genhap_set& GH;
	bool chap, cols, grouped;
	int walk, after;
};

class GenhapSelectionModes : public testing::TestWithParam<comparison_mode> {};

namespace {

// Each picking call with K states chooses what its definition with refK
// chooses (the IBD-aware one, draws included from the seed, when ind is
// unrelated); the coverage choice over the first `cover` sites of the
// window; the two match choices start from the selection `pre`.
void expectDefinitions(const population& P, const std::vector<bool>& mask, int ind, int K, int refK, window w, int cover,
                       const std::vector<bool>& pre, int seed) {
	std::vector<bool> got, want;
	P.GH.subsetHaplotypes_hamming_ALL(mask, ind, K, w.from, w.to, got);
	hammingAllRef(P.GH, mask, ind, refK, w.from, w.to, want);
	EXPECT_EQ(got, want) << "hamming_ALL";

	got = pre, want = pre;
	P.GH.subsetHaplotypes_pfmatch_ALL(mask, ind, K, w.from, w.to, got);
	pfmatchAllRef(P.GH, mask, ind, refK, w.from, w.to, want);
	EXPECT_EQ(got, want) << "pfmatch_ALL";

	got = pre, want = pre;
	const window narrow = {w.from, std::min(w.to, w.from + cover)};
	P.GH.subsetHaplotypes_pfmatchcov_ALL(mask, ind, K, narrow.from, narrow.to, got);
	pfmatchcovRef(P.GH, mask, ind, refK, narrow.from, narrow.to, want);
	EXPECT_EQ(got, want) << "pfmatchcov_ALL";

	if (P.GH.vecG[ind]->type != unit_type::unrelated) return;
	got.clear(), want.clear();
	putils::initRandom(seed);
	P.GH.subsetHaplotypes_hamming_IBD(mask, ind, K, w.from, w.to, got, putils::currentStream());
	const double after = putils::getRandom();
	putils::initRandom(seed);
	hammingIbdRef(P.GH, mask, ind, refK, w.from, w.to, want);
	EXPECT_EQ(got, want) << "hamming_IBD";
	EXPECT_EQ(putils::getRandom(), after) << "hamming_IBD draws";
}

}  // namespace

// Noisy haplotypes, then haplotypes that copy one another over windows.
TEST_P(GenhapSelectionModes, KernelsGiveTheDefinitionsResultsTiesAndCopiesIncluded) {
	for (const int noise : {25, 0}) {
		std::mt19937 rng(2024);
		const int nSites = 203;
		population P(rng, 60, nSites, 9, noise);
		const mode_scope mode(P.GH, GetParam());
		const int Ks[] = {1, 2, 3, 5, 8, 40, 500};
		for (int trial = 0; trial < 300; ++trial) {
			const int ind = static_cast<int>(rng() % P.GH.vecG.size());
			const int K = Ks[trial % 7];
			const window w = randomWindow(rng, nSites);
			const std::vector<bool> mask = P.randomMask(rng, ind);
			SCOPED_TRACE(testing::Message() << "noise " << noise << " trial " << trial << " ind " << ind << " type " << int(P.GH.vecG[ind]->type)
			                                << " K " << K << " window " << w.from << ".." << w.to);
			// A selection already holding some haplotypes, as after an earlier
			// operation of the same window.
			std::vector<bool> pre(mask.size(), false);
			for (size_t i = 0; i < pre.size(); ++i) pre[i] = rng() % 10 == 0;

			expectDefinitions(P, mask, ind, K, K, w, 40, pre, 1000 + trial);
		}
	}
}

// A count of states beyond the haplotypes of the run, up to the largest an
// option takes, chooses what a count covering every haplotype chooses
// (draws included), and nothing is sized by it: a table of that many
// entries would not fit in memory.
TEST_P(GenhapSelectionModes, CountsBeyondTheHaplotypesChooseAsACountOfThemAll) {
	std::mt19937 rng(5);
	const int nSites = 120;
	population P(rng, 30, nSites, 6);
	const mode_scope mode(P.GH, GetParam());
	const int nHap = static_cast<int>(P.GH.vecH.size());
	EXPECT_EQ(P.GH.statesKept(INT64_MAX), nHap);
	EXPECT_EQ(P.GH.statesKept(nHap - 1), nHap - 1);
	EXPECT_EQ(P.GH.statesKept(-1), 0);
	// Every share of this count (a quarter of it for the IBD choice's
	// smallest) holds every haplotype.
	const int all = 4 * nHap;
	for (int trial = 0; trial < 40; ++trial) {
		const int ind = static_cast<int>(rng() % P.GH.vecG.size());
		const window w = randomWindow(rng, nSites);
		const std::vector<bool> mask = P.randomMask(rng, ind);
		for (const int K : {std::numeric_limits<int>::max(), 1 << 30, 100000000}) {
			SCOPED_TRACE(testing::Message() << "trial " << trial << " K " << K << " window " << w.from << ".." << w.to);
			expectDefinitions(P, mask, ind, K, all, w, 20, {}, 70 + trial);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(CopyAndKernels, GenhapSelectionModes, testing::ValuesIn(comparison_modes), modeName);

class GenhapRefreshModes : public testing::TestWithParam<comparison_mode> {};
INSTANTIATE_TEST_SUITE_P(CopyAndKernels, GenhapRefreshModes, testing::ValuesIn(copy_modes), modeName);

// The copy refreshed for the haplotypes a batch rewrote gives the choices
// of the haplotypes themselves; the refresh of a single haplotype is what
// keeps it (and the groups of equal windows made before) in step. The
// rewrites copy other haplotypes, so that groups lose and gain members,
// some are left empty and new contents take their place.
TEST_P(GenhapRefreshModes, RefreshedCopyFollowsRewrittenHaplotypes) {
	std::mt19937 rng(77);
	const int nSites = 150;
	population P(rng, 40, nSites, 0, 0);
	const mode_scope mode(P.GH, GetParam());
	auto compare = [&](const char* when) {
		for (int ind = 0; ind < static_cast<int>(P.GH.vecG.size()); ++ind) {
			if (P.GH.vecG[ind]->type != unit_type::unrelated) continue;
			const std::vector<bool> mask = P.randomMask(rng, ind);
			std::vector<bool> got, want;
			putils::initRandom(ind + 1);
			P.GH.subsetHaplotypes_hamming_IBD(mask, ind, 6, 10, 140, got, putils::currentStream());
			putils::initRandom(ind + 1);
			hammingIbdRef(P.GH, mask, ind, 6, 10, 140, want);
			EXPECT_EQ(got, want) << when << " ind " << ind;
		}
	};
	compare("before");
	// Three threads taking the jobs in the order of their numbers.
	const job_runner threadedRunner = [](int n, const std::function<void(int)>& job) {
		std::atomic<int> next{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < 3; t++)
			threads.emplace_back([&] {
				for (int i; (i = next.fetch_add(1)) < n;) job(i);
			});
		for (std::thread& t : threads) t.join();
	};
	const int nHap = static_cast<int>(P.GH.vecH.size());
	for (int round = 0; round < 3; ++round) {
		std::vector<int> rewritten;
		for (int h = round; h < nHap; h += 3) {
			if (rng() % 2) genhaptest::randomise(P.GH.vecH[h], rng);
			else P.GH.vecH[h] = P.GH.vecH[static_cast<size_t>(rng() % nHap)];
			rewritten.push_back(h);
		}
		// After the first round, the refresh runs on threads of its own.
		if (round == 0) P.GH.refreshColumns(rewritten);
		else P.GH.refreshColumns(rewritten, threadedRunner);
		compare("after a rewrite");
	}
}

TEST(GenhapSelection, NonOverlappingCountsSiteBySite) {
	std::mt19937 rng(5);
	const int n = 300;
	std::vector<chaplotype> H(4, chaplotype(static_cast<unsigned>(n)));
	for (int trial = 0; trial < 400; ++trial) {
		// Pairs that mostly agree, so every outcome occurs.
		for (chaplotype& h : H) genhaptest::randomise(h, rng);
		for (int s = 0; s < n; ++s)
			if (rng() % 3) {
				H[2].set(s, H[0][s]);
				H[3].set(s, H[1][s]);
			}
		const window w = randomWindow(rng, n);
		putils::initRandom(77 + trial);
		const int got = non_overlapping_hamming_distance(H[0], H[1], H[2], H[3], w.from, w.to, putils::currentStream());
		putils::initRandom(77 + trial);
		EXPECT_EQ(got, nonOverlappingRef(H[0], H[1], H[2], H[3], w.from, w.to)) << "trial " << trial;
	}
}

TEST(GenhapSelection, NonOverlappingWithoutInformativeSitesIsNeither) {
	// c differs from a and d from b wherever anything differs: all counts 0.
	chaplotype a(16u), b(16u), c(16u), d(16u);
	for (int s : {1, 5, 9}) {
		c.set(s, true);
		d.set(s, true);
	}
	putils::initRandom(3);
	EXPECT_EQ(non_overlapping_hamming_distance(a, b, c, d, 0, 15, putils::currentStream()), -1);
	EXPECT_EQ(non_overlapping_hamming_distance(a, b, c, d, 9, 2, putils::currentStream()), -1);   // empty window
	// Pairs agreeing at every informative site (count3 only) give -1 too.
	chaplotype e(16u);
	e.set(4, true);
	EXPECT_EQ(non_overlapping_hamming_distance(a, e, a, e, 0, 15, putils::currentStream()), -1);
	// Only c = a agreements: X certain, Y impossible.
	EXPECT_EQ(non_overlapping_hamming_distance(a, a, a, e, 0, 15, putils::currentStream()), 0);
}

// ---- sorted oracles, where the cut has no tie ----

namespace {

// Per own haplotype: the m best of the remaining candidates by the given
// value (lower is better unless `larger`), skipping values equal to `skip`.
// Returns false when a tie sits at the cut (the choice is then open).
template <class Value>
bool topOracle(const genhap_set& GH, const std::vector<bool>& mask, int ind, size_t m, bool larger, int skip, Value value,
               std::vector<bool>& sel) {
	sel.assign(mask.size(), false);
	for (int own : GH.indexH[ind]) {
		std::vector<std::pair<int, int>> v;   // (value, haplotype)
		for (size_t i = 0; i < mask.size(); ++i) {
			if (!mask[i] || sel[i]) continue;
			const int x = value(GH.vecH[i], GH.vecH[own]);
			if (x != skip) v.push_back({larger ? -x : x, static_cast<int>(i)});
		}
		std::sort(v.begin(), v.end());
		if (v.size() > m && v[m - 1].first == v[m].first) return false;
		for (size_t k = 0; k < std::min(m, v.size()); ++k) sel[v[k].second] = true;
	}
	return true;
}

}  // namespace

TEST(GenhapSelection, NearestAndLongestMatchAgainstSortedOracle) {
	std::mt19937 rng(31);
	const int nSites = 160;
	population P(rng, 40, nSites, 4);
	int checkedHamming = 0, checkedMatch = 0;
	for (int trial = 0; trial < 5000 && (checkedHamming < 60 || checkedMatch < 60); ++trial) {
		const int ind = static_cast<int>(rng() % P.GH.vecG.size());
		const int K = 1 + static_cast<int>(rng() % 12);
		const window w = randomWindow(rng, nSites);
		const std::vector<bool> mask = P.randomMask(rng, ind);
		const size_t m = static_cast<size_t>(share(K, P.GH.vecG[ind]->slots()));
		std::vector<bool> want, got;
		if (topOracle(P.GH, mask, ind, m, false, -1,
		              [&](const chaplotype& x, const chaplotype& h) { return hammingByBytes(x, h, w.from, w.to, FAR); }, want)) {
			P.GH.subsetHaplotypes_hamming_ALL(mask, ind, K, w.from, w.to, got);
			EXPECT_EQ(setPositions(got), setPositions(want)) << "hamming trial " << trial;
			++checkedHamming;
		}
		got.clear();
		if (topOracle(P.GH, mask, ind, m, true, 0,
		              [&](const chaplotype& x, const chaplotype& h) { return perfectmatchByBytes(x, h, w.from, w.to, 0); }, want)) {
			P.GH.subsetHaplotypes_pfmatch_ALL(mask, ind, K, w.from, w.to, got);
			EXPECT_EQ(setPositions(got), setPositions(want)) << "pfmatch trial " << trial;
			++checkedMatch;
		}
	}
	// Enough windows without a tie at the cut to mean something.
	EXPECT_GE(checkedHamming, 60);
	EXPECT_GE(checkedMatch, 60);
}

namespace {

// Graph 0 of the given type, then n haploid candidates, over nSites; the
// mask allows every candidate and none of graph 0's own haplotypes.
struct own_and_haploids {
	std::unique_ptr<snp_set> S;
	genhap_set GH;
	std::vector<bool> mask;
	own_and_haploids(int type, int n, int nSites) : S(makeSites(nSites)) {
		std::vector<genotype_graph*> graphs = {unit(type, 0, "x", "f", true, "m", true)};
		for (int u = 0; u < n; ++u) graphs.push_back(unit(1, u + 1, genhaptest::numbered("h", u)));
		GH.initialise(adopt(graphs), S.get());
		mask.assign(GH.vecH.size(), true);
		GH.subsetHaplotypes_relatives(mask, 0);
	}
};

}  // namespace

TEST(GenhapSelection, StateShareIsRoundedAndAtLeastOne) {
	// Far-apart candidates at distinct distances: each own haplotype takes
	// exactly its share.
	struct share_case {
		int type, K;
		size_t perOwn;
	};
	const share_case cases[] = {{2, 5, 3}, {4, 3, 1}, {4, 1, 1}, {3, 1, 1}, {1, 4, 4}, {2, 1, 1}};
	for (const share_case& c : cases) {
		SCOPED_TRACE(testing::Message() << "type " << c.type << " K " << c.K);
		own_and_haploids O(c.type, 30, 64);
		genhap_set& GH = O.GH;
		const std::vector<bool>& mask = O.mask;
		// Own haplotype j all ones in byte j; candidate u carries u + 1 ones
		// from site 32 on, so all own haplotypes rank the candidates alike.
		for (int j = 0; j < c.type; ++j)
			for (int s = 0; s < 8; ++s) GH.vecH[j].set(8 * j + s, true);
		for (int u = 0; u < 30; ++u)
			for (int s = 0; s <= u; ++s) GH.vecH[c.type + u].set(32 + s, true);
		std::vector<bool> hsel, psel;
		GH.subsetHaplotypes_hamming_ALL(mask, 0, c.K, 0, 63, hsel);
		EXPECT_EQ(setPositions(hsel).size(), std::min<size_t>(30, c.perOwn * c.type));
		for (size_t k = 0; k < std::min<size_t>(30, c.perOwn * c.type); ++k) EXPECT_TRUE(hsel[c.type + k]) << k;
		// Every candidate matches each own haplotype over some identical
		// bytes: the share holds for the match selection too.
		GH.subsetHaplotypes_pfmatch_ALL(mask, 0, c.K, 0, 63, psel);
		EXPECT_EQ(setPositions(psel).size(), std::min<size_t>(30, c.perOwn * c.type));
	}
}

TEST(GenhapSelection, CoverageOverOneSiteTakesKAgreeingCandidatesPerOwnHaplotype) {
	own_and_haploids O(2, 10, 8);
	genhap_set& GH = O.GH;
	GH.vecH[0].set(3, true);   // own 0 carries 1 at site 3, own 1 carries 0
	for (int u : {2, 5, 7}) GH.vecH[2 + u].set(3, true);
	std::vector<bool> sel;
	GH.subsetHaplotypes_pfmatchcov_ALL(O.mask, 0, 3, 3, 3, sel);
	// Own 0: the three carriers of 1 (value 1) beat the rest (value 0);
	// own 1: three of the remaining seven, all at value 1.
	EXPECT_TRUE(sel[4] && sel[7] && sel[9]);
	EXPECT_EQ(setPositions(sel).size(), 6u);
}

// ---- masks and random picks ----

TEST(GenhapMasks, ThreadAndRelativesClearExactlyTheirHaplotypes) {
	auto S = makeSites(4);
	std::vector<genotype_graph*> graphs;
	for (int g = 0; g < 9; ++g) graphs.push_back(unit(g % 2 ? 2 : 3, g < 3 ? 0 : g, genhaptest::numbered("g", g), "p", true));
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	const std::vector<bool> all(GH.vecH.size(), true);
	auto cleared = [&](const std::vector<bool>& m) {
		std::vector<int> out;
		for (size_t i = 0; i < m.size(); ++i)
			if (!m[i]) out.push_back(static_cast<int>(i));
		return out;
	};
	std::vector<int> expected;
	for (int g : {4, 7})
		expected.insert(expected.end(), GH.indexH[g].begin(), GH.indexH[g].end());
	std::sort(expected.begin(), expected.end());

	std::vector<bool> mask = all;
	GH.subsetHaplotypes_thread(mask, {4, -1, 7});
	EXPECT_EQ(cleared(mask), expected);

	mask = all;
	GH.subsetHaplotypes_relatives(mask, -1);
	EXPECT_EQ(mask, all);
	GH.subsetHaplotypes_relatives(mask, 5);   // alone in its family
	EXPECT_EQ(cleared(mask), GH.indexH[5]);

	mask = all;
	GH.subsetHaplotypes_relatives(mask, 1);   // family 0: graphs 0, 1, 2
	std::vector<int> fam;
	for (int g : {0, 1, 2}) fam.insert(fam.end(), GH.indexH[g].begin(), GH.indexH[g].end());
	EXPECT_EQ(cleared(mask), fam);

	mask = all;
	GH.subsetHaplotypes_relatives_old(mask, 1);
	std::vector<int> rel = GH.relativeH[1];
	std::sort(rel.begin(), rel.end());
	rel.erase(std::unique(rel.begin(), rel.end()), rel.end());
	EXPECT_EQ(cleared(mask), rel);
}

// n unrelated individuals at 4 sites, for the random choice.
struct unrelated_set {
	std::unique_ptr<snp_set> S = makeSites(4);
	genhap_set GH;
	explicit unrelated_set(int n) {
		std::vector<genotype_graph*> graphs;
		for (int g = 0; g < n; ++g) graphs.push_back(unit(2, g, genhaptest::numbered("g", g)));
		GH.initialise(adopt(graphs), S.get());
	}
};

TEST(GenhapRandom, TakesExactlyMinOfKAndTheCandidates) {
	unrelated_set U(25);
	genhap_set& GH = U.GH;
	std::mt19937 rng(4);
	putils::stream draws{1};
	draws.reseed(4);
	for (int K : {0, 1, 7, 20, 33, 1000}) {
		for (int trial = 0; trial < 20; ++trial) {
			std::vector<bool> mask(GH.vecH.size()), sel;
			for (size_t i = 0; i < mask.size(); ++i) mask[i] = rng() % 3 != 0;
			std::vector<bool> pre(mask.size(), false);
			for (size_t i = 0; i < pre.size(); ++i) pre[i] = rng() % 5 == 0;
			int n = 0;
			for (size_t i = 0; i < mask.size(); ++i) n += mask[i] && !pre[i];
			sel = pre;
			GH.subsetHaplotypes_random(mask, K, sel, draws);
			int added = 0;
			for (size_t i = 0; i < sel.size(); ++i) {
				if (pre[i]) EXPECT_TRUE(sel[i]);
				else if (sel[i]) {
					EXPECT_TRUE(mask[i]) << "picked outside the mask";
					++added;
				}
			}
			EXPECT_EQ(added, std::min(K, n)) << "K " << K;
		}
	}
	std::vector<bool> none(GH.vecH.size(), false), sel;
	GH.subsetHaplotypes_random(none, 5, sel, draws);
	EXPECT_EQ(sel, none);   // sized, clear
}

// The choice depends on the stream alone: a copy of a stream chooses what
// the stream chooses, another seed chooses otherwise, and over many draws
// every candidate is taken about equally often (a fixed seed, so the counts
// are the same on every run).
TEST(GenhapRandom, FollowsTheStream) {
	unrelated_set U(20);
	genhap_set& GH = U.GH;
	const std::vector<bool> all(GH.vecH.size(), true);
	putils::stream a{1}, other{1};
	a.derive(7, 0);
	other.derive(8, 0);
	putils::stream copy = a;
	std::vector<bool> from_a, from_copy, from_other;
	for (int round = 0; round < 5; ++round) {
		from_a.clear();
		from_copy.clear();
		from_other.clear();
		GH.subsetHaplotypes_random(all, 10, from_a, a);
		GH.subsetHaplotypes_random(all, 10, from_copy, copy);
		GH.subsetHaplotypes_random(all, 10, from_other, other);
		EXPECT_EQ(from_a, from_copy) << "round " << round;
		EXPECT_NE(from_a, from_other) << "round " << round;
	}

	std::vector<bool> mask(all.size(), false);
	std::fill(mask.begin(), mask.begin() + 10, true);
	std::vector<int> taken(mask.size(), 0);
	for (int trial = 0; trial < 3000; ++trial) {
		std::vector<bool> sel;
		GH.subsetHaplotypes_random(mask, 3, sel, a);
		for (size_t i = 0; i < sel.size(); ++i) taken[i] += sel[i];
	}
	for (size_t i = 0; i < taken.size(); ++i) {
		if (i < 10) EXPECT_NEAR(taken[i], 900, 150) << "candidate " << i;
		else EXPECT_EQ(taken[i], 0) << "outside the mask " << i;
	}
}

TEST(GenhapSelection, EveryPickingCallSizesAnEmptySelection) {
	std::mt19937 rng(8);
	population P(rng, 6, 30, 2);
	int ind = 0;
	while (P.GH.vecG[ind]->type != unit_type::unrelated) ++ind;
	const std::vector<bool> none(P.GH.vecH.size(), false);
	std::vector<bool> sel;
	P.GH.subsetHaplotypes_hamming_ALL(none, ind, 4, 0, 29, sel);
	EXPECT_EQ(sel, none);
	sel.clear();
	P.GH.subsetHaplotypes_hamming_IBD(none, ind, 4, 0, 29, sel, putils::currentStream());
	EXPECT_EQ(sel, none);
	sel.clear();
	P.GH.subsetHaplotypes_pfmatch_ALL(none, ind, 4, 0, 29, sel);
	EXPECT_EQ(sel, none);
	sel.clear();
	P.GH.subsetHaplotypes_pfmatchcov_ALL(none, ind, 4, 0, 29, sel);
	EXPECT_EQ(sel, none);
}

TEST(GenhapSelection, IbdTakesAReferenceHaplotypeOnce) {
	// The reference haplotype is nearest to both own haplotypes.
	auto S = makeSites(16);
	std::vector<genotype_graph*> graphs = {unit(2, 0, "x"), unit(2, 1, "y")};
	genhap_set GH;
	GH.initialise(adopt(graphs), S.get());
	GH.appendReference({std::vector<bool>(16, false)}, {std::vector<bool>(16, true)}, {false}, false);
	for (int s = 0; s < 16; ++s) GH.vecH[2].set(s, true), GH.vecH[3].set(s, true);   // y far away
	std::vector<bool> mask(GH.vecH.size(), true);
	mask[0] = mask[1] = false;
	std::vector<bool> sel;
	GH.subsetHaplotypes_hamming_IBD(mask, 0, 2, 0, 15, sel, putils::currentStream());
	EXPECT_TRUE(sel[4]);   // reference 0 (distance 0 to both own haplotypes)
	EXPECT_EQ(setPositions(sel).size(), 2u);
}

TEST(GenhapSelection, IbdKeepsOneHaplotypePerWindow) {
	// Own haplotypes all 0 and all 1 over 32 sites; haploid candidates:
	// three all 0 (the third differs at site 31), then 1, 2 and 3 ones at
	// the first sites.
	own_and_haploids O(2, 6, 32);
	genhap_set& GH = O.GH;
	for (int s = 0; s < 32; ++s) GH.vecH[1].set(s, true);
	GH.vecH[4].set(31, true);
	for (int k = 0; k < 3; ++k)
		for (int s = 0; s <= k; ++s) GH.vecH[5 + k].set(s, true);
	struct window_case {
		int from, to;
		std::vector<int> want;
	};
	const window_case cases[] = {
		// K = 3: two states for the all-0 own haplotype, one for the all-1.
		// Over two bytes or more the first half gives one to each (the all-0
		// windows are one, 7 is nearest to all 1s), the second half one to
		// the all-0 haplotype (3: 2 is taken).
		{0, 15, {2, 3, 7}},
		{0, 31, {2, 3, 7}},   // 4 differs at site 31 only: the first half passes it over as a copy of 2
		{16, 23, {2, 3, 4}},  // one byte, one part: every candidate carries one content, copies rather than a lone state
	};
	for (const window_case& c : cases) {
		std::vector<bool> sel;
		GH.subsetHaplotypes_hamming_IBD(O.mask, 0, 3, c.from, c.to, sel, putils::currentStream());
		EXPECT_EQ(setPositions(sel), c.want) << "window " << c.from << ".." << c.to;
	}
}
