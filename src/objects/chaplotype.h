#pragma once
// A haplotype: one allele (0 or 1) per site, packed eight sites to a byte,
// the lowest site in the least significant bit. The one representation of
// haplotypes in vorsken (graph nodes, run haplotypes, reference panels).
//
// The comparisons work on whole bytes (every site of a byte touched by the
// range counts) because the conditioning-state selection was tuned on that
// definition; internally they run on 64-bit words with std::popcount and
// give exactly the byte-wise results.
//
// Owns its bytes; copies are deep. No internal locking: a haplotype written
// by one thread must not be read by another at the same time.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ifile;
class ofile;

// Number of set bits of each byte value. Kept for callers that count bits
// byte by byte; the comparisons below use std::popcount.
extern const int32_t distance_lookup[256];

class chaplotype {
public:
	// [ceil(length / 8)] bytes; site i is bit (i % 8) of byte (i / 8), the
	// bits above `length` in the last byte are 0. A haplotype read from a
	// record keeps the byte count stored in it.
	std::vector<uint8_t> bytes;
	uint32_t length;

	chaplotype();
	explicit chaplotype(unsigned int n);
	explicit chaplotype(const std::vector<bool>& v);
	chaplotype(const chaplotype&) = default;
	chaplotype(chaplotype&&) noexcept = default;
	chaplotype& operator=(const chaplotype&) = default;
	chaplotype& operator=(chaplotype&&) noexcept = default;
	~chaplotype() = default;

	// Site index unchecked: 0 <= i < size().
	int get(int i) const { return (bytes[static_cast<uint32_t>(i) >> 3] >> (i & 7)) & 1; }
	bool operator[](int i) const { return (bytes[static_cast<uint32_t>(i) >> 3] >> (i & 7)) & 1; }
	void set(int i, bool a) {
		const uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
		if (a) bytes[static_cast<uint32_t>(i) >> 3] |= bit;
		else bytes[static_cast<uint32_t>(i) >> 3] &= static_cast<uint8_t>(~bit);
	}
	uint32_t size() const { return length; }
	// Sites 64k .. 64k + 63 as one word, site 64k in the low bit; sites past
	// the stored bytes read as 0. Inline: the comparisons and the gathers of
	// the copying model read words in their inner loops.
	uint64_t word(size_t k) const {
		const size_t first = 8 * k;
		if (first + 8 > bytes.size()) return tailWord(first);
		uint64_t w;
		std::memcpy(&w, bytes.data() + first, sizeof w);
		if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
		return w;
	}

	// Frees the storage and sets the length to 0.
	void clear();
	// Appends the flags after the last site.
	void push_back(const std::vector<bool>& v);
	// "0"/"1" per site, site 0 first.
	std::string toString() const;

	// Distance over bytes from/8 .. to/8 inclusive; 1000000000 as soon as
	// the running sum exceeds maxd (compared as unsigned 32-bit numbers).
	int hamming(const chaplotype& other, int from, int to, int maxd) const;
	int hamming(const chaplotype& other, int from, int to) const;
	// Over every byte of this haplotype.
	int hamming(const chaplotype& other) const;
	// The four bounded distances of a and b to o0 and o1, each exactly as
	// a.hamming(o0, from, to, maxd) and so on gives it, in the order a-o0,
	// a-o1, b-o0, b-o1; one pass over the four, for the selections that
	// compare two own haplotypes with the two of every other unit.
	static void hamming2x2(const chaplotype& a, const chaplotype& b, const chaplotype& o0, const chaplotype& o1, int from, int to,
	                       int maxd, int (&out)[4]);
	// Whether hamming2x2 may use the 512-bit kernel where the processor has
	// one (both kernels give the same values; tests compare them).
	static bool wide_kernels;
	// Longest run of identical bytes of from/8 .. to/8, in sites (8 per
	// byte); 0 when that run is shorter than minlen.
	int perfectmatch(const chaplotype& other, int from, int to, int minlen) const;
	// Switch and error counts of this haplotype against the pair p, q over
	// the sites from .. to.
	void switcherror(const chaplotype& p, const chaplotype& q, int from, int to, int& nswitch, int& nerror) const;

	// Record: uint32 length, uint32 byte count, the bytes (native order).
	void write(ofile& f) const;
	// False when the stream fails before the record is complete, or when
	// the record holds fewer bytes than its length needs.
	[[nodiscard]] bool read(ifile& f);

private:
	// word() of the word starting at byte `first`, past the whole words.
	uint64_t tailWord(size_t first) const;
};

// Switch and error counts of the estimated pair a, b against the pair c, d.
void switcherror(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to, int& nswitch, int& nerror);
