#pragma once
// Byte-by-byte definitions of the haplotype comparisons with the bit-count
// table: the oracles of the word-wise chaplotype kernels and of the
// conditioning-state selections built on them, and the baseline of their
// benchmark.

#include <cstdint>

#include "objects/chaplotype.h"

namespace oracle {

// Differing sites over the whole bytes of sites from .. to; 1000000000 once
// the count passes maxd.
inline int hammingByBytes(const chaplotype& a, const chaplotype& b, int from, int to, int maxd) {
	uint32_t sum = 0;
	for (int k = from >> 3; k <= (to >> 3); ++k) {
		sum += static_cast<uint32_t>(distance_lookup[a.bytes[k] ^ b.bytes[k]]);
		if (sum > static_cast<uint32_t>(maxd)) return 1000000000;
	}
	return static_cast<int>(sum);
}

// Sites in the longest run of identical whole bytes over from .. to; 0 when
// shorter than minlen.
inline int perfectmatchByBytes(const chaplotype& a, const chaplotype& b, int from, int to, int minlen) {
	int best = 0, cur = 0;
	for (int k = from >> 3; k <= (to >> 3); ++k) {
		cur = distance_lookup[a.bytes[k] ^ b.bytes[k]] == 0 ? cur + 8 : 0;
		if (cur > best) best = cur;
	}
	return best >= minlen ? best : 0;
}

}  // namespace oracle
