#pragma once
// Copying a run of sites between bit-packed haplotypes, a destination byte
// at a time rather than site by site.

#include <algorithm>
#include <cstdint>

#include "objects/chaplotype.h"

// Copies n sites from site `from` of src to site `to` of dst; both ranges
// must lie inside their haplotypes.
inline void copyBits(const chaplotype& src, uint32_t from, chaplotype& dst, uint32_t to, uint32_t n) {
	const size_t srcBytes = src.bytes.size();
	while (n > 0) {
		const uint32_t shift = to & 7;
		const uint32_t k = std::min<uint32_t>(n, 8 - shift);
		const size_t byte = from >> 3;
		uint32_t v = src.bytes[byte];
		if (byte + 1 < srcBytes) v |= static_cast<uint32_t>(src.bytes[byte + 1]) << 8;
		v = (v >> (from & 7)) & ((1u << k) - 1);
		uint8_t& d = dst.bytes[to >> 3];
		const uint32_t m = ((1u << k) - 1) << shift;
		d = static_cast<uint8_t>((d & ~m) | (v << shift));
		from += k;
		to += k;
		n -= k;
	}
}
