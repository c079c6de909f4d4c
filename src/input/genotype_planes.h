#pragma once
// 64-bit word access to the bit planes of the genotype and reference
// panels (std::vector<bool>), and the buffer through which the site-major
// text readers (VCF, GEN) append one site at a time to every sample.
//
// Word w of a plane holds sites 64w .. 64w + 63, site i at bit i % 64.
// With libstdc++ the words are the vector's own storage; elsewhere the
// same operations run bit by bit, with identical results.
//
// Planes grow by a quarter of their capacity at a time (never doubling),
// so a panel read from a file of unknown length takes at most about 1.25
// times its packed size.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace planes {

inline constexpr size_t word_bits = 64;

inline size_t wordCount(size_t bits) { return (bits + word_bits - 1) / word_bits; }

// The bits of word w that hold one of the first `bits` sites.
inline uint64_t tailMask(size_t bits, size_t w) {
	const size_t first = w * word_bits;
	if (first + word_bits <= bits) return ~uint64_t{0};
	const size_t n = bits > first ? bits - first : 0;
	return n == 0 ? 0 : (~uint64_t{0} >> (word_bits - n));
}

#if defined(__GLIBCXX__)
static_assert(sizeof(std::_Bit_type) == sizeof(uint64_t), "vector<bool> words must be 64-bit");
inline const uint64_t* words(const std::vector<bool>& v) { return reinterpret_cast<const uint64_t*>(v.begin()._M_p); }
inline uint64_t* words(std::vector<bool>& v) { return reinterpret_cast<uint64_t*>(v.begin()._M_p); }
#endif

// Word w with the bits past v.size() cleared.
inline uint64_t load(const std::vector<bool>& v, size_t w) {
	if (w * word_bits >= v.size()) return 0;
#if defined(__GLIBCXX__)
	return words(v)[w] & tailMask(v.size(), w);
#else
	uint64_t x = 0;
	const size_t end = std::min(v.size(), (w + 1) * word_bits);
	for (size_t i = w * word_bits; i < end; ++i)
		if (v[i]) x |= uint64_t{1} << (i % word_bits);
	return x;
#endif
}

// The bits of `mask` in word w take the value of the same bits of `bits`.
inline void store(std::vector<bool>& v, size_t w, uint64_t bits, uint64_t mask) {
	mask &= tailMask(v.size(), w);
	if (mask == 0) return;
#if defined(__GLIBCXX__)
	uint64_t& x = words(v)[w];
	x = (x & ~mask) | (bits & mask);
#else
	for (uint64_t m = mask; m != 0; m &= m - 1) {
		const int b = std::countr_zero(m);
		v[w * word_bits + static_cast<size_t>(b)] = (bits >> b) & 1;
	}
#endif
}

// Word w takes the value `bits`; bits past v.size() are dropped. The
// readers that fill planes of their final size write whole words.
inline void put(std::vector<bool>& v, size_t w, uint64_t bits) {
#if defined(__GLIBCXX__)
	if ((w + 1) * word_bits <= v.size()) {
		words(v)[w] = bits;
		return;
	}
#endif
	store(v, w, bits, ~uint64_t{0});
}

// Room for `extra` more bits, growing by a quarter rather than doubling.
inline void reserveFor(std::vector<bool>& v, size_t extra) {
	const size_t need = v.size() + extra;
	if (need <= v.capacity()) return;
	v.reserve(std::max({need, v.capacity() + v.capacity() / 4, size_t{4096}}));
}

// Appends `n` bits, bit i of the run being bit i % 64 of bits[i / 64].
inline void append(std::vector<bool>& v, const uint64_t* bits, size_t n) {
	if (n == 0) return;
	reserveFor(v, n);
	const size_t size = v.size();
#if defined(__GLIBCXX__)
	if (size % word_bits == 0) {
		v.resize(size + n);
		uint64_t* out = words(v) + size / word_bits;
		for (size_t w = 0; w < wordCount(n); ++w) out[w] = bits[w];
		// The unused bits of the last word stay clear.
		if (n % word_bits != 0) out[wordCount(n) - 1] &= ~uint64_t{0} >> (word_bits - n % word_bits);
		return;
	}
#endif
	for (size_t i = 0; i < n; ++i) v.push_back((bits[i / word_bits] >> (i % word_bits)) & 1);
}

// Appends the low n bits of `bits` (n <= 64), bit 0 first.
inline void append(std::vector<bool>& v, uint64_t bits, size_t n) { append(v, &bits, n); }

// Gathers the genotypes of up to 256 sites for every sample of a panel and
// appends them word by word: a site-major file then costs a few word
// writes per sample per 256 sites instead of three bit insertions per
// genotype.
class site_buffer {
public:
	static constexpr size_t block_words = 4;
	static constexpr size_t block_sites = block_words * word_bits;

	site_buffer(std::vector<std::vector<bool>>& G0, std::vector<std::vector<bool>>& G1, std::vector<std::vector<bool>>& Missing)
		: g0(G0), g1(G1), missing(Missing) {}

	// Starts the buffers for samples 0 .. n-1 of the planes.
	void begin(size_t n) {
		flush();
		buf.assign(3 * block_words * n, 0);
		filled = 0;
	}
	// Genotype of sample s at the current site (all bits zero by default).
	void set(size_t s, bool a0, bool a1, bool miss) { setBits(s, (a0 ? 1u : 0u) | (a1 ? 2u : 0u) | (miss ? 4u : 0u)); }
	// The same from bits 1 G0, 2 G1, 4 Missing, without branches.
	void setBits(size_t s, unsigned bits) {
		uint64_t* b = &buf[3 * block_words * s + filled / word_bits];
		const unsigned shift = filled % word_bits;
		b[0] |= uint64_t{bits & 1u} << shift;
		b[block_words] |= uint64_t{(bits >> 1) & 1u} << shift;
		b[2 * block_words] |= uint64_t{(bits >> 2) & 1u} << shift;
	}
	// Closes the current site.
	void next() {
		if (++filled == block_sites) flush();
	}
	// Appends what has been gathered; call once after the last site.
	void flush() {
		if (filled == 0) return;
		const size_t n = buf.size() / (3 * block_words);
		for (size_t s = 0; s < n; ++s) {
			const uint64_t* b = &buf[3 * block_words * s];
			append(g0[s], b, filled);
			append(g1[s], b + block_words, filled);
			append(missing[s], b + 2 * block_words, filled);
		}
		std::fill(buf.begin(), buf.end(), 0);
		filled = 0;
	}
	// Gives back the growth slack once everything is read.
	void shrink() {
		flush();
		for (auto* plane : {&g0, &g1, &missing})
			for (std::vector<bool>& v : *plane) v.shrink_to_fit();
	}

private:
	std::vector<std::vector<bool>>& g0;
	std::vector<std::vector<bool>>& g1;
	std::vector<std::vector<bool>>& missing;
	std::vector<uint64_t> buf;      // [sample][G0, G1, Missing][block_words]
	size_t filled = 0;              // sites gathered in buf
};

}  // namespace planes
