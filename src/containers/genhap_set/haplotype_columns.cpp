/*
 * Keeps a tiled copy of the haplotypes and compares every haplotype with two reference haplotypes
 * over a window of sites. build lays out the 64-bit words of each group of 8 haplotypes side by
 * side, and update rewrites one haplotype's column. prepare turns a site range into the window's
 * words and byte masks and masks the two references to them. The kernels then sum, for each lane,
 * the popcounts of the masked word XOR each reference, and flag lanes whose nearer sum is within a
 * bound. A window_words must come from prepare on this copy, or on one numbered the same way,
 * before distances, sameWindow or distancesIn read it.
 */
#include "containers/genhap_set/haplotype_columns.h"

#include <algorithm>
#include <bit>

#include "utils/cpu_features.h"
#if VK_WIDE_POPCOUNT
#include <immintrin.h>
#endif

// Set once, at static initialisation, from the processor probe; the wide kernel is used only when
// it is also compiled in.
bool haplotype_columns::wide_kernels = cpuHasWidePopcount();

namespace {

// Bits of word k that belong to bytes first .. end - 1.
uint64_t byteMask(size_t k, size_t first, size_t end) {
	uint64_t m = ~uint64_t{0};
	const size_t lo = 8 * k, hi = lo + 8;
	// Example: k = 1 covers bytes 8 .. 15; with first = 10 the shift by 16 clears bytes 8 and 9.
	if (first > lo) m &= ~uint64_t{0} << (8 * (first - lo));
	// With end = 13 the right shift by 24 keeps bytes up to 12, so the mask is bits 16 .. 39. The
	// zero case avoids a shift by 64, which is undefined.
	if (end < hi) m &= (end - lo) == 0 ? 0 : ~uint64_t{0} >> (8 * (hi - end));
	return m;
}

// Tiles t0 .. t1 - 1 over the window's words w0 .. w1 - 1 against the
// masked words m0, m1 of the two own haplotypes (mask: the window's bits of
// each word); bit l of near[t] set when lane l's nearer sum is at most bound.
VK_POPCNT_CLONES void tileDistances(const uint64_t* words, size_t nWords, size_t t0, size_t t1, size_t w0, size_t w1, const uint64_t* mask,
                                    const uint64_t* m0, const uint64_t* m1, uint32_t bound, uint32_t* d0, uint32_t* d1, uint8_t* near) {
	for (size_t t = t0; t < t1; t++) {
		uint32_t a0[8] = {}, a1[8] = {};
		// Tile t starts nWords * 8 words in, and word w of lane l sits at w * 8 + l within it.
		const uint64_t* tileWords = words + t * nWords * 8;
		for (size_t w = w0; w < w1; w++) {
			const uint64_t* v = tileWords + w * 8;
			const size_t j = w - w0;
			for (int l = 0; l < 8; l++) {
				// Masking x limits the XOR to the window's bytes, since m0 and m1 are already
				// masked the same way.
				const uint64_t x = v[l] & mask[j];
				a0[l] += static_cast<uint32_t>(std::popcount(x ^ m0[j]));
				a1[l] += static_cast<uint32_t>(std::popcount(x ^ m1[j]));
			}
		}
		unsigned lanes = 0;
		for (int l = 0; l < 8; l++) lanes |= static_cast<unsigned>(std::min(a0[l], a1[l]) <= bound) << l;
		// All 8 lanes are stored, including unused lanes of the last tile, which build left as
		// zero words.
		std::copy_n(a0, 8, d0 + t * 8);
		std::copy_n(a1, 8, d1 + t * 8);
		near[t] = static_cast<uint8_t>(lanes);
	}
}

#if VK_WIDE_POPCOUNT
// GCC 12 reports the undefined vector its own narrowing intrinsic starts
// from as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VK_WIDE_TARGET void tileDistancesWide(const uint64_t* words, size_t nWords, size_t t0, size_t t1, size_t w0, size_t w1, const uint64_t* mask,
                                      const uint64_t* m0, const uint64_t* m1, uint32_t bound, uint32_t* d0, uint32_t* d1, uint8_t* near) {
	const __m512i limit = _mm512_set1_epi64(bound);
	for (size_t t = t0; t < t1; t++) {
		__m512i a0 = _mm512_setzero_si512(), a1 = a0;
		const uint64_t* tileWords = words + t * nWords * 8;
		for (size_t w = w0; w < w1; w++) {
			const size_t j = w - w0;
			// One unaligned load brings word w of all 8 lanes of the tile.
			const __m512i x = _mm512_and_si512(_mm512_loadu_si512(tileWords + w * 8), _mm512_set1_epi64(static_cast<long long>(mask[j])));
			a0 = _mm512_add_epi64(a0, _mm512_popcnt_epi64(_mm512_xor_si512(x, _mm512_set1_epi64(static_cast<long long>(m0[j])))));
			a1 = _mm512_add_epi64(a1, _mm512_popcnt_epi64(_mm512_xor_si512(x, _mm512_set1_epi64(static_cast<long long>(m1[j])))));
		}
		// Each 64-bit lane sum is narrowed to 32 bits, matching the scalar kernel's uint32_t sums.
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(d0 + t * 8), _mm512_cvtepi64_epi32(a0));
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(d1 + t * 8), _mm512_cvtepi64_epi32(a1));
		// The unsigned compare yields the 8 lane bits directly, in the same order as the scalar
		// loop.
		near[t] = _mm512_cmple_epu64_mask(_mm512_min_epu64(a0, a1), limit);
	}
}
#pragma GCC diagnostic pop
#endif

}  // namespace

bool haplotype_columns::build(const std::vector<chaplotype>& H, size_t max_bytes) {
	clear();
	if (H.empty()) return false;
	const size_t n = H[0].bytes.size();
	for (const chaplotype& h : H)
		if (h.bytes.size() != n) return false;
	// Bytes are rounded up to whole words: 13 bytes give 2 words.
	const size_t w = (n + 7) / 8;
	const size_t tiles = (H.size() + tile - 1) / tile;
	// Testing by division keeps tiles * w * 64 from overflowing. Testing w == 0 first also avoids
	// dividing by zero.
	if (w == 0 || tiles > max_bytes / (w * tile * sizeof(uint64_t))) return false;
	nHap = static_cast<int>(H.size());
	nBytes = n;
	nWords = w;
	// Zero-filled, so lanes past the last haplotype hold zero words.
	words.assign(tiles * nWords * tile, 0);
	// In the copy's order, so that the writes go through memory once.
	for (size_t t = 0; t < tiles; t++) {
		// The tile holds 8 lanes, except the last, which holds what remains: 11 haplotypes give 8,
		// then 3.
		const size_t lanes = std::min<size_t>(tile, H.size() - t * tile);
		uint64_t* out = words.data() + t * nWords * tile;
		for (size_t k = 0; k < nWords; k++)
			for (size_t l = 0; l < lanes; l++) out[k * tile + l] = H[t * tile + l].word(k);
	}
	return true;
}

void haplotype_columns::update(const std::vector<chaplotype>& H, int h, uint64_t* changed) {
	// The lane of h within its tile. Successive words of h are `tile` apart.
	uint64_t* out = words.data() + static_cast<size_t>(h / tile) * nWords * tile + static_cast<size_t>(h % tile);
	const chaplotype& hap = H[static_cast<size_t>(h)];
	if (!changed) {
		for (size_t k = 0; k < nWords; k++) out[k * tile] = hap.word(k);
		return;
	}
	for (size_t k = 0; k < nWords; k++) {
		const uint64_t word = hap.word(k);
		if (out[k * tile] == word) continue;
		// Word k's flag is bit k % 64 of changed[k / 64]. Only words that really differ are
		// flagged and rewritten.
		changed[k / 64] |= uint64_t{1} << (k % 64);
		out[k * tile] = word;
	}
}

void haplotype_columns::clear() {
	// Swapping with an empty vector releases the capacity as well.
	std::vector<uint64_t>().swap(words);
	nHap = 0;
	nBytes = nWords = 0;
}

void haplotype_columns::prepare(const chaplotype& o0, const chaplotype& o1, int from, int to, window_words& w) const {
	// The byte range of chaplotype::hamming: from / 8 .. to / 8, inside the
	// haplotypes' bytes.
	const int b0 = from >> 3, b1 = to >> 3;
	size_t first = 0, end = 0;
	// A reversed range, or one wholly below site 0, stays empty.
	if (b0 <= b1 && b1 >= 0) {
		first = static_cast<size_t>(std::max(b0, 0));
		// The end is clipped to the copy's length and both references' lengths. Example: from = 70
		// and to = 150 give bytes 8 .. 18, so first = 8 and end = 19.
		end = std::min({static_cast<size_t>(b1) + 1, nBytes, o0.bytes.size(), o1.bytes.size()});
	}
	// An empty window has w0 == w1, so the kernels add nothing and every distance is 0.
	w.w0 = w.w1 = 0;
	if (first >= end) return;
	w.w0 = first / 8;
	// Continuing the example: w0 = 1 and w1 = 3. Word 1's mask is all ones, and word 2's mask
	// keeps bytes 16 .. 18.
	w.w1 = (end + 7) / 8;
	const size_t n = w.w1 - w.w0;
	w.mask.resize(n);
	w.m0.resize(n);
	w.m1.resize(n);
	for (size_t k = w.w0; k < w.w1; k++) {
		w.mask[k - w.w0] = byteMask(k, first, end);
		w.m0[k - w.w0] = o0.word(k) & w.mask[k - w.w0];
		w.m1[k - w.w0] = o1.word(k) & w.mask[k - w.w0];
	}
}

namespace {

// Tiles t0 .. t1 - 1 of a tiled copy over its words w0 .. w1 - 1, which the
// prepared window's words stand for, with the kernel the processor allows.
void tileKernel(const uint64_t* tiled, size_t nWords, size_t t0, size_t t1, size_t w0, size_t w1,
                const haplotype_columns::window_words& w, uint32_t bound, uint32_t* d0, uint32_t* d1, uint8_t* near) {
#if VK_WIDE_POPCOUNT
	// Chosen at run time, so the same binary can run on processors without the wide instructions.
	if (haplotype_columns::wide_kernels) {
		tileDistancesWide(tiled, nWords, t0, t1, w0, w1, w.mask.data(), w.m0.data(), w.m1.data(), bound, d0, d1, near);
		return;
	}
#endif
	tileDistances(tiled, nWords, t0, t1, w0, w1, w.mask.data(), w.m0.data(), w.m1.data(), bound, d0, d1, near);
}

}  // namespace

void haplotype_columns::distances(const window_words& w, size_t t0, size_t t1, uint32_t bound, uint32_t* d0, uint32_t* d1,
                                  uint8_t* near) const {
	tileKernel(words.data(), nWords, t0, t1, w.w0, w.w1, w, bound, d0, d1, near);
}

void haplotype_columns::distancesIn(const uint64_t* tiled, size_t nWords, size_t nTiles, size_t first, const window_words& w, uint32_t* d0,
                                    uint32_t* d1) {
	// The kernels always write near; a bound of UINT32_MAX sets every lane bit and the result is
	// dropped.
	thread_local std::vector<uint8_t> near;   // [tile], unused: no bound
	near.resize(nTiles);
	// The tiled copy's word 0 is word `first`, so word indexes shift by first, while the mask
	// index w - w0 stays the same.
	tileKernel(tiled, nWords, 0, nTiles, w.w0 - first, w.w1 - first, w, UINT32_MAX, d0, d1, near.data());
}

bool haplotype_columns::sameWindow(const window_words& w, int x, int y) const {
	const uint64_t* a = words.data() + static_cast<size_t>(x / tile) * nWords * tile + static_cast<size_t>(x % tile);
	const uint64_t* b = words.data() + static_cast<size_t>(y / tile) * nWords * tile + static_cast<size_t>(y % tile);
	uint64_t differ = 0;
	// Any bit that differs inside the window makes differ non-zero.
	for (size_t k = w.w0; k < w.w1; k++) differ |= (a[k * tile] ^ b[k * tile]) & w.mask[k - w.w0];
	return differ == 0;
}

void haplotype_columns::distances(const chaplotype& o0, const chaplotype& o1, int from, int to, std::vector<uint32_t>& d0,
                                  std::vector<uint32_t>& d1) const {
	// Whole tiles: the last one's unused lanes are written too.
	d0.resize(tiles() * tile);
	d1.resize(tiles() * tile);
	// The buffers are reused across calls on the same thread instead of being allocated each time.
	thread_local window_words w;
	thread_local std::vector<uint8_t> near;  // [tile], unused: no bound
	near.resize(tiles());
	prepare(o0, o1, from, to, w);
	distances(w, 0, tiles(), UINT32_MAX, d0.data(), d1.data(), near.data());
}
