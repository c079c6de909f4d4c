#include "models/haplotype_graph_pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// 64 bits of a byte array from bit `pos` on; bytes past the end read as 0.
inline uint64_t load64(const uint8_t* bytes, size_t nbytes, size_t pos) {
	const size_t byte = pos >> 3;
	const unsigned shift = pos & 7;
	uint64_t lo = 0;
	uint64_t hi = 0;
	if constexpr (std::endian::native == std::endian::little) {
		if (byte + 9 <= nbytes) {
			std::memcpy(&lo, bytes + byte, 8);
			hi = bytes[byte + 8];
			return shift ? (lo >> shift) | (hi << (64 - shift)) : lo;
		}
	}
	for (size_t i = 0; i < 8 && byte + i < nbytes; i++) lo |= static_cast<uint64_t>(bytes[byte + i]) << (8 * i);
	if (byte + 8 < nbytes) hi = bytes[byte + 8];
	return shift ? (lo >> shift) | (hi << (64 - shift)) : lo;
}

// Pieces are mostly one or two words: a loop beats a call to memcmp.
inline bool same(const uint64_t* a, const uint64_t* b, int words) {
	for (int w = 0; w < words; w++)
		if (a[w] != b[w]) return false;
	return true;
}

inline uint64_t mix(uint64_t x) {
	x ^= x >> 30;
	x *= 0xbf58476d1ce4e5b9ULL;
	x ^= x >> 27;
	x *= 0x94d049bb133111ebULL;
	x ^= x >> 31;
	return x;
}

}  // namespace

void gatherPiece(const chaplotype& h, int first, int length, uint64_t* out) {
	const int words = pieceWords(length);
	const uint8_t* bytes = h.bytes.data();
	const size_t nbytes = h.bytes.size();
	for (int w = 0; w < words; w++) out[w] = load64(bytes, nbytes, static_cast<size_t>(first) + 64 * static_cast<size_t>(w));
	// A haplotype read from a graph record may carry bits past its length,
	// and the next sites of the haplotype are not part of the piece.
	if (const int tail = length & 63) out[words - 1] &= (uint64_t{1} << tail) - 1;
}

uint64_t hashPiece(const uint64_t* bits, int words) {
	uint64_t h = mix(0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(words));
	for (int w = 0; w < words; w++) h = mix(h ^ bits[w]) + 0x9e3779b97f4a7c15ULL;
	return h;
}

int haplotype_graph_pieces::find(uint64_t hash, const uint64_t* bits, const std::vector<uint64_t>& pieces, int words) const {
	if (slots.empty()) return -1;
	const size_t mask = slots.size() - 1;
	for (size_t i = hash & mask;; i = (i + 1) & mask) {
		const slot& at = slots[i];
		if (at.piece < 0) return -1;
		if (at.tag == static_cast<uint32_t>(hash >> 32) && same(pieces.data() + static_cast<size_t>(at.piece) * words, bits, words)) return at.piece;
	}
}

void haplotype_graph_pieces::append(uint64_t hash) {
	hashes.push_back(hash);
	// Load kept at most one half, so probes stay short and a free slot
	// always ends them.
	if (2 * hashes.size() > slots.size()) {
		rebuild(std::max<size_t>(8, 2 * slots.size()));
		return;
	}
	const size_t mask = slots.size() - 1;
	size_t i = hash & mask;
	while (slots[i].piece >= 0) i = (i + 1) & mask;
	slots[i] = {static_cast<uint32_t>(hash >> 32), static_cast<int32_t>(hashes.size() - 1)};
}

void haplotype_graph_pieces::erase(int piece) {
	hashes.erase(hashes.begin() + piece);
	rebuild(slots.size());
}

void haplotype_graph_pieces::rebuild(size_t capacity) {
	slots.assign(capacity, slot{0u, -1});
	const size_t mask = capacity - 1;
	for (size_t p = 0; p < hashes.size(); p++) {
		size_t i = hashes[p] & mask;
		while (slots[i].piece >= 0) i = (i + 1) & mask;
		slots[i] = {static_cast<uint32_t>(hashes[p] >> 32), static_cast<int32_t>(p)};
	}
}
