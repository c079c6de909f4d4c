/*
 * Owns the catalogue's sites and finds them by position and alleles. It also assigns genetic-map
 * positions, taken exactly from map entries or interpolated between them, and writes haplotypes as
 * allele strings. put fills both containers; indexing must run before getIndexes or the idx-based
 * toString give file-order numbers.
 */
#include "containers/snp_set.h"

#include <algorithm>
#include <cmath>

#include "objects/chaplotype.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

snp_set::snp_set() = default;

snp_set::~snp_set() = default;

snp* snp_set::put(std::unique_ptr<snp> s) {
	snp* site = s.get();
	vec_snp.push_back(std::move(s));
	// A multimap emplace places the site after any earlier ones at the same position.
	map_snp.emplace(site->bp, site);
	return site;
}

void snp_set::indexing() {
	for (size_t i = 0; i < vec_snp.size(); ++i) vec_snp[i]->idx = static_cast<int32_t>(i);
}

std::vector<int> snp_set::getIndexes() const {
	std::vector<int> out;
	out.reserve(vec_snp.size());
	for (const auto& s : vec_snp) out.push_back(s->idx);
	return out;
}

snp* snp_set::getByRef(int bp, const std::string& A, const std::string& B) const {
	auto [it, end] = map_snp.equal_range(bp);
	for (; it != end; ++it)
		if (it->second->a0 == A && it->second->a1 == B) return it->second;
	return nullptr;
}

// Counts the sites at bp whose strand is 0 or 1 and keeps the first of them. The result is
// returned only when exactly one matches.
snp* snp_set::getByRef(int bp, const std::string& A, const std::string& B, int& strand, bool flippable) const {
	auto [it, end] = map_snp.equal_range(bp);
	if (it == end) {
		strand = -3;
		return nullptr;
	}
	snp* found = nullptr;
	int orientation = -2;
	int matches = 0;
	for (; it != end; ++it) {
		const int s = it->second->strand(A, B, flippable);
		if (s == 0 || s == 1) {
			if (++matches == 1) {
				found = it->second;
				orientation = s;
			}
		}
	}
	if (matches == 0) {
		strand = -2;
		return nullptr;
	}
	if (matches > 1) {
		strand = -1;
		return nullptr;
	}
	strand = orientation;
	return found;
}

int snp_set::setCentiMorgan(const std::vector<int>& bp, const std::vector<double>& cm) {
	int count = 0;
	const size_t n = std::min(bp.size(), cm.size());
	for (size_t i = 0; i < n; ++i) {
		// Every site at the position takes the value and is counted. A position repeated in the
		// map is assigned again, so the last value stays.
		auto [it, end] = map_snp.equal_range(bp[i]);
		for (; it != end; ++it) {
			it->second->cm = cm[i];
			++count;
		}
	}
	return count;
}

int snp_set::interpolateCentiMorgan(const std::vector<int>& bp, const std::vector<double>& cm, const std::string& map) {
	const std::string of = map.empty() ? std::string() : ": " + map;
	if (bp.size() != cm.size())
		throw myException("Genetic map with " + sutils::int2str(static_cast<int>(bp.size())) + " positions but " + sutils::int2str(static_cast<int>(cm.size())) + " centiMorgan values" + of);
	if (vec_snp.empty())
		throw myException("No site to give centiMorgan positions to" + of);
	// With a single distinct position the overall slope is 0/0 and every
	// extrapolated site would become NaN.
	if (bp.size() < 2 || bp.front() == bp.back()) {
		const std::string held = bp.empty()       ? "no position line (the first line of a map is its header)"
		                         : bp.size() == 1 ? "one position line"
		                                          : "only the position " + sutils::int2str(bp.front());
		throw myException("The genetic map needs at least two distinct positions to interpolate centiMorgan positions" +
		                  (map.empty() ? std::string() : ": " + map + " holds " + held));
	}
	for (size_t i = 1; i < bp.size(); ++i)
		if (bp[i] < bp[i - 1])
			throw myException("Genetic map positions are not in increasing order: " + sutils::int2str(bp[i - 1]) + " > " + sutils::int2str(bp[i]) + of);

	// The overall slope comes from the map's two ends. For example, bp 100..300 with cm 1..5 gives
	// 0.02 cM per bp, so a site at 50 gets 1 - 50*0.02 = 0.
	const int64_t F = bp.front(), E = bp.back();
	const double g = (cm.back() - cm.front()) / static_cast<double>(E - F);
	int count = 0;
	for (auto& s : vec_snp) {
		// A non-negative cm counts as already set, by setCentiMorgan or an earlier call.
		if (s->cm >= 0.0) continue;
		const int64_t p = s->bp;
		if (p < F) {
			s->cm = cm.front() - static_cast<double>(F - p) * g;
		} else if (p > E) {
			s->cm = cm.back() + static_cast<double>(p - E) * g;
		} else {
			// First entry >= p; entries at p itself give their value directly
			// (the last of them, as setCentiMorgan would).
			auto hiIt = std::upper_bound(bp.begin(), bp.end(), s->bp);
			auto loIt = std::lower_bound(bp.begin(), bp.end(), s->bp);
			if (loIt != hiIt) {
				// upper_bound minus one is the last map entry at p.
				s->cm = cm[static_cast<size_t>(hiIt - bp.begin()) - 1];
			} else {
				const size_t hi = static_cast<size_t>(hiIt - bp.begin());
				const size_t lo = hi - 1;
				// Linear between the neighbouring entries: bp 100 and 200 with cm 1 and 3 give 2
				// at 150.
				s->cm = cm[lo] + static_cast<double>(p - bp[lo]) * (cm[hi] - cm[lo]) / static_cast<double>(static_cast<int64_t>(bp[hi]) - bp[lo]);
			}
		}
		++count;
	}
	// Only the first site in file order is tested. If it is at -0.5, every site is raised by 0.5.
	const double first = vec_snp.front()->cm;
	if (first < 0.0)
		for (auto& s : vec_snp) s->cm -= first;
	return count;
}

// Each flag is written with the allele of the site that indexes names at the same position; output
// stops at the shorter list.
std::string snp_set::toString(const std::vector<bool>& flags, const std::vector<int>& indexes, const std::string& sep) const {
	std::string out;
	for (size_t k = 0; k < flags.size() && k < indexes.size(); ++k) {
		if (k) out += sep;
		out += vec_snp[static_cast<size_t>(indexes[k])]->get(flags[k]);
	}
	return out;
}

// Bit k of h is read as the site at start+k; output stops at the end of h or of the catalogue.
std::string snp_set::toString(const chaplotype& h, int start, const std::string& sep) const {
	std::string out;
	for (uint32_t k = 0; k < h.size() && start + static_cast<int64_t>(k) < size(); ++k) {
		if (k) out += sep;
		out += vec_snp[static_cast<size_t>(start) + k]->get(h[static_cast<int>(k)]);
	}
	return out;
}

std::string snp_set::toString(const chaplotype& h, const std::string& sep) const {
	std::string out;
	for (int i = 0; i < size() && static_cast<uint32_t>(i) < h.size(); ++i) {
		if (i) out += sep;
		out += vec_snp[static_cast<size_t>(i)]->get(h[i]);
	}
	return out;
}
