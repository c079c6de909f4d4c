#pragma once
// Word-parallel pieces of the data checker: per-site counters fed 64 sites
// at a time, and the duo and trio Mendel checks of autils evaluated on 64
// sites at once. Each bit position of a word is one site; the results are
// those of the per-site checks, bit for bit (the tests compare them with
// autils::checkDuo and autils::checkTrio on every combination).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace checker_kernels {

// One counter per site, kept bit-sliced: for every word of 64 sites, level
// b holds bit b of the 64 counts. Adding a word of flags is a carry-save
// ripple that touches on average two levels, instead of 64 increments.
class site_counter {
public:
	// Counts up to `max_count` per site over `sites` sites.
	site_counter(size_t sites, uint64_t max_count) : sites_(sites), words_((sites + 63) / 64), levels_(static_cast<size_t>(std::bit_width(max_count)) + 1) {
		counts_.assign(words_ * levels_, 0);    // [word][level]
	}
	// Adds 1 to the count of every site whose bit is set in x (word w).
	void add(size_t w, uint64_t x) {
		uint64_t* c = &counts_[w * levels_];
		for (size_t b = 0; x != 0 && b < levels_; ++b) {
			const uint64_t carry = c[b] & x;
			c[b] ^= x;
			x = carry;
		}
	}
	// Plain counts, one per site.
	std::vector<int64_t> values() const {
		std::vector<int64_t> out(sites_, 0);
		for (size_t w = 0; w < words_; ++w)
			for (size_t b = 0; b < levels_; ++b)
				for (uint64_t x = counts_[w * levels_ + b]; x != 0; x &= x - 1) {
					const size_t site = 64 * w + static_cast<size_t>(std::countr_zero(x));
					if (site < sites_) out[site] += int64_t{1} << b;
				}
		return out;
	}

private:
	size_t sites_;
	size_t words_;
	size_t levels_;
	std::vector<uint64_t> counts_;
};

// The genotype classes of one sample on 64 sites (allele bits g0, g1;
// (1, 0) is a heterozygote like (0, 1)).
struct classes {
	uint64_t hom0, het, hom1;
};
inline classes classify(uint64_t g0, uint64_t g1) { return {~g0 & ~g1, g0 ^ g1, g0 & g1}; }

// autils::checkDuo on 64 sites: `error` where it is -1, `one` where it is 1.
struct duo_result {
	uint64_t error, one;
};
inline duo_result duo(const classes& p, const classes& c) {
	return {(p.hom0 & c.hom1) | (p.hom1 & c.hom0), p.het & ~c.het};
}

// autils::checkTrio on 64 sites: `error` where it is -1, `one` and `two`
// where it is 1 and 2. A homozygous child reveals the transmitted allele
// of each heterozygous parent; a heterozygous one only when exactly one
// parent is heterozygous.
struct trio_result {
	uint64_t error, one, two;
};
inline trio_result trio(const classes& f, const classes& m, const classes& c) {
	const uint64_t error = (c.hom0 & (f.hom1 | m.hom1)) | (c.hom1 & (f.hom0 | m.hom0)) | (c.het & ((f.hom0 & m.hom0) | (f.hom1 & m.hom1)));
	return {error, ~error & (f.het ^ m.het), ~error & ~c.het & f.het & m.het};
}

}  // namespace checker_kernels
