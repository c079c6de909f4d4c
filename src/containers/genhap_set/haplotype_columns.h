#pragma once
// A copy of a run's haplotypes laid out for comparing one window of two
// haplotypes with every haplotype at once. Haplotypes go by tiles of 8:
// word w (sites 64w .. 64w + 63) of the 8 haplotypes of a tile sit next to
// each other, and a tile's words follow one another, so a window of a tile
// is one run of memory and one 512-bit register holds a word of all 8.
// The Hamming selections read this copy instead of walking every
// haplotype's own bytes, which are scattered through memory.
//
// The copy is only as good as its last refresh: whoever changes the
// haplotypes refreshes the changed ones before the next comparison.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/chaplotype.h"

// Which words of the haplotypes of a refresh changed (as update finds
// them): bit k of row i, the changeWords() words from bits + i * stride,
// stands for word k of the i-th haplotype refreshed.
struct word_changes {
	const uint64_t* bits = nullptr;
	size_t stride = 0;
	// Whether any of words w0 .. w1 - 1 of row i changed.
	bool any(size_t i, size_t w0, size_t w1) const {
		const uint64_t* row = bits + i * stride;
		for (size_t k = w0; k < w1;) {
			const size_t bit = k % 64, end = std::min<size_t>(64, bit + (w1 - k));
			const uint64_t mask = (end == 64 ? ~uint64_t{0} : (uint64_t{1} << end) - 1) & ~((uint64_t{1} << bit) - 1);
			if (row[k / 64] & mask) return true;
			k += end - bit;
		}
		return false;
	}
};

class haplotype_columns {
public:
	// Copies every haplotype of H. Leaves the copy empty (and returns false)
	// when the haplotypes differ in length or the copy would take more than
	// max_bytes.
	bool build(const std::vector<chaplotype>& H, size_t max_bytes);
	// Copies haplotype h of H again (same length as at build). With
	// `changed` (changeWords() words), sets bit k for each word k that
	// differs from the copy's.
	void update(const std::vector<chaplotype>& H, int h, uint64_t* changed = nullptr);
	size_t changeWords() const { return (nWords + 63) / 64; }
	void clear();
	bool empty() const { return words.empty(); }
	int haplotypes() const { return nHap; }

	// d0[x], d1[x]: distance of haplotype x to o0 and to o1 over the whole
	// bytes of sites from .. to, as chaplotype::hamming counts them (0 for
	// an empty range). Both are resized to haplotypes() rounded up to a
	// whole tile; the values past haplotypes() mean nothing.
	void distances(const chaplotype& o0, const chaplotype& o1, int from, int to, std::vector<uint32_t>& d0, std::vector<uint32_t>& d1) const;

	// The same a few tiles at a time, for a selection that knows its bound
	// as it goes: the words of o0 and o1 over the window, masked to its
	// whole bytes, are set once (prepare), then each call fills the tiles
	// t0 .. t1 - 1 of d0 and d1 (tile t holds haplotypes 8t .. 8t + 7; the
	// vectors must hold tiles() * 8 values), and sets bit l of near[t] when
	// lane l is at most `bound` from o0 or from o1.
	struct window_words {
		size_t w0 = 0, w1 = 0;                // words of the window, w0 .. w1 - 1; none when the range is empty
		std::vector<uint64_t> mask, m0, m1;   // [word - w0] the window's bits; o0 and o1 masked
	};
	void prepare(const chaplotype& o0, const chaplotype& o1, int from, int to, window_words& w) const;
	void distances(const window_words& w, size_t t0, size_t t1, uint32_t bound, uint32_t* d0, uint32_t* d1, uint8_t* near) const;
	// Haplotypes x and y carry the same bits over the prepared window.
	bool sameWindow(const window_words& w, int x, int y) const;
	size_t tiles() const { return (static_cast<size_t>(nHap) + tile - 1) / tile; }
	size_t wordCount() const { return nWords; }
	// Word k (sites 64k .. 64k + 63) of haplotype h.
	uint64_t word(int h, size_t k) const {
		return words[static_cast<size_t>(h / tile) * nWords * tile + k * tile + static_cast<size_t>(h % tile)];
	}

	// The distances of the prepared window over another copy laid out like
	// this one: nTiles tiles of nWords words each, its word 0 being word
	// `first` of the haplotypes (first <= w.w0, w.w1 <= first + nWords).
	// d0 and d1 hold nTiles * 8 values.
	static void distancesIn(const uint64_t* words, size_t nWords, size_t nTiles, size_t first, const window_words& w, uint32_t* d0,
	                        uint32_t* d1);

	// Whether distances may use the 512-bit kernel where the processor has
	// one (both kernels give the same values; tests compare them).
	static bool wide_kernels;

	static constexpr int tile = 8;

private:
	int nHap = 0;
	size_t nBytes = 0;            // bytes of every haplotype
	size_t nWords = 0;            // words of 64 sites
	std::vector<uint64_t> words;  // [tile][word][8]
};
