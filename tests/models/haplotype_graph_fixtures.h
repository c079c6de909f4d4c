#pragma once
// Test tooling for the graph copying model: panels written as text, a
// seed that forces the random start of the block cutting, structured
// random panels, and two references for the posterior table: every
// (node path, piece path) pair enumerated, and a plain dense pass in long
// double normalised at every site. Both spell out the model's transitions
// (forward: stay x nrho + piece weight x rho inside a block, conditional
// move x nrho + column weight x rho across; reverse: likewise with the
// row weight) and take no code from the model.
//
// Header-only so that it links into every test of the folder unchanged.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "models/haplotype_graph.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/putils.h"

namespace hgtest {

using Table = haplotype_graph::Table;
using Mask = haplotype_graph::Mask;
using real = long double;

inline chaplotype hap(const std::string& bits) {
	std::vector<bool> v;
	for (const char c : bits) v.push_back(c == '1');
	return chaplotype(v);
}

// Haplotypes from rows of '0'/'1'.
inline std::vector<chaplotype> panel(const std::vector<std::string>& rows) {
	std::vector<chaplotype> H;
	for (const auto& r : rows) H.push_back(hap(r));
	return H;
}

inline std::vector<int> iota(int n) {
	std::vector<int> v(n);
	for (int i = 0; i < n; i++) v[i] = i;
	return v;
}

// Seeds the generator so that its next putils::getRandom(n) returns d.
inline void forceDraw(int n, int d) {
	for (long seed = 1; seed < 1000000; seed++) {
		putils::initRandom(seed);
		if (putils::getRandom(n) == d) {
			putils::initRandom(seed);
			return;
		}
	}
	throw std::runtime_error("no seed draws the wanted start");
}

inline std::string piece(const haplotype_graph& G, int b, int k) {
	std::string s;
	for (int o = 0; o < G.block_length[b]; o++) s += G.pieceAllele(b, k, o) ? '1' : '0';
	return s;
}

// Mosaics of a few founders with rare switches and mutations, so that
// blocks hold runs of sites as in real panels.
inline std::vector<chaplotype> mosaicPanel(std::mt19937& rng, int nHaps, int sites, int founders, double switchRate,
                                           double mutation) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	std::vector<std::vector<bool>> F(founders, std::vector<bool>(sites));
	for (auto& f : F)
		for (int j = 0; j < sites; j++) f[j] = u(rng) < 0.4;
	std::vector<chaplotype> H;
	for (int h = 0; h < nHaps; h++) {
		std::vector<bool> v(sites);
		int from = static_cast<int>(rng() % founders);
		for (int j = 0; j < sites; j++) {
			if (u(rng) < switchRate) from = static_cast<int>(rng() % founders);
			v[j] = F[from][j] != (u(rng) < mutation);
		}
		H.emplace_back(v);
	}
	return H;
}

// The model's transitions in dense form.
struct dense_model {
	std::vector<int> first;                          // [segment + 1] first site
	std::vector<std::vector<std::vector<real>>> VN;  // [boundary][q][k]
	std::vector<std::vector<std::vector<real>>> VC;  // [boundary][q][k]
	std::vector<std::vector<real>> colW, rowW;       // [boundary][k] / [q]: sums of VN

	dense_model(const haplotype_graph& H, const genotype_graph& G) {
		first.assign(G.nSegments() + 1, 0);
		for (int s = 0; s < G.nSegments(); s++) first[s + 1] = first[s] + static_cast<int>(G.HapsS[s]);
		for (int b = 0; b + 1 < H.nBlocks(); b++) {
			const int R = H.nPieces(b), C = H.nPieces(b + 1);
			VN.emplace_back(R, std::vector<real>(C, 0.0L));
			VC.emplace_back(R, std::vector<real>(C, 0.0L));
			colW.emplace_back(C, 0.0L);
			rowW.emplace_back(R, 0.0L);
			for (int q = 0; q < R; q++)
				for (int k = 0; k < C; k++) {
					VN[b][q][k] = H.block_transitions[b].getVN(q, k);
					VC[b][q][k] = H.block_transitions[b].getVC(q, k);
					colW[b][k] += VN[b][q][k];
					rowW[b][q] += VN[b][q][k];
				}
		}
	}
	int segmentOf(int c) const {
		int s = 0;
		while (first[s + 1] <= c) s++;
		return s;
	}
	// Forward move q (site c - 1) -> k (site c).
	real forward(const haplotype_graph& H, const hmm_parameters& P, int c, int q, int k) const {
		const int b = H.site_block[c - 1];
		const real r = P.rho[c - 1], n = P.nrho[c - 1];
		if (H.site_block[c] == b) return (q == k ? n : 0.0L) + r * H.block_weights[b][k];
		return n * VC[b][q][k] + r * colW[b][k];
	}
	// Reverse move k (site c + 1) -> q (site c).
	real reverse(const haplotype_graph& H, const hmm_parameters& P, int c, int k, int q) const {
		const int b = H.site_block[c];
		const real r = P.rho[c], n = P.nrho[c];
		if (H.site_block[c + 1] == b) return (q == k ? n : 0.0L) + r * H.block_weights[b][q];
		return n * VC[b][q][k] + r * rowW[b][q];
	}
	real emission(const haplotype_graph& H, const hmm_parameters& P, const genotype_graph& G, int c, int node, int k) const {
		const int s = segmentOf(c);
		const int x = G.getA(s, node, c - first[s]);
		return x == H.pieceAllele(H.site_block[c], k, H.site_offset[c]) ? P.match : P.mismatch;
	}
};

inline bool allowed(const Mask* mask, int l, int m, int n) { return !mask || (*mask)[l][m][n]; }

inline Table emptyTable(const genotype_graph& G, double fill) {
	return Table(G.nLayers(), std::vector<std::vector<double>>(8, std::vector<double>(8, fill)));
}

inline void normaliseInto(Table& out, int l, const std::vector<std::vector<real>>& cells, const Mask* mask, bool zeroIsOk) {
	real Z = 0.0L;
	for (const auto& row : cells)
		for (const real v : row) Z += v;
	for (size_t m = 0; m < cells.size(); m++)
		for (size_t n = 0; n < cells[m].size(); n++) {
			if (l > 0 && l + 1 < static_cast<int>(out.size()) && !allowed(mask, l, m, n)) {
				out[l][m][n] = 0.0;
				continue;
			}
			out[l][m][n] = static_cast<double>(zeroIsOk && Z == 0.0L ? cells[m][n] : cells[m][n] / Z);
		}
}

// Every node path (following the mask) and every piece path, each
// weighted as the model's passes define it. Small cases only.
inline Table bruteForce(const haplotype_graph& H, const genotype_graph& G, const hmm_parameters& P, const Mask* mask,
                        double fill) {
	const dense_model D(H, G);
	const int S = G.nSegments(), L = S + 1, nb = H.nb_snp;
	std::vector<std::vector<std::vector<real>>> cells(L);
	cells[0].assign(1, std::vector<real>(G.HapsC[0], 0.0L));
	for (int l = 1; l < L - 1; l++) cells[l].assign(G.HapsC[l - 1], std::vector<real>(G.HapsC[l], 0.0L));
	cells[L - 1].assign(G.HapsC[S - 1], std::vector<real>(1, 0.0L));

	std::vector<int> nodes(S), pieces(nb);
	std::vector<real> Fw(nb), Rw(nb);
	auto visitPieces = [&](const std::function<void()>& done) {
		std::function<void(int)> rec = [&](int c) {
			if (c == nb) return done();
			for (int k = 0; k < H.nPieces(H.site_block[c]); k++) pieces[c] = k, rec(c + 1);
		};
		rec(0);
	};
	auto onPath = [&]() {
		// Which layers the node path passes under the mask.
		bool middle = true;
		for (int l = 1; l < L - 1; l++) middle = middle && allowed(mask, l, nodes[l - 1], nodes[l]);
		const bool entry = allowed(mask, 0, 0, nodes[0]);
		const bool exit = allowed(mask, L - 1, nodes[S - 1], 0);
		if (!middle) return;
		visitPieces([&]() {
			for (int c = 0; c < nb; c++) {
				const real e = D.emission(H, P, G, c, nodes[D.segmentOf(c)], pieces[c]);
				Fw[c] = (c == 0 ? real(H.block_weights[H.site_block[0]][pieces[0]]) : Fw[c - 1] * D.forward(H, P, c, pieces[c - 1], pieces[c])) * e;
			}
			for (int c = nb - 1; c >= 0; c--) {
				const real e = D.emission(H, P, G, c, nodes[D.segmentOf(c)], pieces[c]);
				Rw[c] = (c == nb - 1 ? real(H.block_weights[H.site_block[c]][pieces[c]]) : Rw[c + 1] * D.reverse(H, P, c, pieces[c + 1], pieces[c])) * e;
			}
			if (exit) cells[0][0][nodes[0]] += Rw[0];
			if (entry) cells[L - 1][nodes[S - 1]][0] += Fw[nb - 1];
			if (entry && exit)
				for (int l = 1; l < L - 1; l++) {
					const int c = D.first[l];
					cells[l][nodes[l - 1]][nodes[l]] += Fw[c - 1] * D.forward(H, P, c, pieces[c - 1], pieces[c]) * Rw[c];
				}
		});
	};
	std::function<void(int)> walk = [&](int s) {
		if (s == S) return onPath();
		for (uint32_t n = 0; n < G.HapsC[s]; n++) nodes[s] = static_cast<int>(n), walk(s + 1);
	};
	walk(0);

	Table out = emptyTable(G, fill);
	for (int l = 0; l < L; l++) normaliseInto(out, l, cells[l], mask, l == 0);
	return out;
}

// The same quantities by a plain dense pass, normalised at every site (the
// layers do not depend on the scale), for graphs too long to enumerate.
inline Table denseReference(const haplotype_graph& H, const genotype_graph& G, const hmm_parameters& P, const Mask* mask,
                            double fill) {
	const dense_model D(H, G);
	const int S = G.nSegments(), L = S + 1, nb = H.nb_snp;
	using rows = std::vector<std::vector<real>>;  // [node][piece]
	std::vector<rows> F(S), R(S);
	std::vector<real> R0;
	auto K = [&](int c) { return H.nPieces(H.site_block[c]); };
	auto normalise = [](rows& A) {
		real T = 0.0L;
		for (const auto& r : A)
			for (const real v : r) T += v;
		if (T > 0.0L)
			for (auto& r : A)
				for (real& v : r) v /= T;
	};

	rows A;
	for (int c = 0; c < nb; c++) {
		const int s = D.segmentOf(c), p = c - D.first[s];
		rows next(G.HapsC[s], std::vector<real>(K(c), 0.0L));
		for (uint32_t g = 0; g < G.HapsC[s]; g++) {
			bool reached = false;
			for (int k = 0; k < K(c); k++) {
				real v = 0.0L;
				if (c == 0) {
					reached = allowed(mask, 0, 0, g);
					v = reached ? real(H.block_weights[H.site_block[0]][k]) : 0.0L;
				} else {
					for (uint32_t u = 0; u < A.size(); u++) {
						if (p > 0 ? u != g : !allowed(mask, s, u, g)) continue;
						reached = true;
						for (int q = 0; q < K(c - 1); q++) v += A[u][q] * D.forward(H, P, c, q, k);
					}
				}
				next[g][k] = reached ? v * D.emission(H, P, G, c, g, k) : 0.0L;
			}
		}
		A = next;
		normalise(A);
		if (p + 1 == static_cast<int>(G.HapsS[s])) F[s] = A;
	}
	for (int c = nb - 1; c >= 0; c--) {
		const int s = D.segmentOf(c), p = c - D.first[s];
		rows next(G.HapsC[s], std::vector<real>(K(c), 0.0L));
		for (uint32_t g = 0; g < G.HapsC[s]; g++)
			for (int q = 0; q < K(c); q++) {
				real v = 0.0L;
				bool reached = false;
				if (c == nb - 1) {
					reached = allowed(mask, L - 1, g, 0);
					v = reached ? real(H.block_weights[H.site_block[c]][q]) : 0.0L;
				} else {
					const bool last = p + 1 == static_cast<int>(G.HapsS[s]);
					for (uint32_t u = 0; u < A.size(); u++) {
						if (!last ? u != g : !allowed(mask, s + 1, g, u)) continue;
						reached = true;
						for (int k = 0; k < K(c + 1); k++) v += A[u][k] * D.reverse(H, P, c, k, q);
					}
				}
				next[g][q] = reached ? v * D.emission(H, P, G, c, g, q) : 0.0L;
			}
		A = next;
		normalise(A);
		if (p == 0) R[s] = A;
		if (c == 0)
			for (const auto& row : A) {
				real t = 0.0L;
				for (const real v : row) t += v;
				R0.push_back(t);
			}
	}

	Table out = emptyTable(G, fill);
	std::vector<std::vector<real>> first(1, R0), last;
	for (const auto& row : F[S - 1]) {
		real t = 0.0L;
		for (const real v : row) t += v;
		last.push_back({t});
	}
	normaliseInto(out, 0, first, mask, true);
	normaliseInto(out, L - 1, last, mask, false);
	for (int l = 1; l < L - 1; l++) {
		const int c = D.first[l];
		std::vector<std::vector<real>> cells(G.HapsC[l - 1], std::vector<real>(G.HapsC[l], 0.0L));
		for (uint32_t u = 0; u < G.HapsC[l - 1]; u++)
			for (uint32_t g = 0; g < G.HapsC[l]; g++) {
				if (!allowed(mask, l, u, g)) continue;
				for (int q = 0; q < K(c - 1); q++)
					for (int k = 0; k < K(c); k++) cells[u][g] += F[l - 1][u][q] * D.forward(H, P, c, q, k) * R[l][g][k];
			}
		normaliseInto(out, l, cells, mask, false);
	}
	return out;
}

}  // namespace hgtest
