// The IBD-aware choice of conditioning states for an unrelated individual
// (two own haplotypes o0, o1): the K haplotypes nearest to either of them
// by the bounded Hamming distance of chaplotype, one per window content
// (copies allowed when that leaves fewer than two), with a randomised rule
// for the two haplotypes of another unrelated individual. Units are offered in vecG order, then the reference
// haplotypes; the bound is the worst distance kept once the queue is full,
// and a candidate must be strictly nearer to enter.
//
// Two roads to the same choice. Without the column copy every unit is
// compared in turn, each comparison stopping at the bound. With the copy,
// the distances are worked out a few tiles of haplotypes at a time, each
// tile marking its haplotypes inside the bound of the moment, and only the
// units with a marked haplotype still inside the bound are offered: a unit
// wholly outside it pushes nothing and draws nothing, so passing it over
// changes nothing. Once the queue is full, the rest of the cohort costs the
// vector pass over the copy and is never looked at unit by unit (a unit's
// tables and graph lie all over memory).

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"
#include "utils/cpu_features.h"
#include "utils/putils.h"

namespace {

// The haplotypes a queue keeps, told apart by their bits over one window
// (the whole bytes the distance compares). A candidate whose window equals
// a kept one's adds nothing to the copying model of that window but weight
// on a template it already has; in a large cohort many candidates are
// such copies, and keeping them crowds out the next nearest templates.
// Looked up by a key that two equal windows share (their exact distances
// to the own haplotypes), then compared bit for bit. An open-addressing
// table of at most K + 2 entries, a quarter full at most.
class window_contents {
public:
	using key_fn = std::function<uint64_t(int)>;          // the same for equal windows
	using same_fn = std::function<bool(int, int)>;        // equal windows
	window_contents(size_t K, key_fn key, same_fn same) : key(std::move(key)), same(std::move(same)) {
		size_t n = 16;
		while (n < 4 * (K + 2)) n *= 2;
		table.assign(n, {0, -1});
		slotMask = n - 1;
	}

	// Some kept haplotype has x's window.
	bool holds(int x) const {
		const uint64_t k = key(x);
		for (size_t i = home(k); table[i].index >= 0; i = (i + 1) & slotMask)
			if (table[i].key == k && same(table[i].index, x)) return true;
		return false;
	}
	void add(int x) {
		const uint64_t k = key(x);
		size_t i = home(k);
		while (table[i].index >= 0) i = (i + 1) & slotMask;
		table[i] = {k, x};
	}
	// x must be kept. The entries after it that would no longer be reached
	// from their home slot move up into the gap.
	void remove(int x) {
		size_t i = home(key(x));
		while (table[i].index != x) i = (i + 1) & slotMask;
		for (size_t j = (i + 1) & slotMask; table[j].index >= 0; j = (j + 1) & slotMask) {
			const size_t h = home(table[j].key);
			// h lies cyclically in (i, j]: the entry stays reachable.
			if (i < j ? (i < h && h <= j) : (i < h || h <= j)) continue;
			table[i] = table[j];
			i = j;
		}
		table[i].index = -1;
	}

private:
	struct entry {
		uint64_t key;
		int32_t index;   // -1: empty
	};
	size_t home(uint64_t k) const { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ULL) >> 32) & slotMask; }

	key_fn key;
	same_fn same;
	std::vector<entry> table;
	size_t slotMask;
};

// One IBD-aware choice in progress: the bounded queue, the windows it
// keeps, and the rule deciding which slots of an offered unit enter it.
class ibd_choice {
public:
	// key(x): the exact distances of haplotype x to o0 and o1, as one
	// number; same(x, y): x and y carry the same window.
	// distinct: a copy of a kept window is passed over.
	ibd_choice(const genhap_set& GH, int curr_ind, int K, int from, int to, putils::stream& rng, bool distinct, window_contents::key_fn key,
	           window_contents::same_fn same)
		: GH(GH), o0(GH.vecH[GH.indexH[curr_ind][0]]), o1(GH.vecH[GH.indexH[curr_ind][1]]), from(from), to(to),
		  maxStates(static_cast<size_t>(K)), rng(rng), distinct(distinct), kept(maxStates, std::move(key), std::move(same)) {}

	size_t size() const { return queue.size(); }

	int bound() const { return queue.size() < maxStates ? FAR_AWAY : queue.top().distance; }

	// A unit with the haplotypes slots[0 .. nSlots - 1] (at most 4), D[j][s]
	// the distance of slot s to own haplotype j bounded by bound(), FAR_AWAY
	// for a slot that is no candidate.
	void offerUnit(const int* slots, int nSlots, bool unrelated, int (&D)[2][4]) {
		const int b = bound();
		// A copy of a kept window is passed over like a selected haplotype.
		for (int s = 0; s < nSlots; ++s)
			if (distinct && std::min(D[0][s], D[1][s]) < b && kept.holds(slots[s])) D[0][s] = D[1][s] = FAR_AWAY;
		// The own haplotype nearer to slot s among those strictly inside
		// the bound, o0 on a tie; -1 when neither.
		auto nearest = [&](int s, int bnd) {
			int best = -1;
			for (int j = 0; j < 2; ++j)
				if (D[j][s] < bnd && (best < 0 || D[j][s] < D[best][s])) best = j;
			return best;
		};
		if (unrelated && nSlots == 2) {
			const int a0 = nearest(0, b);
			const int a1 = nearest(1, b);
			bool take0 = false, take1 = false;
			if (a0 >= 0 && a1 >= 0) {
				if (a0 == a1) {
					take0 = take1 = true;
				} else {
					// Each own haplotype has its own nearest slot: whether
					// both are worth keeping depends on where they agree.
					const int r = non_overlapping_hamming_distance(GH.vecH[slots[0]], GH.vecH[slots[1]], o0, o1, from, to, rng);
					take0 = (r == 2 || r == 0);
					take1 = (r == 2 || r == 1);
				}
			} else {
				take0 = a0 >= 0;
				take1 = a1 >= 0;
			}
			// The second may copy the first's window.
			if (take0) push(slots[0], D[a0][0]);
			if (take1) push(slots[1], D[a1][1]);
		} else {
			for (int s = 0; s < nSlots; ++s) {
				const int a = nearest(s, bound());
				if (a >= 0) push(slots[s], D[a][s]);
			}
		}
		cut();
	}

	// Reference haplotype x, d its distance to the nearer own haplotype
	// bounded by bound().
	void offerReference(int x, int d) {
		if (d < bound()) push(x, d);
		cut();
	}

	void flag(std::vector<bool>& selected) { queue.flagAndClear(selected); }

private:
	void push(int x, int d) {
		if (distinct && kept.holds(x)) return;
		queue.push(x, d);
		if (distinct) kept.add(x);
	}
	void cut() {
		while (queue.size() > maxStates) {
			if (distinct) kept.remove(queue.top().index);
			queue.pop();
		}
	}

	const genhap_set& GH;
	const chaplotype& o0;
	const chaplotype& o1;
	const int from, to;
	const size_t maxStates;
	putils::stream& rng;
	const bool distinct;
	selection_queue queue{true};
	window_contents kept;
};

}  // namespace

void genhap_set::subsetHaplotypes_hamming_IBD(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                              std::vector<bool>& selected, putils::stream& rng) const {
	sizeSelection(input, selected);
	// Defined for unrelated individuals only (two own haplotypes).
	if (K <= 0 || indexH[curr_ind].size() != 2) return;
	const chaplotype& o0 = vecH[indexH[curr_ind][0]];
	const chaplotype& o1 = vecH[indexH[curr_ind][1]];
	auto pair = [](uint32_t a, uint32_t b) { return uint64_t{a} << 32 | b; };
	auto candidate = [&](int x) { return input[x] && !selected[x]; };
	int D[2][4];   // [own haplotype][slot of the other unit]

	// The choice stands when it keeps at least two haplotypes. A window
	// that every other candidate shares (near-copies over a short window)
	// leaves one distinct content: the choice is then made again with
	// copies allowed, since the copying model needs two states.
	auto accept = [&](ibd_choice& choice, bool distinct) {
		if (distinct && K >= 2 && choice.size() < 2) return false;
		choice.flag(selected);
		return true;
	};
	auto choose = [&](const bool distinct) -> bool {
		if (!useColumns()) {
			// Bytes from / 8 .. to / 8 of haplotype x, inside the bytes it holds.
			auto window = [&](int x) -> std::string_view {
				const std::vector<uint8_t>& bytes = vecH[x].bytes;
				const size_t first = static_cast<size_t>(std::max(from >> 3, 0));
				const size_t end = std::min(static_cast<size_t>(std::max((to >> 3) + 1, 0)), bytes.size());
				if (first >= end) return {};
				return {reinterpret_cast<const char*>(bytes.data()) + first, end - first};
			};
			ibd_choice choice(
				*this, curr_ind, K, from, to, rng, distinct,
				[&](int x) {
					return pair(static_cast<uint32_t>(vecH[x].hamming(o0, from, to)), static_cast<uint32_t>(vecH[x].hamming(o1, from, to)));
				},
				[&](int x, int y) { return window(x) == window(y); });
			for (int g = 0; g < static_cast<int>(vecG.size()); ++g) {
				if (g == curr_ind) continue;
				const std::vector<int>& slots = indexH[g];
				const int nSlots = static_cast<int>(std::min<size_t>(slots.size(), 4));
				const int b = choice.bound();
				if (nSlots == 2 && candidate(slots[0]) && candidate(slots[1])) {
					int d[4];
					chaplotype::hamming2x2(vecH[slots[0]], vecH[slots[1]], o0, o1, from, to, b, d);
					D[0][0] = d[0];
					D[1][0] = d[1];
					D[0][1] = d[2];
					D[1][1] = d[3];
				} else {
					for (int s = 0; s < nSlots; ++s) {
						const int x = slots[s];
						const bool ok = candidate(x);
						D[0][s] = ok ? vecH[x].hamming(o0, from, to, b) : FAR_AWAY;
						D[1][s] = ok ? vecH[x].hamming(o1, from, to, b) : FAR_AWAY;
					}
				}
				choice.offerUnit(slots.data(), nSlots, vecG[g]->type == unit_type::unrelated, D);
			}
			for (int i = 0; i < static_cast<int>(referenceH.size()); ++i) {
				if (!referenceH[i] || !candidate(i)) continue;
				const int b = choice.bound();
				choice.offerReference(i, std::min(vecH[i].hamming(o0, from, to, b), vecH[i].hamming(o1, from, to, b)));
			}
			return accept(choice, distinct);
		}

		// [haplotype] distances to o0 and o1, [tile] lanes inside the bound of
		// the moment the tile was worked out; filled `block` tiles at a time,
		// before any of their haplotypes is offered (or looked up as kept).
		// One set per thread: the phasing threads choose the states of any
		// individual's windows, but a thread makes one choice at a time.
		thread_local haplotype_columns::window_words window;
		thread_local std::vector<uint32_t> d0, d1;
		thread_local std::vector<uint8_t> near;
		ibd_choice choice(
			*this, curr_ind, K, from, to, rng, distinct, [&](int x) { return pair(d0[x], d1[x]); },
			[&](int x, int y) { return columns.sameWindow(window, x, y); });
		constexpr size_t block = 8;
		const size_t tiles = columns.tiles();
		d0.resize(tiles * haplotype_columns::tile);
		d1.resize(tiles * haplotype_columns::tile);
		near.resize(tiles);
		columns.prepare(o0, o1, from, to, window);
		size_t filled = 0;
		auto fill = [&](size_t x) {
			while (filled <= x / haplotype_columns::tile) {
				const size_t last = std::min(tiles, filled + block);
				columns.distances(window, filled, last, static_cast<uint32_t>(choice.bound()), d0.data(), d1.data(), near.data());
				filled = last;
			}
		};

		const int nHap = static_cast<int>(vecH.size());
		const int nGraphHap = static_cast<int>(indexG.size());
		int next = 0;   // haplotypes below it have been offered or passed
		for (size_t t = 0; t < tiles; ++t) {
			fill(t * haplotype_columns::tile);
			for (unsigned lanes = near[t]; lanes; lanes &= lanes - 1) {
				const int x = static_cast<int>(t * haplotype_columns::tile) + std::countr_zero(lanes);
				const int b = choice.bound();
				if (x < next || x >= nHap || std::min(d0[x], d1[x]) >= static_cast<uint32_t>(b)) continue;
				if (x < nGraphHap) {
					const int g = indexG[x];
					const int nSlots = unitSlots[g];
					int slots[4];
					for (int s = 0; s < nSlots; ++s) slots[s] = unitFirst[g] + s;
					next = slots[nSlots - 1] + 1;
					if (g == curr_ind) continue;
					fill(static_cast<size_t>(next - 1));
					for (int s = 0; s < nSlots; ++s) {
						const int y = slots[s];
						const bool ok = candidate(y);
						D[0][s] = ok ? bounded(d0[y], b) : FAR_AWAY;
						D[1][s] = ok ? bounded(d1[y], b) : FAR_AWAY;
					}
					choice.offerUnit(slots, nSlots, unitUnrelated[g], D);
				} else if (referenceH[x] && candidate(x)) {
					next = x + 1;
					choice.offerReference(x, std::min(bounded(d0[x], b), bounded(d1[x], b)));
				}
			}
		}
		return accept(choice, distinct);
	};
	for (const bool distinct : {true, false})
		if (choose(distinct)) return;
}

namespace {

// The three counts of non_overlapping_hamming_distance, site by site (not
// whole bytes): only the sites from .. to count.
VK_POPCNT_CLONES void informativeCounts(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to,
                                        int64_t& count1, int64_t& count2, int64_t& count3) {
	count1 = count2 = count3 = 0;
	if (from < 0 || from > to) return;
	const size_t first = static_cast<size_t>(from), last = static_cast<size_t>(to);
	for (size_t k = first & ~size_t{63}; k <= last; k += 64) {
		uint64_t window = ~uint64_t{0};
		if (k < first) window &= ~uint64_t{0} << (first - k);
		if (last - k < 63) window &= ~uint64_t{0} >> (63 - (last - k));
		const uint64_t wa = a.word(k >> 6), wb = b.word(k >> 6), wc = c.word(k >> 6), wd = d.word(k >> 6);
		const uint64_t sameCA = ~(wc ^ wa) & window, sameDB = ~(wd ^ wb) & window;
		count1 += std::popcount(sameCA & ~sameDB & window);
		count2 += std::popcount(~sameCA & sameDB & window);
		// Both agree and the own pair differs: otherwise all four are equal.
		count3 += std::popcount(sameCA & sameDB & (wc ^ wd));
	}
}

}  // namespace

int non_overlapping_hamming_distance(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to,
                                     putils::stream& rng) {
	int64_t count1, count2, count3;
	informativeCounts(a, b, c, d, from, to, count1, count2, count3);
	const double r1 = rng.draw();
	const double r2 = rng.draw();
	const bool X = (count1 + count3) > 0 && r1 < static_cast<double>(count1) / static_cast<double>(count1 + count3);
	const bool Y = (count2 + count3) > 0 && r2 < static_cast<double>(count2) / static_cast<double>(count2 + count3);
	if (X && Y) return 2;
	if (X) return 0;
	if (Y) return 1;
	return -1;
}
