#include "objects/chaplotype.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "utils/cpu_features.h"
#if VK_WIDE_POPCOUNT
#include <immintrin.h>
#endif

#include "utils/ifile.h"
#include "utils/ofile.h"

const int32_t distance_lookup[256] = {
	0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6,
	3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7,
	4, 5, 5, 6, 5, 6, 6, 7, 5, 6, 6, 7, 6, 7, 7, 8,
};

namespace {

constexpr int FAR_AWAY = 1000000000;

// Bytes of p[0..7] as one word, byte 0 in the low bits, whatever the host.
inline uint64_t load64(const uint8_t* p) {
	uint64_t w;
	std::memcpy(&w, p, sizeof w);
	if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
	return w;
}

// The first n (< 8) bytes of p as one word, the rest 0.
inline uint64_t loadPartial(const uint8_t* p, size_t n) {
	uint64_t w = 0;
	for (size_t k = 0; k < n; ++k) w |= static_cast<uint64_t>(p[k]) << (8 * k);
	return w;
}

// Bit j set when byte j of x is 0.
inline unsigned zeroByteMask(uint64_t x) {
	constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
	uint64_t high = ~(((x & low7) + low7) | x | low7);      // bit 7 of each zero byte
	return static_cast<unsigned>(((high >> 7) * 0x0102040810204080ULL) >> 56);
}

// Runs of set bits of each 8-bit value: from bit 0 up, longest anywhere,
// and from bit 7 down.
struct byteRuns {
	uint8_t prefix, longest, suffix;
};
constexpr std::array<byteRuns, 256> makeByteRuns() {
	std::array<byteRuns, 256> t{};
	for (unsigned v = 0; v < 256; ++v) {
		uint8_t cur = 0, longest = 0, prefix = 0;
		bool inPrefix = true;
		for (unsigned j = 0; j < 8; ++j) {
			const bool on = v >> j & 1;
			cur = on ? cur + 1 : 0;
			longest = std::max(longest, cur);
			inPrefix = inPrefix && on;
			if (inPrefix) prefix = cur;
		}
		t[v] = {prefix, longest, cur};
	}
	return t;
}
constexpr std::array<byteRuns, 256> byte_runs = makeByteRuns();

// Byte range [first, end) of sites from .. to, restricted to the bytes both
// haplotypes hold. False when the range is empty.
inline bool byteRange(int from, int to, size_t na, size_t nb, size_t& first, size_t& end) {
	const int b0 = from >> 3, b1 = to >> 3;
	if (b0 > b1 || b1 < 0) return false;
	first = static_cast<size_t>(std::max(b0, 0));
	end = std::min({static_cast<size_t>(b1) + 1, na, nb});
	return first < end;
}

// Set bits of a XOR b over n bytes, 1000000000 as soon as the running sum
// exceeds bound. The sum only grows, so checking once per block of words
// gives the same answer as checking after every byte.
VK_POPCNT_CLONES int boundedDistance(const uint8_t* a, const uint8_t* b, size_t n, uint32_t bound) {
	uint32_t sum = 0;
	size_t k = 0;
	for (; k + 32 <= n; k += 32) {
		sum += static_cast<uint32_t>(std::popcount(load64(a + k) ^ load64(b + k)) + std::popcount(load64(a + k + 8) ^ load64(b + k + 8)) +
		                             std::popcount(load64(a + k + 16) ^ load64(b + k + 16)) + std::popcount(load64(a + k + 24) ^ load64(b + k + 24)));
		if (sum > bound) return FAR_AWAY;
	}
	for (; k + 8 <= n; k += 8) sum += static_cast<uint32_t>(std::popcount(load64(a + k) ^ load64(b + k)));
	if (k < n) sum += static_cast<uint32_t>(std::popcount(loadPartial(a + k, n - k) ^ loadPartial(b + k, n - k)));
	return sum > bound ? FAR_AWAY : static_cast<int>(sum);
}

// The four distances of a and b to o0 and o1 over n bytes, as four
// boundedDistance calls would give them: the sums only grow, so once all
// four are past the bound every one of them is FAR_AWAY.
VK_POPCNT_CLONES void boundedDistance2x2(const uint8_t* a, const uint8_t* b, const uint8_t* o0, const uint8_t* o1, size_t n, uint32_t bound,
                                      int (&out)[4]) {
	uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		const uint64_t wa = load64(a + k), wb = load64(b + k), w0 = load64(o0 + k), w1 = load64(o1 + k);
		s0 += static_cast<uint32_t>(std::popcount(wa ^ w0));
		s1 += static_cast<uint32_t>(std::popcount(wa ^ w1));
		s2 += static_cast<uint32_t>(std::popcount(wb ^ w0));
		s3 += static_cast<uint32_t>(std::popcount(wb ^ w1));
		if ((k & 31) == 24 && std::min({s0, s1, s2, s3}) > bound) break;
	}
	if (k < n && k + 8 > n) {
		const size_t m = n - k;
		const uint64_t wa = loadPartial(a + k, m), wb = loadPartial(b + k, m), w0 = loadPartial(o0 + k, m), w1 = loadPartial(o1 + k, m);
		s0 += static_cast<uint32_t>(std::popcount(wa ^ w0));
		s1 += static_cast<uint32_t>(std::popcount(wa ^ w1));
		s2 += static_cast<uint32_t>(std::popcount(wb ^ w0));
		s3 += static_cast<uint32_t>(std::popcount(wb ^ w1));
	}
	const uint32_t s[4] = {s0, s1, s2, s3};
	for (int i = 0; i < 4; i++) out[i] = s[i] > bound ? FAR_AWAY : static_cast<int>(s[i]);
}

#if VK_WIDE_POPCOUNT

// GCC 12 reports the undefined upper halves its own extract intrinsics
// start from as maybe uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VK_WIDE_TARGET inline uint64_t laneSum(__m512i v) {
	const __m256i h = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
	const __m128i q = _mm_add_epi64(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
	return static_cast<uint64_t>(_mm_cvtsi128_si64(q)) + static_cast<uint64_t>(_mm_extract_epi64(q, 1));
}

// The same with 512-bit registers and the vector popcount: 64 bytes of each
// haplotype a step, the last step's bytes past n masked off.
VK_WIDE_TARGET void boundedDistance2x2Wide(const uint8_t* a, const uint8_t* b, const uint8_t* o0, const uint8_t* o1, size_t n, uint32_t bound,
                                        int (&out)[4]) {
	__m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
	uint64_t t[4] = {};
	for (size_t k = 0; k < n; k += 64) {
		__m512i va, vb, v0, v1;
		if (k + 64 <= n) {
			va = _mm512_loadu_si512(a + k);
			vb = _mm512_loadu_si512(b + k);
			v0 = _mm512_loadu_si512(o0 + k);
			v1 = _mm512_loadu_si512(o1 + k);
		} else {
			const __mmask64 m = (uint64_t{1} << (n - k)) - 1;
			va = _mm512_maskz_loadu_epi8(m, a + k);
			vb = _mm512_maskz_loadu_epi8(m, b + k);
			v0 = _mm512_maskz_loadu_epi8(m, o0 + k);
			v1 = _mm512_maskz_loadu_epi8(m, o1 + k);
		}
		s0 = _mm512_add_epi64(s0, _mm512_popcnt_epi64(_mm512_xor_si512(va, v0)));
		s1 = _mm512_add_epi64(s1, _mm512_popcnt_epi64(_mm512_xor_si512(va, v1)));
		s2 = _mm512_add_epi64(s2, _mm512_popcnt_epi64(_mm512_xor_si512(vb, v0)));
		s3 = _mm512_add_epi64(s3, _mm512_popcnt_epi64(_mm512_xor_si512(vb, v1)));
		t[0] = laneSum(s0);
		t[1] = laneSum(s1);
		t[2] = laneSum(s2);
		t[3] = laneSum(s3);
		if (std::min({t[0], t[1], t[2], t[3]}) > bound) break;
	}
	for (int i = 0; i < 4; i++) out[i] = t[i] > bound ? FAR_AWAY : static_cast<int>(t[i]);
}

#pragma GCC diagnostic pop
#endif

}  // namespace

bool chaplotype::wide_kernels = cpuHasWidePopcount();

void chaplotype::hamming2x2(const chaplotype& a, const chaplotype& b, const chaplotype& o0, const chaplotype& o1, int from, int to, int maxd,
                            int (&out)[4]) {
	const size_t na = a.bytes.size();
	if (b.bytes.size() != na || o0.bytes.size() != na || o1.bytes.size() != na) {
		out[0] = a.hamming(o0, from, to, maxd);
		out[1] = a.hamming(o1, from, to, maxd);
		out[2] = b.hamming(o0, from, to, maxd);
		out[3] = b.hamming(o1, from, to, maxd);
		return;
	}
	size_t first, end;
	if (!byteRange(from, to, na, na, first, end)) {
		out[0] = out[1] = out[2] = out[3] = 0;
		return;
	}
	const uint32_t bound = static_cast<uint32_t>(maxd);
#if VK_WIDE_POPCOUNT
	if (wide_kernels) {
		boundedDistance2x2Wide(a.bytes.data() + first, b.bytes.data() + first, o0.bytes.data() + first, o1.bytes.data() + first, end - first,
		                       bound, out);
		return;
	}
#endif
	boundedDistance2x2(a.bytes.data() + first, b.bytes.data() + first, o0.bytes.data() + first, o1.bytes.data() + first, end - first, bound,
	                   out);
}

uint64_t chaplotype::tailWord(size_t first) const {
	return first < bytes.size() ? loadPartial(bytes.data() + first, bytes.size() - first) : 0;
}

chaplotype::chaplotype() : length(0) {}

chaplotype::chaplotype(unsigned int n) : bytes((static_cast<size_t>(n) + 7) / 8, 0), length(n) {}

chaplotype::chaplotype(const std::vector<bool>& v)
	: bytes((v.size() + 7) / 8, 0), length(static_cast<uint32_t>(v.size())) {
	for (size_t i = 0; i < v.size(); ++i)
		if (v[i]) bytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

void chaplotype::clear() {
	std::vector<uint8_t>().swap(bytes);
	length = 0;
}

void chaplotype::push_back(const std::vector<bool>& v) {
	const size_t old = length;
	length = static_cast<uint32_t>(old + v.size());
	bytes.resize((static_cast<size_t>(length) + 7) / 8, 0);
	for (size_t k = 0; k < v.size(); ++k) set(static_cast<int>(old + k), v[k]);
	// Bits above the length must stay 0 (the comparisons read whole bytes),
	// even when the bytes came from a record wider than its sites.
	if (length & 7) bytes.back() &= static_cast<uint8_t>((1u << (length & 7)) - 1);
}

std::string chaplotype::toString() const {
	std::string s(length, '0');
	for (uint32_t i = 0; i < length; ++i)
		if ((*this)[static_cast<int>(i)]) s[i] = '1';
	return s;
}

int chaplotype::hamming(const chaplotype& other, int from, int to, int maxd) const {
	size_t first, end;
	if (!byteRange(from, to, bytes.size(), other.bytes.size(), first, end)) return 0;
	return boundedDistance(bytes.data() + first, other.bytes.data() + first, end - first, static_cast<uint32_t>(maxd));
}

int chaplotype::hamming(const chaplotype& other, int from, int to) const {
	size_t first, end;
	if (!byteRange(from, to, bytes.size(), other.bytes.size(), first, end)) return 0;
	return boundedDistance(bytes.data() + first, other.bytes.data() + first, end - first, UINT32_MAX);
}

int chaplotype::hamming(const chaplotype& other) const {
	const size_t n = std::min(bytes.size(), other.bytes.size());
	return boundedDistance(bytes.data(), other.bytes.data(), n, UINT32_MAX);
}

namespace {

// One block of cnt (1..8) bytes whose identical bytes are the bits of same:
// extends the run open at the block's start, records every run that ends
// inside it, and leaves open the run that reaches its end. Branch-free,
// as identical and different bytes alternate unpredictably.
inline void extendRuns(unsigned same, unsigned cnt, size_t& best, size_t& cur) {
	const unsigned full = (1u << cnt) - 1;
	const byteRuns& r = byte_runs[same];
	// Read from bit 7 down, the tail of a short block starts at bit cnt - 1.
	const size_t tail = byte_runs[(same << (8 - cnt)) & 0xFF].suffix;
	best = std::max(best, cur + r.prefix);
	best = std::max<size_t>(best, r.longest);
	// When every byte is identical the tail is the whole block and the open
	// run goes on; otherwise the tail starts a new one.
	cur = tail + (cur & (size_t{0} - static_cast<size_t>(same == full)));
}

}  // namespace

int chaplotype::perfectmatch(const chaplotype& other, int from, int to, int minlen) const {
	size_t first, end;
	if (!byteRange(from, to, bytes.size(), other.bytes.size(), first, end)) return 0;
	const uint8_t* a = bytes.data() + first;
	const uint8_t* b = other.bytes.data() + first;
	const size_t n = end - first;
	// Runs in bytes: the longest so far, and the one still open.
	size_t best = 0, cur = 0;
	size_t k = 0;
	for (; k + 8 <= n; k += 8) {
		extendRuns(zeroByteMask(load64(a + k) ^ load64(b + k)), 8, best, cur);
		// Nothing left can reach minlen: the full scan would return 0 too.
		if (minlen > 0 && std::max(best, cur + (n - k - 8)) * 8 < static_cast<size_t>(minlen)) return 0;
	}
	if (k < n) {
		const unsigned cnt = static_cast<unsigned>(n - k);
		extendRuns(zeroByteMask(loadPartial(a + k, cnt) ^ loadPartial(b + k, cnt)) & ((1u << cnt) - 1), cnt, best, cur);
	}
	best = std::max(best, cur);
	const int len = static_cast<int>(best * 8);
	return len >= minlen ? len : 0;
}

void chaplotype::switcherror(const chaplotype& p, const chaplotype& q, int from, int to, int& nswitch, int& nerror) const {
	nswitch = 0;
	nerror = 0;
	enum { UNSET, FOLLOWS_P, FOLLOWS_Q } state = UNSET;
	for (int i = from; i <= to; ++i) {
		const bool h = (*this)[i];
		if (h != p[i] && h != q[i]) {
			++nerror;
		} else if (state == UNSET) {
			state = (h == q[i]) ? FOLLOWS_Q : FOLLOWS_P;
		} else if (state == FOLLOWS_P && h != p[i]) {
			++nswitch;
			state = FOLLOWS_Q;
		} else if (state == FOLLOWS_Q && h != q[i]) {
			++nswitch;
			state = FOLLOWS_P;
		}
	}
}

void switcherror(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to, int& nswitch, int& nerror) {
	nswitch = 0;
	nerror = 0;
	enum { UNSET, A_FOLLOWS_C, A_FOLLOWS_D } state = UNSET;
	for (int i = from; i <= to; ++i) {
		if (a[i] + b[i] != c[i] + d[i]) {
			++nerror;
		} else if (state == UNSET) {
			state = (c[i] == b[i]) ? A_FOLLOWS_D : A_FOLLOWS_C;
		} else if (state == A_FOLLOWS_C && c[i] != a[i]) {
			++nswitch;
			state = A_FOLLOWS_D;
		} else if (state == A_FOLLOWS_D && d[i] != a[i]) {
			++nswitch;
			state = A_FOLLOWS_C;
		}
	}
}

void chaplotype::write(ofile& f) const {
	const uint32_t count = static_cast<uint32_t>(bytes.size());
	f.write(reinterpret_cast<const char*>(&length), sizeof length);
	f.write(reinterpret_cast<const char*>(&count), sizeof count);
	if (count) f.write(reinterpret_cast<const char*>(bytes.data()), count);
}

bool chaplotype::read(ifile& f) {
	uint32_t len = 0, count = 0;
	f.read(reinterpret_cast<char*>(&len), sizeof len);
	if (f.fail() || f.bad()) return false;
	length = len;
	f.read(reinterpret_cast<char*>(&count), sizeof count);
	if (f.fail() || f.bad()) return false;
	bytes.clear();
	// Fewer bytes than the sites need would make every later access read
	// past the end.
	if (count < (static_cast<uint64_t>(len) + 7) / 8) return false;
	// Grown as the data arrives, so a corrupt count in a truncated file
	// cannot make us allocate gigabytes first.
	constexpr size_t CHUNK = 1 << 16;
	size_t done = 0;
	while (done < count) {
		const size_t chunk = std::min<size_t>(CHUNK, count - done);
		bytes.resize(done + chunk, 0);
		f.read(reinterpret_cast<char*>(bytes.data() + done), static_cast<std::streamsize>(chunk));
		if (f.fail() || f.bad()) {
			bytes.resize(done + static_cast<size_t>(f.gcount()));
			return false;
		}
		done += chunk;
	}
	return true;
}
