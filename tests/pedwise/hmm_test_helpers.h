#pragma once
// Shared pieces of the parent-child and trio model tests: rows given as
// 0/1 strings, positions and linear maps, paths as strings, and a
// brute-force oracle that enumerates every state path of a short run.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pedwise/hmm_duo.h"

namespace hmmtest {

// Rows of one member, kept alive beside the model that borrows them.
struct pair_rows {
	std::vector<uint8_t> r0, r1;
	unsigned char* rows[2];
	pair_rows(const std::string& a, const std::string& b) {
		for (char c : a) r0.push_back(static_cast<uint8_t>(c - '0'));
		for (char c : b) r1.push_back(static_cast<uint8_t>(c - '0'));
		rows[0] = r0.data();
		rows[1] = r1.data();
	}
};

// 1000, 2000, ...
inline std::vector<int> positionsOf(int n) {
	std::vector<int> p;
	for (int i = 0; i < n; ++i) p.push_back(1000 * (i + 1));
	return p;
}

// Points at 1000, 2000, ... bp and 0, cmPerSite, 2 cmPerSite, ... cM.
inline geneticMap linearMap(int n, double cmPerSite) {
	geneticMap m;
	m.nsnp = n;
	m.bp.clear();
	m.cm.clear();
	for (int i = 0; i < n; ++i) {
		m.bp.push_back(1000.0 * (i + 1));
		m.cm.push_back(cmPerSite * i);
	}
	return m;
}

inline std::string pathString(const std::vector<uint8_t>& p) {
	std::string s;
	for (uint8_t x : p) s += static_cast<char>('0' + x);
	return s;
}

// Every path of a short run of a model whose states are NB bits and whose
// transitions depend on the bits that change: joint probabilities, from
// which the oracle takes the likelihood, the state posteriors, the
// expected number of changes of each bit and the single best path. The
// model supplies emission(state, site); step(i, d) is the transition
// factor of interval i (sites i, i+1) for the XOR difference d.
template <int NB>
struct path_oracle {
	static constexpr int NS = 1 << NB;
	double total = 0.0, best = -1.0;
	std::array<double, NB> changes{};  // [bit] expected changes over the run
	std::vector<double> gamma;         // [site][NS]
	std::vector<int> bestPath;

	template <class Model, class Step>
	path_oracle(const Model& M, Step step) {
		const int n = M.nsnp;
		gamma.assign(static_cast<size_t>(n) * NS, 0.0);
		std::vector<int> s(static_cast<size_t>(n), 0);
		int paths = 1;
		for (int i = 0; i < n; ++i) paths *= NS;
		for (int code = 0; code < paths; ++code) {
			for (int i = 0, c = code; i < n; ++i, c /= NS) s[i] = c % NS;
			double p = M.emission(s[0], 0) / NS;
			std::array<int, NB> count{};
			for (int i = 1; i < n; ++i) {
				const int d = s[i] ^ s[i - 1];
				p *= step(i - 1, d) * M.emission(s[i], i);
				for (int b = 0; b < NB; ++b) count[b] += (d >> b) & 1;
			}
			total += p;
			for (int b = 0; b < NB; ++b) changes[b] += p * count[b];
			for (int i = 0; i < n; ++i) gamma[i * NS + s[i]] += p;
			if (p > best) {
				best = p;
				bestPath = s;
			}
		}
		for (double& g : gamma) g /= total;
		for (double& c : changes) c /= total;
	}

	// Joint probability of one path.
	template <class Model, class Step>
	static double probability(const Model& M, Step step, const std::vector<uint8_t>& s) {
		double p = M.emission(s[0], 0) / NS;
		for (int i = 1; i < M.nsnp; ++i) p *= step(i - 1, s[i] ^ s[i - 1]) * M.emission(s[i], i);
		return p;
	}
};

// A parent's keep (changed = false) or change factor over an interval of
// recombination probability r, seen through a phase switching at rate s.
inline double meiosisStep(bool changed, double r, double s) {
	return changed ? r * (1 - s) + (1 - r) * s : (1 - r) * (1 - s) + r * s;
}

}  // namespace hmmtest
