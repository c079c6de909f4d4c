#pragma once
// The inner loops of the window copying model, over the conditioning
// haplotypes of one node. Rows are padded to whole blocks of
// haplotype_segment_workspace::lanes values whose padding holds 0, so the
// loops have no remainder and no branch and the compiler vectorises them.
//
// Sums over the conditioning haplotypes are kept in one partial sum per
// lane and added up in a fixed tree at the end: the result does not depend
// on the machine, the padding or the thread, only on the values.

#include <cstdint>
#include <cstring>

#include "models/haplotype_segment_workspace.h"

namespace segment_kernels {

inline constexpr int L = haplotype_segment_workspace::lanes;

inline double laneTotal(const double (&acc)[L]) {
	return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Sum of a row.
inline double total(const double* __restrict v, int Kp) {
	double acc[L] = {};
	for (int g = 0; g < Kp; g += L)
		for (int l = 0; l < L; l++) acc[l] += v[g + l];
	return laneTotal(acc);
}

// v = (vp x nrho + sw) x e, where sw is the node's switch term (its sum
// times rho_k); returns the sum of v.
inline double step(double* __restrict v, const double* __restrict vp, const double* __restrict e, double nrho, double sw,
                   int Kp) {
	double acc[L] = {};
	for (int g = 0; g < Kp; g += L)
		for (int l = 0; l < L; l++) {
			const double x = (vp[g + l] * nrho + sw) * e[g + l];
			v[g + l] = x;
			acc[l] += x;
		}
	return laneTotal(acc);
}

// v = in x e; returns the sum of v.
inline double emit(double* __restrict v, const double* __restrict in, const double* __restrict e, int Kp) {
	double acc[L] = {};
	for (int g = 0; g < Kp; g += L)
		for (int l = 0; l < L; l++) {
			const double x = in[g + l] * e[g + l];
			v[g + l] = x;
			acc[l] += x;
		}
	return laneTotal(acc);
}

// out = vp x nrho + sw (first source node of a boundary sum).
inline void switchSet(double* __restrict out, const double* __restrict vp, double nrho, double sw, int Kp) {
	for (int g = 0; g < Kp; g++) out[g] = vp[g] * nrho + sw;
}

// out += vp x nrho + sw (further source nodes, in increasing node order).
inline void switchAdd(double* __restrict out, const double* __restrict vp, double nrho, double sw, int Kp) {
	for (int g = 0; g < Kp; g++) out[g] += vp[g] * nrho + sw;
}

// Sum of a x b.
inline double dot(const double* __restrict a, const double* __restrict b, int Kp) {
	double acc[L] = {};
	for (int g = 0; g < Kp; g += L)
		for (int l = 0; l < L; l++) acc[l] += a[g + l] * b[g + l];
	return laneTotal(acc);
}

// v = v / T (a division, not a product with 1 / T, so values are exact
// whenever T is a power of two).
inline void divide(double* __restrict v, double T, int Kp) {
	for (int g = 0; g < Kp; g++) v[g] /= T;
}

// Emissions of one site for a node carrying allele 0 (e0) or 1 (e1), from
// the site's packed conditioning alleles (haplotype g in bit g % 8 of byte
// 8 x (g / 8) of `bits`), four haplotypes at a time from a table of their
// 16 allele patterns; the padding lanes stay 0.
class emission_rows {
public:
	emission_rows(double match, double mismatch) {
		for (int v = 0; v < 16; v++)
			for (int l = 0; l < 4; l++) {
				const bool one = v >> l & 1;
				row0[v][l] = one ? mismatch : match;
				row1[v][l] = one ? match : mismatch;
			}
	}
	void fill(double* __restrict e0, double* __restrict e1, const uint8_t* __restrict bits, int K, int Kp) const {
		for (int g = 0; g < Kp; g += 8) {
			const unsigned byte = bits[g];
			std::memcpy(e0 + g, row0[byte & 15u], sizeof row0[0]);
			std::memcpy(e0 + g + 4, row0[byte >> 4], sizeof row0[0]);
			std::memcpy(e1 + g, row1[byte & 15u], sizeof row1[0]);
			std::memcpy(e1 + g + 4, row1[byte >> 4], sizeof row1[0]);
		}
		for (int g = K; g < Kp; g++) e0[g] = e1[g] = 0.0;
	}

private:
	double row0[16][4];
	double row1[16][4];
};

}  // namespace segment_kernels
