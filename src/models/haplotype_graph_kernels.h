#pragma once
// The inner loops of the graph copying model over the pieces of a block.
// Rows are padded to whole groups of `lanes` values whose padding holds 0
// (weights, emissions and values alike), so the loops have no remainder
// and the compiler vectorises them.
//
// Sums over the pieces are kept in one partial sum per lane and added in a
// fixed tree at the end: the result depends only on the values, never on
// the thread or the padding.

#include "objects/sparse_matrix.h"

namespace graph_kernels {

inline constexpr int lanes = 4;

// Row stride of a block of k pieces.
inline int padded(int k) { return (k + lanes - 1) / lanes * lanes; }

inline double laneTotal(const double (&acc)[lanes]) { return (acc[0] + acc[1]) + (acc[2] + acc[3]); }

inline double total(const double* __restrict v, int Kp) {
	double acc[lanes] = {};
	for (int k = 0; k < Kp; k += lanes)
		for (int l = 0; l < lanes; l++) acc[l] += v[k + l];
	return laneTotal(acc);
}

inline double dot(const double* __restrict a, const double* __restrict b, int Kp) {
	double acc[lanes] = {};
	for (int k = 0; k < Kp; k += lanes)
		for (int l = 0; l < lanes; l++) acc[l] += a[k + l] * b[k + l];
	return laneTotal(acc);
}

// Inside a block, without leaving the node: v = (sr x w + vp x n) x e, sr
// being the source node's sum times the switch probability; returns the
// sum of v.
inline double stepInside(double* __restrict v, const double* __restrict vp, const double* __restrict w,
                         const double* __restrict e, double sr, double n, int Kp) {
	double acc[lanes] = {};
	for (int k = 0; k < Kp; k += lanes)
		for (int l = 0; l < lanes; l++) {
			const double x = (sr * w[k + l] + vp[k + l] * n) * e[k + l];
			v[k + l] = x;
			acc[l] += x;
		}
	return laneTotal(acc);
}

// out += sr x w + vp x n: one source node inside a block.
inline void carryInside(double* __restrict out, const double* __restrict vp, const double* __restrict w, double sr,
                        double n, int Kp) {
	for (int k = 0; k < Kp; k++) out[k] += sr * w[k] + vp[k] * n;
}

// One source node across a block boundary, forward: for every move (q, k),
// out[k] += sr x VN + vp[q] x VC x n.
inline void carryForward(double* __restrict out, const double* __restrict vp, const sparse_matrix& T, int rows,
                         double sr, double n) {
	const int* rs = T.row_start.data();
	const int* col = T.col_index.data();
	const double* VN = T.VN.data();
	const double* VC = T.VC.data();
	for (int q = 0; q < rows; q++)
		for (int e = rs[q]; e < rs[q + 1]; e++) out[col[e]] += sr * VN[e] + vp[q] * VC[e] * n;
}

// The same backward: for every move (q, k), out[q] += sr x VN + vp[k] x VC x n.
inline void carryBackward(double* __restrict out, const double* __restrict vp, const sparse_matrix& T, int rows,
                          double sr, double n) {
	const int* rs = T.row_start.data();
	const int* col = T.col_index.data();
	const double* VN = T.VN.data();
	const double* VC = T.VC.data();
	for (int q = 0; q < rows; q++) {
		double acc = out[q];
		for (int e = rs[q]; e < rs[q + 1]; e++) acc += sr * VN[e] + vp[col[e]] * VC[e] * n;
		out[q] = acc;
	}
}

// v = in x e; returns the sum of v.
inline double emit(double* __restrict v, const double* __restrict in, const double* __restrict e, int Kp) {
	double acc[lanes] = {};
	for (int k = 0; k < Kp; k += lanes)
		for (int l = 0; l < lanes; l++) {
			const double x = in[k + l] * e[k + l];
			v[k + l] = x;
			acc[l] += x;
		}
	return laneTotal(acc);
}

// v = v x e in place; returns the sum of v.
inline double emitInPlace(double* __restrict v, const double* __restrict e, int Kp) {
	double acc[lanes] = {};
	for (int k = 0; k < Kp; k += lanes)
		for (int l = 0; l < lanes; l++) {
			const double x = v[k + l] * e[k + l];
			v[k + l] = x;
			acc[l] += x;
		}
	return laneTotal(acc);
}

// v = v / T (a division, as the rescaling of the model is defined).
inline void divide(double* __restrict v, double T, int Kp) {
	for (int k = 0; k < Kp; k++) v[k] /= T;
}

}  // namespace graph_kernels
