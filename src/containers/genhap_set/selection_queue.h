#pragma once
// The bounded queue of one picking call: a binary heap of candidates whose
// top is the worst one kept. Pushes and pops are exactly the standard
// priority-queue ones (push_heap, pop_heap), so the heap's arrangement, and
// with it which of several equal records is dropped, is reproducible.
// Internal to the haplotype set; one queue per call, never shared.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/genhap_set/haplotype_distance.h"

// The value of a candidate beyond its bound, or excluded before comparison.
inline constexpr int FAR_AWAY = 1000000000;

// A distance of the column copy as chaplotype::hamming with a bound gives it.
inline int bounded(uint32_t d, int bound) {
	return d > static_cast<uint32_t>(bound) ? FAR_AWAY : static_cast<int>(d);
}

class selection_queue {
public:
	explicit selection_queue(bool minimise) : order{minimise} {}

	size_t size() const { return heap.size(); }
	bool empty() const { return heap.empty(); }
	const haplotype_distance& top() const { return heap.front(); }
	void push(int index, int distance) {
		heap.push_back({index, distance});
		std::push_heap(heap.begin(), heap.end(), order);
	}
	void pop() {
		std::pop_heap(heap.begin(), heap.end(), order);
		heap.pop_back();
	}
	// Sets the flag of every record kept and empties the queue.
	void flagAndClear(std::vector<bool>& flags) {
		for (const haplotype_distance& r : heap) flags[r.index] = true;
		heap.clear();
	}

private:
	haplotype_distance_order order;
	std::vector<haplotype_distance> heap;
};

// A picking call finds the selection cleared (length 0) at the start of a
// window and sizes it to the mask.
inline void sizeSelection(const std::vector<bool>& input, std::vector<bool>& selected) {
	if (selected.empty()) selected.assign(input.size(), false);
}
