// The IBD-aware choice of conditioning states for an unrelated individual
// (two own haplotypes o0, o1): each own haplotype keeps its share of the K
// haplotypes nearest to it by the bounded Hamming distance of chaplotype,
// half of them over each half of the window (ibdParts), one per window
// content (copies allowed when that leaves fewer than two), with
// a randomised rule for the two haplotypes of another unrelated individual.
// A share of its own keeps a rare own haplotype from being left with the
// templates of a common one. Units are offered in vecG order, then the
// reference haplotypes; a candidate enters the queue of the nearer own
// haplotype among those whose bound (the worst distance kept once the queue
// is full) it is strictly inside.
//
// Three roads to the same choice. Without the column copy every unit is
// compared in turn, each comparison stopping at the bound. With the copy,
// the distances of every haplotype are worked out first, and only the units
// with a haplotype still inside a bound are offered: a unit wholly outside
// both pushes nothing and draws nothing, so passing it over changes
// nothing, and the rest of the cohort is never looked at unit by unit (a
// unit's tables and graph lie all over memory). Where the copy's
// haplotypes are grouped by their content over the window (a window many
// choices share), the distances are worked out per content and only the
// contents still inside a bound are followed through the cohort.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>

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
// to the own haplotypes, say), then compared bit for bit. An open-addressing
// table of at most K + 2 entries, a quarter full at most.
// Key: int -> uint64_t, the same for equal windows; Same: (int, int) ->
// bool, equal windows.
template <class Key, class Same>
class window_contents {
public:
	window_contents(int K, Key key, Same same) : key(std::move(key)), same(std::move(same)) {
		size_t n = 16;
		while (n < 4 * (static_cast<size_t>(K) + 2)) n *= 2;
		table.assign(n, {0, -1});
		slotMask = n - 1;
	}

	// The kept haplotype that has x's window, or -1.
	int holder(int x) const {
		const uint64_t k = key(x);
		for (size_t i = home(k); table[i].index >= 0; i = (i + 1) & slotMask)
			if (table[i].key == k && same(table[i].index, x)) return table[i].index;
		return -1;
	}
	bool holds(int x) const { return holder(x) >= 0; }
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

	Key key;
	Same same;
	std::vector<entry> table;
	size_t slotMask;
};

// The same for haplotypes grouped by their window (one group, one window):
// the kept haplotype of each group, in a table per thread as long as the
// groups, -1 where none is kept; left all -1 again when the choice ends. A
// thread makes one choice at a time.
class group_contents {
public:
	group_contents(const int32_t* groupOf, size_t groups) : of(groupOf), t(&table()) {
		if (t->keptBy.size() < groups) t->keptBy.resize(groups, -1);
		t->touched.clear();
	}
	~group_contents() {
		if (t)
			for (const int32_t g : t->touched) t->keptBy[static_cast<size_t>(g)] = -1;
	}
	group_contents(group_contents&& o) noexcept : of(o.of), t(std::exchange(o.t, nullptr)) {}
	group_contents(const group_contents&) = delete;
	group_contents& operator=(const group_contents&) = delete;
	group_contents& operator=(group_contents&&) = delete;

	int holder(int x) const { return t->keptBy[static_cast<size_t>(of[x])]; }
	bool holds(int x) const { return holder(x) >= 0; }
	void add(int x) {
		t->keptBy[static_cast<size_t>(of[x])] = x;
		t->touched.push_back(of[x]);
	}
	void remove(int x) { t->keptBy[static_cast<size_t>(of[x])] = -1; }

private:
	struct tables {
		std::vector<int32_t> keptBy;    // [group]
		std::vector<int32_t> touched;   // groups set since the choice began
	};
	static tables& table() {
		thread_local tables one;
		return one;
	}
	const int32_t* of;
	tables* t;
};

// The parts of one window the choice is made over, in order: its first and
// its second half, split at a byte (the distance compares whole bytes).
// Each own haplotype has its share of the K states, (K + 1) / 2 for o0 and
// K / 2 for o1, half of it (rounded up) from the first half of the window
// and the rest from the second. Nearest over a half, a haplotype copies the
// own one closely there even when it strays over the other half: a template
// the whole window would rank too far, and in a large cohort the nearest
// over the whole window are near-copies of one another. A window of one
// byte is one part. The shares are worked out in 64 bits, whatever K, and
// each quota is what GH keeps of it (statesKept): no more than the
// haplotypes of the run, which no queue outgrows anyway.
struct ibd_part {
	int from, to;
	int quota[2];   // states kept for o0 and o1
};

std::vector<ibd_part> ibdParts(const genhap_set& GH, int64_t K, int from, int to) {
	const int64_t share[2] = {(K + 1) / 2, K / 2};
	auto quota = [&](int64_t q) { return static_cast<int>(GH.statesKept(q)); };
	const int b0 = from >> 3, b1 = to >> 3;
	if (b1 <= b0) return {{from, to, {quota(share[0]), quota(share[1])}}};
	const int split = 8 * (b0 + (b1 - b0 + 1) / 2);   // first site of the second half
	return {{from, split - 1, {quota((share[0] + 1) / 2), quota((share[1] + 1) / 2)}},
	        {split, to, {quota(share[0] / 2), quota(share[1] / 2)}}};
}

// One IBD-aware choice in progress over one part: a bounded queue per own
// haplotype, the windows they keep, and the rule deciding which slots of an
// offered unit enter them.
// Contents: the windows kept (window_contents, group_contents).
template <class Contents>
class ibd_choice {
public:
	// kept: empty, for at least the part's states. distinct: a copy of a
	// kept window is passed over. dropped (when given) receives every
	// haplotype that leaves a queue.
	ibd_choice(const genhap_set& GH, int curr_ind, const ibd_part& part, putils::stream& rng, bool distinct, Contents&& kept,
	           std::vector<int>* dropped = nullptr)
		: GH(GH), o0(GH.vecH[GH.indexH[curr_ind][0]]), o1(GH.vecH[GH.indexH[curr_ind][1]]), from(part.from), to(part.to),
		  maxStates{static_cast<size_t>(part.quota[0]), static_cast<size_t>(part.quota[1])}, rng(rng), distinct(distinct),
		  kept(std::move(kept)), dropped(dropped) {}

	size_t size() const { return queue[0].size() + queue[1].size(); }
	// In a distinct choice, the kept haplotype whose window x copies (x is
	// passed over while it stays); -1 when none is or copies are allowed.
	int keeper(int x) const { return distinct ? kept.holder(x) : -1; }

	// The distance to own haplotype j a candidate must be strictly below to
	// enter j's queue: unbounded until the queue is full, its worst kept
	// distance then; an own haplotype without states takes none.
	int bound(int j) const {
		if (maxStates[j] == 0) return 0;
		return queue[j].size() < maxStates[j] ? FAR_AWAY : queue[j].top().distance;
	}

	// A unit with the haplotypes slots[0 .. nSlots - 1] (at most 4), D[j][s]
	// the distance of slot s to own haplotype j bounded by bound(j),
	// FAR_AWAY for a slot that is no candidate.
	void offerUnit(const int* slots, int nSlots, bool unrelated, int (&D)[2][4]) {
		const int b[2] = {bound(0), bound(1)};
		// A copy of a kept window is passed over like a selected haplotype.
		for (int s = 0; s < nSlots; ++s)
			if (distinct && (D[0][s] < b[0] || D[1][s] < b[1]) && kept.holds(slots[s])) D[0][s] = D[1][s] = FAR_AWAY;
		if (unrelated && nSlots == 2) {
			const int a0 = queueFor(D[0][0], D[1][0], b);
			const int a1 = queueFor(D[0][1], D[1][1], b);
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
			if (take0) push(a0, slots[0], D[a0][0]);
			if (take1) push(a1, slots[1], D[a1][1]);
		} else {
			for (int s = 0; s < nSlots; ++s) {
				const int now[2] = {bound(0), bound(1)};
				const int a = queueFor(D[0][s], D[1][s], now);
				if (a >= 0) push(a, slots[s], D[a][s]);
			}
		}
		cut();
	}

	// Reference haplotype x at distances d0, d1 bounded by bound(0), bound(1).
	void offerReference(int x, int d0, int d1) {
		const int b[2] = {bound(0), bound(1)};
		const int a = queueFor(d0, d1, b);
		if (a >= 0) push(a, x, a == 0 ? d0 : d1);
		cut();
	}

	void flag(std::vector<bool>& selected) {
		queue[0].flagAndClear(selected);
		queue[1].flagAndClear(selected);
	}

private:
	// The queue a candidate at distances d0, d1 enters: the nearer own
	// haplotype among those whose bound it is strictly inside; on equal
	// distances the queue with the looser bound (o0 when both are equal);
	// -1 when neither.
	static int queueFor(int d0, int d1, const int (&b)[2]) {
		const bool in0 = d0 < b[0], in1 = d1 < b[1];
		if (in0 && in1) return d1 < d0 || (d1 == d0 && b[1] > b[0]) ? 1 : 0;
		return in0 ? 0 : in1 ? 1 : -1;
	}
	void push(int j, int x, int d) {
		if (distinct && kept.holds(x)) return;
		queue[j].push(x, d);
		if (distinct) kept.add(x);
	}
	void cut() {
		for (int j = 0; j < 2; ++j)
			while (queue[j].size() > maxStates[j]) {
				if (distinct) kept.remove(queue[j].top().index);
				if (dropped) dropped->push_back(queue[j].top().index);
				queue[j].pop();
			}
	}

	const genhap_set& GH;
	const chaplotype& o0;
	const chaplotype& o1;
	const int from, to;
	const size_t maxStates[2];
	putils::stream& rng;
	const bool distinct;
	selection_queue queue[2]{selection_queue{true}, selection_queue{true}};
	Contents kept;
	std::vector<int>* dropped;
};

}  // namespace

bool genhap_set::group_choices = true;
int genhap_set::group_after = 256;
int genhap_set::group_walk = 1024;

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
	const std::vector<ibd_part> parts = ibdParts(*this, K, from, to);

	// A part's choice stands when it keeps at least two haplotypes. A window
	// that every other candidate shares (near-copies over a short window)
	// leaves one distinct content: the choice is then made again with
	// copies allowed, since the copying model needs two states.
	auto accept = [&](const ibd_part& p, auto& choice, bool distinct) {
		if (distinct && p.quota[0] + p.quota[1] >= 2 && choice.size() < 2) return false;
		choice.flag(selected);
		return true;
	};
	// Each part in turn, its distinct choice first.
	auto chooseParts = [&](auto&& choose) {
		for (size_t q = 0; q < parts.size(); ++q)
			for (const bool distinct : {true, false})
				if (choose(q, distinct)) break;
	};

	if (!useColumns()) {
		chooseParts([&](size_t q, const bool distinct) -> bool {
			const ibd_part& p = parts[q];
			// Bytes from / 8 .. to / 8 of haplotype x, inside the bytes it holds.
			auto window = [&](int x) -> std::string_view {
				const std::vector<uint8_t>& bytes = vecH[x].bytes;
				const size_t first = static_cast<size_t>(std::max(p.from >> 3, 0));
				const size_t end = std::min(static_cast<size_t>(std::max((p.to >> 3) + 1, 0)), bytes.size());
				if (first >= end) return {};
				return {reinterpret_cast<const char*>(bytes.data()) + first, end - first};
			};
			ibd_choice choice(*this, curr_ind, p, rng, distinct,
			                  window_contents(
				                  p.quota[0] + p.quota[1],
				                  [&](int x) {
					                  return pair(static_cast<uint32_t>(vecH[x].hamming(o0, p.from, p.to)),
					                              static_cast<uint32_t>(vecH[x].hamming(o1, p.from, p.to)));
				                  },
				                  [&](int x, int y) { return window(x) == window(y); }));
			for (int g = 0; g < static_cast<int>(vecG.size()); ++g) {
				if (g == curr_ind) continue;
				const std::vector<int>& slots = indexH[g];
				const int nSlots = static_cast<int>(std::min<size_t>(slots.size(), 4));
				const int b[2] = {choice.bound(0), choice.bound(1)};
				const int loose = std::max(b[0], b[1]);
				if (nSlots == 2 && candidate(slots[0]) && candidate(slots[1])) {
					int d[4];
					chaplotype::hamming2x2(vecH[slots[0]], vecH[slots[1]], o0, o1, p.from, p.to, loose, d);
					D[0][0] = bounded(d[0], b[0]);
					D[1][0] = bounded(d[1], b[1]);
					D[0][1] = bounded(d[2], b[0]);
					D[1][1] = bounded(d[3], b[1]);
				} else {
					for (int s = 0; s < nSlots; ++s) {
						const int x = slots[s];
						const bool ok = candidate(x);
						D[0][s] = ok ? vecH[x].hamming(o0, p.from, p.to, b[0]) : FAR_AWAY;
						D[1][s] = ok ? vecH[x].hamming(o1, p.from, p.to, b[1]) : FAR_AWAY;
					}
				}
				choice.offerUnit(slots.data(), nSlots, vecG[g]->type == unit_type::unrelated, D);
			}
			for (int i = 0; i < static_cast<int>(referenceH.size()); ++i) {
				if (!referenceH[i] || !candidate(i)) continue;
				choice.offerReference(i, vecH[i].hamming(o0, p.from, p.to, choice.bound(0)), vecH[i].hamming(o1, p.from, p.to, choice.bound(1)));
			}
			return accept(p, choice, distinct);
		});
		return;
	}

	// With the copy, the distances of every haplotype to o0 and o1 over each
	// part are worked out first, one pass over the copy per part (each reads
	// its own words), and the words of each part's window kept for the
	// comparisons of window contents. Then each part's choice reads them tile by tile,
	// offering only the units with a haplotype inside a bound of the moment:
	// a unit wholly outside both pushes nothing and draws nothing, so
	// passing it over changes nothing. One set per thread: the phasing
	// threads choose the states of any individual's windows, but a thread
	// makes one choice at a time.
	//
	// Where the haplotypes are grouped by their content over the part's
	// window, the distances are worked out per content, and the choice walks
	// the cohort haplotype by haplotype only over its first group_walk
	// haplotypes (and until each own haplotype has its states); from there
	// it visits the haplotypes of a content in file order only while the
	// content is inside a bound (the bounds only tighten, so a content
	// outside both is done with) and no kept haplotype has it (a copy of a
	// kept window is passed over; it comes back when the kept one leaves).
	// Passed over that way are only haplotypes that would push nothing and
	// draw nothing: the same choice.
	constexpr int tile = haplotype_columns::tile;
	const size_t tiles = columns.tiles();
	thread_local std::vector<uint32_t> dist[2][2];   // [part][own haplotype][haplotype, or group when grouped]
	thread_local haplotype_columns::window_words window[2];   // [part]
	thread_local std::vector<uint8_t> near;           // [tile], unused: no bound
	const haplotype_groups* grouping[2] = {nullptr, nullptr};   // [part]
	near.resize(tiles);
	for (size_t q = 0; q < parts.size(); ++q) {
		columns.prepare(o0, o1, parts[q].from, parts[q].to, window[q]);
		const haplotype_groups* groups = group_choices ? groupIndex.find(columns, window[q], group_walk, group_after) : nullptr;
		if (groups) {
			grouping[q] = groups;
			groups->distances(window[q], dist[q][0], dist[q][1]);
			continue;
		}
		for (std::vector<uint32_t>& d : dist[q]) d.resize(tiles * tile);
		columns.distances(window[q], 0, tiles, UINT32_MAX, dist[q][0].data(), dist[q][1].data(), near.data());
	}
	const int nHap = static_cast<int>(vecH.size());
	const int nGraphHap = static_cast<int>(indexG.size());

	// Offers the unit of haplotype x, or x when it is a reference haplotype,
	// with the distances dist0(y), dist1(y) of its haplotypes; next moves
	// past the unit.
	auto offerAt = [&](auto& choice, int x, int& next, auto&& dist0, auto&& dist1) {
		const int b[2] = {choice.bound(0), choice.bound(1)};
		if (x < nGraphHap) {
			const int g = indexG[x];
			const int nSlots = unitSlots[g];
			int slots[4];
			for (int s = 0; s < nSlots; ++s) slots[s] = unitFirst[g] + s;
			next = slots[nSlots - 1] + 1;
			if (g == curr_ind) return;
			for (int s = 0; s < nSlots; ++s) {
				const int y = slots[s];
				const bool ok = candidate(y);
				D[0][s] = ok ? bounded(dist0(y), b[0]) : FAR_AWAY;
				D[1][s] = ok ? bounded(dist1(y), b[1]) : FAR_AWAY;
			}
			choice.offerUnit(slots, nSlots, unitUnrelated[g], D);
		} else if (referenceH[x] && candidate(x)) {
			next = x + 1;
			choice.offerReference(x, bounded(dist0(x), b[0]), bounded(dist1(x), b[1]));
		}
	};
	// Whether offering x's unit (or x) may push x.
	auto offered = [&](int x) {
		if (!candidate(x)) return false;
		if (x >= nGraphHap) return static_cast<bool>(referenceH[x]);
		const int g = indexG[x];
		return g != curr_ind && x - unitFirst[g] < unitSlots[g];
	};

	chooseParts([&](size_t q, const bool distinct) -> bool {
		const ibd_part& p = parts[q];
		const uint32_t* e0 = dist[q][0].data();
		const uint32_t* e1 = dist[q][1].data();
		auto inside = [](const auto& choice, uint32_t d0, uint32_t d1) {
			return d0 < static_cast<uint32_t>(choice.bound(0)) || d1 < static_cast<uint32_t>(choice.bound(1));
		};
		if (const haplotype_groups* groups = grouping[q]) {
			const int32_t* of = groups->groupOf();
			auto g0 = [&](int y) { return e0[of[y]]; };
			auto g1 = [&](int y) { return e1[of[y]]; };
			thread_local std::vector<int> dropped;
			dropped.clear();
			// A group is one window.
			ibd_choice choice(*this, curr_ind, p, rng, distinct, group_contents(of, groups->slots()), &dropped);
			int next = 0;
			int x = 0;
			for (; x < nHap; ++x) {
				if (x >= group_walk && choice.bound(0) < FAR_AWAY && choice.bound(1) < FAR_AWAY) break;
				if (x >= next && inside(choice, g0(x), g1(x))) offerAt(choice, x, next, g0, g1);
			}
			if (x == nHap) return accept(p, choice, distinct);
			next = std::max(next, x);
			dropped.clear();

			// The groups still inside a bound, each by its next haplotype in file
			// order: bit y of `waiting` set for the next haplotype y of such a
			// group, members(of[y])[memberAt[y]] == y. Every haplotype set lies
			// past the last one taken, so the next is found by reading on. A
			// group whose window a kept haplotype has waits beside it (parked).
			struct parked_group {
				int32_t keeper, group;
				uint32_t i;
			};
			thread_local std::vector<uint64_t> waiting;
			thread_local std::vector<uint32_t> memberAt;   // [haplotype]
			thread_local std::vector<parked_group> parked;
			waiting.assign((static_cast<size_t>(nHap) + 63) / 64, 0);
			memberAt.resize(static_cast<size_t>(nHap));
			parked.clear();
			size_t nWaiting = 0;
			auto wait = [&](int32_t y, uint32_t i) {
				waiting[static_cast<size_t>(y) >> 6] |= uint64_t{1} << (y & 63);
				memberAt[static_cast<size_t>(y)] = i;
				++nWaiting;
			};
			// Group g from its member i on, at its first haplotype from `from` on.
			auto resume = [&](int32_t g, size_t i, int from) {
				const std::vector<int32_t>& m = groups->members(g);
				for (int step = 0; step < 8 && i < m.size() && m[i] < from; ++step) ++i;
				if (i < m.size() && m[i] < from) i = static_cast<size_t>(std::lower_bound(m.begin() + static_cast<std::ptrdiff_t>(i), m.end(), from) - m.begin());
				if (i < m.size()) wait(m[i], static_cast<uint32_t>(i));
			};
			const bool atHand = groups->from() <= next;
			for (int32_t g = 0; g < static_cast<int32_t>(groups->slots()); ++g) {
				if (!inside(choice, e0[g], e1[g])) continue;
				if (!atHand) resume(g, 0, next);
				else if (const int32_t y = groups->firstMemberFrom(g); y >= next) {
					if (y < INT32_MAX) wait(y, groups->firstFrom(g));
				} else resume(g, groups->firstFrom(g), next);
			}
			for (size_t k = static_cast<size_t>(next) >> 6; nWaiting > 0;) {
				if (waiting[k] == 0) {
					++k;
					continue;
				}
				const int y = static_cast<int>(64 * k) + std::countr_zero(waiting[k]);
				waiting[k] &= waiting[k] - 1;
				--nWaiting;
				const int32_t g = of[y];
				const uint32_t i = memberAt[static_cast<size_t>(y)];
				if (!inside(choice, e0[g], e1[g])) continue;
				if (y < next) {
					resume(g, i, next);
					continue;
				}
				if (const int holder = choice.keeper(y); holder >= 0) {
					parked.push_back({holder, g, i});
					continue;
				}
				if (!offered(y)) {
					resume(g, i + 1, y + 1);
					continue;
				}
				offerAt(choice, y, next, g0, g1);
				resume(g, i, next);
				for (const int d : dropped)
					for (size_t j = 0; j < parked.size();)
						if (parked[j].keeper == d) {
							resume(parked[j].group, parked[j].i, next);
							parked[j] = parked.back();
							parked.pop_back();
						} else ++j;
				dropped.clear();
			}
			return accept(p, choice, distinct);
		}

		ibd_choice choice(*this, curr_ind, p, rng, distinct,
		                  window_contents(
			                  p.quota[0] + p.quota[1], [&](int x) { return pair(e0[x], e1[x]); },
			                  [&](int x, int y) { return columns.sameWindow(window[q], x, y); }));
		auto h0 = [&](int y) { return e0[y]; };
		auto h1 = [&](int y) { return e1[y]; };
		int next = 0;   // haplotypes below it have been offered or passed
		for (size_t t = 0; t < tiles; ++t) {
			const size_t base = t * tile;
			unsigned lanes = 0;
			{
				const uint32_t b0 = static_cast<uint32_t>(choice.bound(0)), b1 = static_cast<uint32_t>(choice.bound(1));
				for (int l = 0; l < tile; ++l) lanes |= static_cast<unsigned>(e0[base + l] < b0 || e1[base + l] < b1) << l;
			}
			for (; lanes; lanes &= lanes - 1) {
				const int x = static_cast<int>(base) + std::countr_zero(lanes);
				if (x < next || x >= nHap || !inside(choice, e0[x], e1[x])) continue;
				offerAt(choice, x, next, h0, h1);
			}
		}
		return accept(p, choice, distinct);
	});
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
