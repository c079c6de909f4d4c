#include "utils/autils.h"

#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

#include <bit>
#include <climits>
#include <type_traits>
#include <utility>

namespace {

// Genotype code of an allele-bit pair: 0 AA, 1 AB (either order), 2 BB.
inline int code(int a0, int a1) { return a0 + a1; }

// [parent][child]
constexpr int duoTable[3][3] = {
	{ 0, 0, -1},
	{ 1, 0, 1},
	{-1, 0, 0},
};

// [father][mother][child]
constexpr int trioTable[3][3][3] = {
	{{ 0, -1, -1}, { 1, 1, -1}, {-1, 0, -1}},
	{{ 1, 1, -1}, { 2, 0, 2}, {-1, 1, 1}},
	{{-1, 0, -1}, {-1, 1, 1}, {-1, -1, 0}},
};

}

int autils::max(const std::vector<double>& v) {
	double best = -1e300;
	int index = 0;
	for (size_t i = 0; i < v.size(); ++i)
		if (v[i] > best) { best = v[i]; index = static_cast<int>(i); }
	return index;
}

int autils::max(const std::vector<int>& v) {
	int best = -1000000000;
	int index = 0;
	for (size_t i = 0; i < v.size(); ++i)
		if (v[i] > best) { best = v[i]; index = static_cast<int>(i); }
	return index;
}

void autils::findUniqueSet(const std::vector<bool>& flags, std::vector<int>& out) {
	out.clear();
#if defined(__GLIBCXX__)
	// A few set among a cohort's flags, once per window: read the words
	// the library packs them in (bit i % w of word i / w) rather than bit by
	// bit.
	using word_t = std::remove_cv_t<std::remove_pointer_t<decltype(flags.begin()._M_p)>>;
	constexpr size_t bits = sizeof(word_t) * CHAR_BIT;
	const word_t* words = flags.begin()._M_p;
	const size_t n = flags.size();
	for (size_t k = 0; k * bits < n; ++k) {
		word_t w = words[k];
		if (n - k * bits < bits) w &= (word_t{1} << (n - k * bits)) - 1;
		for (; w; w &= w - 1) out.push_back(static_cast<int>(k * bits + static_cast<size_t>(std::countr_zero(w))));
	}
#else
	for (size_t i = 0; i < flags.size(); ++i)
		if (flags[i]) out.push_back(static_cast<int>(i));
#endif
}

int autils::checkDuo(int p0, int p1, int c0, int c1) {
	return duoTable[code(p0, p1)][code(c0, c1)];
}

int autils::checkTrio(int f0, int f1, int m0, int m1, int c0, int c1) {
	return trioTable[code(f0, f1)][code(m0, m1)][code(c0, c1)];
}

void autils::decompose(int min, std::vector<std::vector<int>>& items, std::vector<std::vector<std::vector<int>>>& out) {
	// Below 2 a part can be as large as the run it was cut from.
	if (min < 2) throw myException("Window split with a minimum of " + sutils::int2str(min) + " segments; at least 2 are needed");
	const size_t n = items.size();
	const size_t lim = static_cast<size_t>(min);
	if (n < 2 * lim || n == 2) {
		out.push_back(items);
		return;
	}
	// Depth-first over index ranges with an explicit stack: the same groups
	// and the same order of draws (a part, then all of its left side, then
	// its right side) as cutting recursively, without copying every level
	// or a deep call stack on long graphs.
	out.clear();
	std::vector<std::pair<size_t, size_t>> pending{{0, n}};	// [first, last) item ranges
	while (!pending.empty()) {
		const auto [first, last] = pending.back();
		pending.pop_back();
		const size_t len = last - first;
		if (len < 2 * lim || len == 2) {
			out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(last));
			continue;
		}
		const size_t x = static_cast<size_t>(putils::getRandom() * static_cast<double>(len - 2 * lim));
		const size_t c = lim + x;
		pending.emplace_back(first + c - 1, last);	// right part: items c-1 .. len-1
		pending.emplace_back(first, first + c + 1);	// left part: items 0 .. c, taken first
	}
}
