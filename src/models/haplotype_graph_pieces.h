#pragma once
// Lookup of the pieces of one block of the graph copying model by a hash
// of their packed bits, so that counting a haplotype costs one probe per
// block instead of a scan of the block's pieces. The pieces themselves and
// their order (first registration, later pieces moving down when one
// leaves) belong to the graph; this index only mirrors that numbering.
//
// Also the packing of a run of sites of a haplotype into 64-bit words, the
// form in which the graph stores its pieces. Owned and changed by the
// graph's owner thread only.

#include <cstdint>
#include <vector>

#include "objects/chaplotype.h"

// Words of a piece of `length` sites.
inline int pieceWords(int length) { return (length + 63) / 64; }

// Sites first .. first + length - 1 of h into pieceWords(length) words:
// site first + i is bit i % 64 of word i / 64; bits past the run are 0.
// The sites must lie inside h.
void gatherPiece(const chaplotype& h, int first, int length, uint64_t* out);

uint64_t hashPiece(const uint64_t* bits, int words);

class haplotype_graph_pieces {
public:
	// Number of the piece whose hash is `hash` and whose words equal `bits`,
	// looked up among `pieces` ([piece][words], row-major); -1 when absent.
	int find(uint64_t hash, const uint64_t* bits, const std::vector<uint64_t>& pieces, int words) const;
	// Registers the hash of a piece just appended to the block.
	void append(uint64_t hash);
	// Forgets a piece; the later ones move down one number.
	void erase(int piece);
	int size() const { return static_cast<int>(hashes.size()); }
	// Starts loading the slot a lookup of `hash` reads first, so that
	// counting a haplotype overlaps the next block's lookup with this one's.
	void prefetch(uint64_t hash) const {
		if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
	}

private:
	// The hash's upper half rides in the slot: a lookup reads the piece's
	// bits only when it agrees, and never the hash list.
	struct slot {
		uint32_t tag;   // hash >> 32
		int32_t piece;  // -1 when free
	};
	std::vector<uint64_t> hashes;  // [piece]
	std::vector<slot> slots;       // [capacity, a power of two]
	void rebuild(size_t capacity);
};
