#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"
#include "utils/cpu_features.h"
#include "utils/putils.h"

// Conditioning states nearest by Hamming distance. The distance is the
// byte-granular bounded one of chaplotype: beyond the bound (the worst
// distance still kept) a candidate is out. With the column copy of the
// haplotypes, a window's distances to every haplotype are worked out in one
// pass over the copy first, then bounded one by one as the candidates come:
// the same choices as comparing candidate by candidate.

namespace {

// A distance of the copy as chaplotype::hamming with a bound gives it.
inline int bounded(uint32_t d, int bound) {
	return d > static_cast<uint32_t>(bound) ? FAR_AWAY : static_cast<int>(d);
}

// The haplotypes a queue keeps, told apart by their bytes over one window
// (the bytes the distance compares). A candidate whose window equals a
// kept one's adds nothing to the copying model of that window but weight
// on a template it already has; in a large cohort many candidates are
// such copies, and keeping them crowds out the next nearest templates.
class window_contents {
public:
	window_contents(const std::vector<chaplotype>& H, int from, int to)
		: kept(16, content_hash{&H, from >> 3, to >> 3}, same_content{&H, from >> 3, to >> 3}) {}

	// Some kept haplotype has x's window.
	bool holds(int x) const { return kept.count(x) != 0; }
	void add(int x) { kept.insert(x); }
	// x must be kept: the kept windows are distinct, so x is the one found.
	void remove(int x) { kept.erase(x); }

private:
	// Bytes b0 .. b1 of haplotype x, inside the bytes it holds.
	static std::string_view window(const std::vector<chaplotype>& H, int x, int b0, int b1) {
		const std::vector<uint8_t>& bytes = H[static_cast<size_t>(x)].bytes;
		const size_t first = static_cast<size_t>(std::max(b0, 0));
		const size_t end = std::min(static_cast<size_t>(std::max(b1 + 1, 0)), bytes.size());
		if (first >= end) return {};
		return {reinterpret_cast<const char*>(bytes.data()) + first, end - first};
	}
	struct content_hash {
		const std::vector<chaplotype>* H;
		int b0, b1;
		size_t operator()(int x) const { return std::hash<std::string_view>()(window(*H, x, b0, b1)); }
	};
	struct same_content {
		const std::vector<chaplotype>* H;
		int b0, b1;
		bool operator()(int x, int y) const { return window(*H, x, b0, b1) == window(*H, y, b0, b1); }
	};
	std::unordered_set<int, content_hash, same_content> kept;
};

}  // namespace

void genhap_set::refreshColumns(size_t min_bytes) {
	columns.clear();
	size_t bytes = 0;
	for (const chaplotype& h : vecH) bytes += h.bytes.size();
	if (bytes >= min_bytes) columns.build(vecH, columns_max_bytes);
}

void genhap_set::refreshColumns(const std::vector<int>& haplotypes) {
	if (!useColumns()) return;
	for (int h : haplotypes) columns.update(vecH, h);
}

void genhap_set::dropColumns() {
	columns.clear();
}

void genhap_set::subsetHaplotypes_hamming_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                              std::vector<bool>& selected) const {
	sizeSelection(input, selected);
	const int t = vecG[curr_ind]->slots();
	if (t == 0 || K <= 0) return;
	// At least one state per own haplotype: with K below t / 2 the rounded
	// share would be 0 and the queue's top would be read while empty.
	const size_t maxStates = static_cast<size_t>(std::max(1L, std::lround(static_cast<double>(K) / t)));
	selection_queue queue(true);
	const int nHap = static_cast<int>(input.size());
	const bool copy = useColumns();
	thread_local std::vector<uint32_t> d0, d1;  // [haplotype] distances in the window, from the copy
	for (int own : indexH[curr_ind]) {
		const chaplotype& h = vecH[own];
		if (copy) columns.distances(h, h, from, to, d0, d1);
		for (int i = 0; i < nHap; ++i) {
			if (!input[i] || selected[i]) continue;
			const int bound = queue.size() < maxStates ? FAR_AWAY : queue.top().distance;
			const int d = copy ? bounded(d0[i], bound) : vecH[i].hamming(h, from, to, bound);
			if (d == FAR_AWAY) continue;
			queue.push(i, d);
			if (queue.size() > maxStates) queue.pop();
		}
		queue.flagAndClear(selected);
	}
}

void genhap_set::subsetHaplotypes_hamming_IBD(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                              std::vector<bool>& selected, putils::stream& rng) const {
	sizeSelection(input, selected);
	// Defined for unrelated individuals only (two own haplotypes).
	if (K <= 0 || indexH[curr_ind].size() != 2) return;
	const chaplotype& o0 = vecH[indexH[curr_ind][0]];
	const chaplotype& o1 = vecH[indexH[curr_ind][1]];
	const size_t maxStates = static_cast<size_t>(K);
	selection_queue queue(true);
	window_contents kept(vecH, from, to);
	auto bound = [&]() { return queue.size() < maxStates ? FAR_AWAY : queue.top().distance; };
	auto candidate = [&](int x) { return input[x] && !selected[x]; };
	// A copy of a kept window is passed over like a selected haplotype.
	auto push = [&](int x, int d) {
		if (kept.holds(x)) return;
		queue.push(x, d);
		kept.add(x);
	};
	auto cut = [&]() {
		while (queue.size() > maxStates) {
			kept.remove(queue.top().index);
			queue.pop();
		}
	};

	const int nUnits = static_cast<int>(vecG.size());
	const bool copy = useColumns();
	thread_local std::vector<uint32_t> d0, d1;  // [haplotype] distances to o0 and o1 in the window, from the copy
	if (copy) columns.distances(o0, o1, from, to, d0, d1);

	int D[2][4];   // [own haplotype][slot of the other unit]
	for (int g = 0; g < nUnits; ++g) {
		if (g == curr_ind) continue;
		const std::vector<int>& slots = indexH[g];
		const int nSlots = static_cast<int>(std::min<size_t>(slots.size(), 4));
		const int b = bound();
		if (copy) {
			for (int s = 0; s < nSlots; ++s) {
				const int x = slots[s];
				const bool ok = candidate(x);
				D[0][s] = ok ? bounded(d0[x], b) : FAR_AWAY;
				D[1][s] = ok ? bounded(d1[x], b) : FAR_AWAY;
			}
		} else if (nSlots == 2 && candidate(slots[0]) && candidate(slots[1])) {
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
		for (int s = 0; s < nSlots; ++s)
			if (std::min(D[0][s], D[1][s]) < b && kept.holds(slots[s])) D[0][s] = D[1][s] = FAR_AWAY;
		// The own haplotype nearer to slot s among those strictly inside
		// the bound, o0 on a tie; -1 when neither.
		auto nearest = [&](int s, int bnd) {
			int best = -1;
			for (int j = 0; j < 2; ++j)
				if (D[j][s] < bnd && (best < 0 || D[j][s] < D[best][s])) best = j;
			return best;
		};
		if (vecG[g]->type == unit_type::unrelated && nSlots == 2) {
			const int bnd = bound();
			const int a0 = nearest(0, bnd);
			const int a1 = nearest(1, bnd);
			bool take0 = false, take1 = false;
			if (a0 >= 0 && a1 >= 0) {
				if (a0 == a1) {
					take0 = take1 = true;
				} else {
					// Each own haplotype has its own nearest slot: whether
					// both are worth keeping depends on where they agree.
					const int r = non_overlapping_hamming_distance(vecH[slots[0]], vecH[slots[1]], o0, o1, from, to, rng);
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

	for (int i = 0; i < static_cast<int>(referenceH.size()); ++i) {
		if (!referenceH[i] || !candidate(i)) continue;
		const int b = bound();
		const int d = copy ? std::min(bounded(d0[i], b), bounded(d1[i], b))
		                   : std::min(vecH[i].hamming(o0, from, to, b), vecH[i].hamming(o1, from, to, b));
		if (d < b) push(i, d);
		cut();
	}
	queue.flagAndClear(selected);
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
