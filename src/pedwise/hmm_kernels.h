#pragma once
// The recursions both pedigree models share. Their states are bit fields
// (parent-child: 2 bits, trio: 3 bits) and a transition factors into one
// keep-or-change factor per bit, so T(q -> s) depends only on q XOR s and
// is the product of the per-bit factors of the bits that differ. The
// models keep what is their own (emissions through the `explain` masks,
// which bit is which, the M-step, the first forward column's scaling) and
// call these for the rest, so that both decode and estimate alike.
//
// Bit b of a state is the one with value 1 << b. Every flat table here is
// site-major: [site][1 << NB].

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/lfile.h"
#include "utils/sutils.h"

namespace xorhmm {

// [bit][0 keep, 1 change]: one interval's transition factors.
template <int NB>
using bit_factors = std::array<std::array<double, 2>, NB>;

// explain[i] = masks[key], key bit k the allele (0/1) of rows[k] at site
// i: the alleles of a site index a table of every state's explains-bits.
template <size_t NK>
void fillExplain(const std::array<const unsigned char*, NK>& rows, const std::array<uint8_t, size_t{1} << NK>& masks, int nsnp,
                 std::vector<uint8_t>& explain) {
	explain.resize(static_cast<size_t>(nsnp));
	for (int i = 0; i < nsnp; ++i) {
		int key = 0;
		for (size_t k = 0; k < NK; ++k) key |= (rows[k][i] & 1) << k;
		explain[i] = masks[key];
	}
}

// Keep/change factors of a parent's transmitted row over an interval with
// recombination probability r, seen through a phase that switches with
// probability s: a change is a recombination or a switch, not both.
inline std::array<double, 2> meiosisFactors(double r, double s) {
	return {(1.0 - r) * (1.0 - s) + r * s, r * (1.0 - s) + (1.0 - r) * s};
}

// Keep/change factors of a row that only switches, with probability s.
inline std::array<double, 2> switchFactors(double s) { return {1.0 - s, s}; }

// out[s] = sum over q of T(q XOR s) in[q], as one two-point pass per bit
// (lowest bit first) instead of the full product.
template <int NB>
inline void mix(const double* in, double* out, const bit_factors<NB>& F) {
	constexpr int NS = 1 << NB;
	double buf[2][NS];
	const double* src = in;
	for (int b = 0; b < NB; ++b) {
		double* dst = b == NB - 1 ? out : buf[b & 1];
		for (int s = 0; s < NS; ++s) dst[s] = F[b][0] * src[s] + F[b][1] * src[s ^ (1 << b)];
		src = dst;
	}
}

// T(d) for a XOR difference d: the factors multiplied from the highest bit
// down (the order both models have always used).
template <int NB>
inline double transition(const bit_factors<NB>& F, int d) {
	double t = F[NB - 1][(d >> (NB - 1)) & 1];
	for (int b = NB - 2; b >= 0; --b) t *= F[b][(d >> b) & 1];
	return t;
}

// Scaled forward pass; E[explained] is the emission. With normaliseFirst
// the first column is scaled like the others, otherwise it keeps scale 1.
// factorsOf(i) gives the factors of interval i (sites i, i+1).
template <int NB, class FactorsOf>
void forward(int nsnp, const uint8_t* explain, const double E[2], bool normaliseFirst, FactorsOf factorsOf, double* alpha,
             double* scale) {
	constexpr int NS = 1 << NB;
	if (nsnp == 0) return;
	if (normaliseFirst) {
		double sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			alpha[s] = E[(explain[0] >> s) & 1] / static_cast<double>(NS);
			sum += alpha[s];
		}
		scale[0] = 1.0 / sum;
		for (int s = 0; s < NS; ++s) alpha[s] *= scale[0];
	} else {
		for (int s = 0; s < NS; ++s) alpha[s] = E[(explain[0] >> s) & 1] / static_cast<double>(NS);
		scale[0] = 1.0;
	}
	double mixed[NS];
	for (int i = 1; i < nsnp; ++i) {
		const bit_factors<NB> F = factorsOf(i - 1);
		mix<NB>(alpha + (i - 1) * NS, mixed, F);
		double* cur = alpha + i * NS;
		double sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			cur[s] = E[(explain[i] >> s) & 1] * mixed[s];
			sum += cur[s];
		}
		scale[i] = 1.0 / sum;
		for (int s = 0; s < NS; ++s) cur[s] *= scale[i];
	}
}

// Backward pass with the forward pass's scales.
template <int NB, class FactorsOf>
void backward(int nsnp, const uint8_t* explain, const double E[2], FactorsOf factorsOf, const double* scale, double* beta) {
	constexpr int NS = 1 << NB;
	if (nsnp == 0) return;
	for (int s = 0; s < NS; ++s) beta[(nsnp - 1) * NS + s] = scale[nsnp - 1];
	double eb[NS], mixed[NS];
	for (int i = nsnp - 2; i >= 0; --i) {
		const bit_factors<NB> F = factorsOf(i);
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * beta[(i + 1) * NS + s];
		mix<NB>(eb, mixed, F);
		for (int s = 0; s < NS; ++s) beta[i * NS + s] = scale[i] * mixed[s];
	}
}

// gamma = alpha beta, normalised per site.
template <int NB>
void statePosteriors(int nsnp, const double* alpha, const double* beta, double* gamma) {
	constexpr int NS = 1 << NB;
	for (int i = 0; i < nsnp; ++i) {
		double* g = gamma + static_cast<size_t>(i) * NS;
		double sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			g[s] = alpha[i * NS + s] * beta[i * NS + s];
			sum += g[s];
		}
		for (int s = 0; s < NS; ++s) g[s] /= sum;
	}
}

// xi[b] += the posterior probability, summed over all intervals, that bit
// b changes. The pair posteriors alpha[q] T(q^s) E(s) beta[s] of an
// interval are summed by d = q XOR s first, so an interval takes NS x NS
// products and no pair table is kept.
template <int NB, class FactorsOf>
void changePosteriors(int nsnp, const uint8_t* explain, const double E[2], FactorsOf factorsOf, const double* alpha,
                      const double* beta, double xi[NB]) {
	constexpr int NS = 1 << NB;
	double eb[NS], X[NS];
	for (int i = 0; i + 1 < nsnp; ++i) {
		const bit_factors<NB> F = factorsOf(i);
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * beta[(i + 1) * NS + s];
		const double* a = alpha + static_cast<size_t>(i) * NS;
		for (int d = 0; d < NS; ++d) {
			X[d] = a[0] * eb[d];
			for (int q = 1; q < NS; ++q) X[d] += a[q] * eb[q ^ d];
		}
		double Z = 0.0, N[NB] = {};
		for (int d = 0; d < NS; ++d) {
			const double x = transition<NB>(F, d) * X[d];
			Z += x;
			for (int b = NB - 1; b >= 0; --b)
				if ((d >> b) & 1) N[b] += x;
		}
		for (int b = NB - 1; b >= 0; --b) xi[b] += N[b] / Z;
	}
}

// errorSite[i] = posterior of the states that do not explain site i;
// returns their sum over all sites.
template <int NB>
double errorPosteriors(int nsnp, const uint8_t* explain, const double* gamma, std::vector<double>& errorSite) {
	constexpr int NS = 1 << NB;
	errorSite.assign(static_cast<size_t>(nsnp), 0.0);
	double Se = 0.0;
	for (int i = 0; i < nsnp; ++i)
		for (int s = 0; s < NS; ++s)
			if (!((explain[i] >> s) & 1)) {
				errorSite[i] += gamma[i * NS + s];
				Se += gamma[i * NS + s];
			}
	return Se;
}

// Viterbi decoding in log space from a uniform start; score holds the
// scores per site afterwards. Ties keep the lowest state, both in the
// recursion and at the last site.
template <int NB, class FactorsOf>
void viterbi(int nsnp, const uint8_t* explain, double error, FactorsOf factorsOf, double* score, std::vector<uint8_t>& backtrack,
             std::vector<uint8_t>& path) {
	constexpr int NS = 1 << NB;
	const size_t n = static_cast<size_t>(nsnp);
	path.assign(n, 0);
	backtrack.assign(n * NS, 0);
	if (nsnp == 0) return;
	const double logE[2] = {std::log(error), std::log(1.0 - error)};  // [explained]
	for (int s = 0; s < NS; ++s) score[s] = logE[(explain[0] >> s) & 1] - std::log(static_cast<double>(NS));
	double logT[NS];
	for (int i = 1; i < nsnp; ++i) {
		const bit_factors<NB> F = factorsOf(i - 1);
		double logF[NB][2];
		for (int b = NB - 1; b >= 0; --b) {
			logF[b][0] = std::log(F[b][0]);
			logF[b][1] = std::log(F[b][1]);
		}
		for (int d = 0; d < NS; ++d) {
			logT[d] = logF[NB - 1][(d >> (NB - 1)) & 1];
			for (int b = NB - 2; b >= 0; --b) logT[d] += logF[b][(d >> b) & 1];
		}
		const double* prev = score + (i - 1) * NS;
		double* cur = score + i * NS;
		for (int s = 0; s < NS; ++s) {
			int best = 0;
			double bestv = logT[s] + prev[0];
			for (int q = 1; q < NS; ++q) {
				const double v = logT[q ^ s] + prev[q];
				if (v > bestv) {
					bestv = v;
					best = q;
				}
			}
			backtrack[i * NS + s] = static_cast<uint8_t>(best);
			cur[s] = logE[(explain[i] >> s) & 1] + bestv;
		}
	}
	const double* last = score + (nsnp - 1) * NS;
	int best = 0;
	for (int s = 1; s < NS; ++s)
		if (last[s] > last[best]) best = s;
	path[n - 1] = static_cast<uint8_t>(best);
	for (int i = nsnp - 2; i >= 0; --i) path[i] = backtrack[(i + 1) * NS + path[i + 1]];
}

// Walks a parent's heterozygous sites: each stretch from one to the next
// gets the recombination posterior posterior(prev, pos, r) with r the
// recombination probability of the parent's meiosis (distance in cM times
// factor; a map running backwards counts as none) over out[prev, pos). The
// stretches before the first and from the last heterozygous site stay as
// they are. model names the model in the error of a posterior outside
// [0, 1].
template <class Posterior>
void stretchPosteriors(unsigned char* const* parent, int nsnp, const std::vector<double>& cm, double factor, const char* model,
                       Posterior posterior, std::vector<double>& out) {
	auto het = [parent](int l) { return parent[0][l] != parent[1][l]; };
	int prev = 0;
	while (prev < nsnp && !het(prev)) ++prev;
	if (prev >= nsnp) return;
	for (;;) {
		int pos = prev + 1;
		while (pos < nsnp && !het(pos)) ++pos;
		if (pos >= nsnp) break;
		const double d = cm[pos] - cm[prev];
		const double r = 1.0 - std::exp(-factor * (d > 0.0 ? d : 0.0) / 100.0);
		const double recp = posterior(prev, pos, r);
		if (!(recp >= 0.0 && recp <= 1.0))
			throw myException(std::string(model) + ": recombination posterior " + sutils::double2str(recp, 6) +
			          " out of range between sites " + sutils::int2str(prev) + " and " + sutils::int2str(pos));
		for (int l = prev; l < pos; ++l) out[l] = recp;
		prev = pos;
	}
}

}  // namespace xorhmm
