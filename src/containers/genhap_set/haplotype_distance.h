#pragma once
// A candidate conditioning haplotype and its Hamming distance or match
// length, and the order of the bounded selection queues: by distance only,
// the greatest record (the top of a heap, the one dropped first) being the
// worst kept: the farthest when minimising, the shortest match otherwise.
// Equal distances are equal whatever the indexes, so which of them a heap
// drops depends on its arrangement; the queues therefore use the standard
// push_heap/pop_heap so that the choice is reproducible.

#include <cstdint>

class haplotype_distance {
public:
	int32_t index;      // position in genhap_set::vecH
	int32_t distance;   // Hamming distance or match length in sites
};

// The direction belongs to one queue (one call), never to the type.
class haplotype_distance_order {
public:
	bool minimise;
	bool operator()(const haplotype_distance& a, const haplotype_distance& b) const {
		return minimise ? a.distance < b.distance : a.distance > b.distance;
	}
};
