#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"
#include "utils/putils.h"

// Conditioning states nearest by Hamming distance to each own haplotype in
// turn, and the column copy of the haplotypes that both Hamming selections
// read. The distance is the byte-granular bounded one of chaplotype: beyond
// the bound (the worst distance still kept) a candidate is out. With the
// copy, a window's distances to every haplotype are worked out in one pass
// over it first, then bounded one by one as the candidates come: the same
// choices as comparing candidate by candidate.

void genhap_set::refreshColumns() {
	dropColumns();
	const size_t nUnits = vecG.size();
	unitFirst.resize(nUnits);
	unitSlots.resize(nUnits);
	unitUnrelated.resize(nUnits);
	for (size_t g = 0; g < nUnits; ++g) {
		const std::vector<int>& slots = indexH[g];
		for (size_t s = 1; s < slots.size(); ++s)
			if (slots[s] != slots[0] + static_cast<int>(s)) {
				dropColumns();
				return;
			}
		unitFirst[g] = slots.empty() ? -1 : slots[0];
		unitSlots[g] = static_cast<uint8_t>(std::min<size_t>(slots.size(), 4));
		unitUnrelated[g] = vecG[g]->type == unit_type::unrelated;
	}
	columns.build(vecH, columns_max_bytes);
}

void genhap_set::refreshColumns(const std::vector<int>& haplotypes, const job_runner& run) {
	if (!useColumns()) return;
	// The copy a tile per job (the words of a tile's haplotypes share cache
	// lines), noting the words that changed; then a job per grouping, which
	// passes over the haplotypes whose window did not change.
	std::vector<size_t> order(haplotypes.size());
	std::iota(order.begin(), order.end(), size_t{0});
	std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return haplotypes[a] < haplotypes[b]; });
	std::vector<size_t> tileStart;
	for (size_t i = 0; i < order.size(); i++)
		if (i == 0 || haplotypes[order[i]] / haplotype_columns::tile != haplotypes[order[i - 1]] / haplotype_columns::tile)
			tileStart.push_back(i);
	tileStart.push_back(order.size());
	const int tiles = static_cast<int>(tileStart.size()) - 1;
	const size_t stride = columns.changeWords();
	std::vector<uint64_t> changedBits(haplotypes.size() * stride, 0);
	const word_changes changes{changedBits.data(), stride};
	// Jobs start in the order of their numbers: by the time a grouping's
	// job starts, every tile is being copied, and it waits for the last.
	std::atomic<int> copied{0};
	groupIndex.update(vecH, haplotypes, &changes, [&](int groupings, const std::function<void(int)>& job) {
		// A small copy alone is over before the other threads would wake.
		const bool alone = groupings == 0 && haplotypes.size() * columns.wordCount() < 16384;
		runJobs(alone ? job_runner() : run, tiles + groupings, [&](int i) {
			if (i >= tiles) {
				while (copied.load(std::memory_order_acquire) < tiles) std::this_thread::yield();
				job(i - tiles);
				return;
			}
			for (size_t k = tileStart[static_cast<size_t>(i)]; k < tileStart[static_cast<size_t>(i) + 1]; k++)
				columns.update(vecH, haplotypes[order[k]], changedBits.data() + order[k] * stride);
			copied.fetch_add(1, std::memory_order_release);
		});
	});
}

void genhap_set::dropColumns() {
	columns.clear();
	groupIndex.clear();
	unitFirst.clear();
	unitSlots.clear();
	unitUnrelated.clear();
}

void genhap_set::subsetHaplotypes_hamming_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                              std::vector<bool>& selected) const {
	sizeSelection(input, selected);
	const int t = vecG[curr_ind]->slots();
	if (t == 0 || K <= 0) return;
	// At least one state per own haplotype: with K below t / 2 the rounded
	// share would be 0 and the queue's top would be read while empty.
	const size_t maxStates = static_cast<size_t>(statesKept(std::max(1L, std::lround(static_cast<double>(K) / t))));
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
