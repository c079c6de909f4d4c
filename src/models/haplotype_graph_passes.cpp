// Forward and reverse passes of the graph copying model. States are (node
// of the genotype graph's segment, piece of the site's block); rows of
// values are node-major with a padded stride per block
// (graph_kernels::padded). The reverse pass also makes the middle layers of
// the posterior table as it reaches each segment's first site.

#include <algorithm>

#include "models/haplotype_graph.h"
#include "models/haplotype_graph_kernels.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"

namespace gk = graph_kernels;

namespace {

// The rescaling sites are picked by global site index, every 50th site from site 0 on, so the
// forward and reverse passes rescale at the same sites.
constexpr int rescale_every = 50;
constexpr int max_nodes = haplotype_graph_workspace::max_nodes;

inline void zero(double* v, size_t n) { std::fill_n(v, n, 0.0); }

}  // namespace

void haplotype_graph::forwardPass(const genotype_graph& G, const hmm_parameters& P, const Mask* mask,
                                  haplotype_graph_workspace& W) const {
	const int S = G.nSegments();
	const size_t M = gk::padded(std::max(1, getMaxState()));
	// Two value buffers of max_nodes rows of M doubles each; cur flips at each site, so the
	// previous site's rows stay readable while the current ones are written.
	double* val[2] = {W.values.data(), W.values.data() + max_nodes * M};
	double* sum[2] = {W.sums.data(), W.sums.data() + max_nodes};
	double* e0 = W.emission.data();
	double* e1 = e0 + emissionStride();
	double* w = W.weight.data();
	double* acc = W.boundary.data();
	// A node is active when it can hold mass under the mask; the rows and sums of inactive nodes
	// are set to zero below.
	bool active[max_nodes] = {};
	int cur = 0, loaded = -1;
	for (int s = 0; s < S; s++) {
		const int nodes = static_cast<int>(G.HapsC[s]);
		const int len = static_cast<int>(G.HapsS[s]);
		for (int p = 0; p < len; p++) {
			const int c = W.segment_site[s] + p;
			const int b = site_block[c];
			const int Kp = gk::padded(nPieces(b));
			// Weights are reloaded only when the block changes from the last site's block.
			if (b != loaded) loadWeights(b, w), loaded = b;
			emissions(c, W, e0, e1);
			const int prev = cur;
			cur ^= 1;
			double* A = val[cur];
			double* Sm = sum[cur];
			const double* Ap = val[prev];
			const double* Sp = sum[prev];
			// At site 0 each row starts as the block weights times the emission; under a mask only
			// nodes reachable from layer 0's single source count.
			if (c == 0) {
				for (int g = 0; g < nodes; g++) {
					active[g] = !mask || (*mask)[0][0][g];
					if (active[g]) Sm[g] = gk::emit(A + g * Kp, w, G.getA(s, g, p) ? e1 : e0, Kp);
				}
			} else {
				// rho and nrho at c - 1 are the switch and stay probabilities for the step from
				// site c - 1 to site c.
				const double r = P.rho[c - 1], n = P.nrho[c - 1];
				const int bp = site_block[c - 1];
				// Rows of the previous site use that site's block stride, which differs from Kp
				// after a boundary: with 5 pieces before and 9 after, Kpp is 8 and Kp is 12.
				const int Kpp = gk::padded(nPieces(bp));
				const bool inside = bp == b;
				const sparse_matrix* T = inside ? nullptr : &block_transitions[bp];
				// Inside a segment each node continues only from itself, so its own previous sum
				// Sp[g] feeds the switch term.
				if (p > 0) {
					for (int g = 0; g < nodes; g++) {
						if (!active[g]) continue;
						const double* e = G.getA(s, g, p) ? e1 : e0;
						if (inside) {
							Sm[g] = gk::stepInside(A + g * Kp, Ap + g * Kpp, w, e, Sp[g] * r, n, Kp);
						} else {
							// carryForward only adds to the row, so the row is cleared first.
							zero(A + g * Kp, Kp);
							gk::carryForward(A + g * Kp, Ap + g * Kpp, *T, T->rows(), Sp[g] * r, n);
							Sm[g] = gk::emitInPlace(A + g * Kp, e, Kp);
						}
					}
				} else {
					// At a segment's first site the sources are the previous segment's nodes, and
					// any of them may lead to each node here.
					const int from = static_cast<int>(G.HapsC[s - 1]);
					if (!mask) {
						// Every source node leads to every target node: the
						// carried row is the same for all targets.
						zero(acc, Kp);
						for (int u = 0; u < from; u++) {
							if (inside) gk::carryInside(acc, Ap + u * Kpp, w, Sp[u] * r, n, Kp);
							else gk::carryForward(acc, Ap + u * Kpp, *T, T->rows(), Sp[u] * r, n);
						}
						for (int g = 0; g < nodes; g++) {
							active[g] = true;
							Sm[g] = gk::emit(A + g * Kp, acc, G.getA(s, g, p) ? e1 : e0, Kp);
						}
					} else {
						// mask[s][u][g] allows the move from node u of segment s - 1 to node g of
						// segment s.
						const auto& m = (*mask)[s];
						for (int g = 0; g < nodes; g++) {
							double* row = A + g * Kp;
							zero(row, Kp);
							bool any = false;
							for (int u = 0; u < from; u++) {
								if (!m[u][g]) continue;
								any = true;
								if (inside) gk::carryInside(row, Ap + u * Kpp, w, Sp[u] * r, n, Kp);
								else gk::carryForward(row, Ap + u * Kpp, *T, T->rows(), Sp[u] * r, n);
							}
							// A node that no allowed source reaches stays inactive and is zeroed
							// below.
							active[g] = any;
							if (any) Sm[g] = gk::emitInPlace(row, G.getA(s, g, p) ? e1 : e0, Kp);
						}
					}
				}
			}
			for (int g = 0; g < nodes; g++)
				if (!active[g]) zero(A + g * Kp, Kp), Sm[g] = 0.0;
			// Rows and sums are divided by the same total over the active nodes, so the ratios
			// between states are unchanged.
			if (c % rescale_every == 0) {
				double T = 0.0;
				for (int g = 0; g < nodes; g++)
					if (active[g]) T += Sm[g];
				for (int g = 0; g < nodes; g++)
					if (active[g]) gk::divide(A + g * Kp, T, Kp), Sm[g] /= T;
			}
			// Each segment keeps the values and sums of its last site in F and Fsum, at that
			// segment's offsets.
			if (p == len - 1) {
				std::copy_n(A, static_cast<size_t>(nodes) * Kp, W.F.data() + W.F_offset[s]);
				std::copy_n(Sm, nodes, W.Fsum.data() + W.Fsum_offset[s]);
			}
		}
	}
}

void haplotype_graph::backwardPass(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, Table* table,
                                   bool keepR, haplotype_graph_workspace& W) const {
	const int S = G.nSegments();
	const int L = S + 1;
	const size_t M = gk::padded(std::max(1, getMaxState()));
	double* val[2] = {W.values.data(), W.values.data() + max_nodes * M};
	double* sum[2] = {W.sums.data(), W.sums.data() + max_nodes};
	double* e0 = W.emission.data();
	double* e1 = e0 + emissionStride();
	double* w = W.weight.data();
	double* acc = W.boundary.data();
	bool active[max_nodes] = {};
	int cur = 0, loaded = -1;
	for (int s = S - 1; s >= 0; s--) {
		const int nodes = static_cast<int>(G.HapsC[s]);
		const int len = static_cast<int>(G.HapsS[s]);
		for (int p = len - 1; p >= 0; p--) {
			const int c = W.segment_site[s] + p;
			const int b = site_block[c];
			const int Kp = gk::padded(nPieces(b));
			if (b != loaded) loadWeights(b, w), loaded = b;
			emissions(c, W, e0, e1);
			const int prev = cur;
			cur ^= 1;
			double* B = val[cur];
			double* Sm = sum[cur];
			const double* Bn = val[prev];
			const double* Sn = sum[prev];
			// The reverse pass starts at the last site, using mask column 0 of the final layer as
			// the single end node.
			if (c == nb_snp - 1) {
				for (int g = 0; g < nodes; g++) {
					active[g] = !mask || (*mask)[L - 1][g][0];
					if (active[g]) Sm[g] = gk::emit(B + g * Kp, w, G.getA(s, g, p) ? e1 : e0, Kp);
				}
			} else {
				// Going backward, the step from c to c + 1 uses rho[c], and a boundary after block
				// b uses block b's transition matrix with rows in b.
				const double r = P.rho[c], n = P.nrho[c];
				const int bn = site_block[c + 1];
				const int Kpn = gk::padded(nPieces(bn));
				const bool inside = bn == b;
				const sparse_matrix* T = inside ? nullptr : &block_transitions[b];
				if (p < len - 1) {
					for (int g = 0; g < nodes; g++) {
						if (!active[g]) continue;
						const double* e = G.getA(s, g, p) ? e1 : e0;
						if (inside) {
							Sm[g] = gk::stepInside(B + g * Kp, Bn + g * Kpn, w, e, Sn[g] * r, n, Kp);
						} else {
							zero(B + g * Kp, Kp);
							gk::carryBackward(B + g * Kp, Bn + g * Kpn, *T, T->rows(), Sn[g] * r, n);
							Sm[g] = gk::emitInPlace(B + g * Kp, e, Kp);
						}
					}
				} else {
					const int to = static_cast<int>(G.HapsC[s + 1]);
					if (!mask) {
						zero(acc, Kp);
						for (int u = 0; u < to; u++) {
							if (inside) gk::carryInside(acc, Bn + u * Kpn, w, Sn[u] * r, n, Kp);
							else gk::carryBackward(acc, Bn + u * Kpn, *T, T->rows(), Sn[u] * r, n);
						}
						for (int g = 0; g < nodes; g++) {
							active[g] = true;
							Sm[g] = gk::emit(B + g * Kp, acc, G.getA(s, g, p) ? e1 : e0, Kp);
						}
					} else {
						// mask[s + 1][g][u] allows node g of segment s to move to node u of
						// segment s + 1, so here the target index is the row.
						const auto& m = (*mask)[s + 1];
						for (int g = 0; g < nodes; g++) {
							double* row = B + g * Kp;
							zero(row, Kp);
							bool any = false;
							for (int u = 0; u < to; u++) {
								if (!m[g][u]) continue;
								any = true;
								if (inside) gk::carryInside(row, Bn + u * Kpn, w, Sn[u] * r, n, Kp);
								else gk::carryBackward(row, Bn + u * Kpn, *T, T->rows(), Sn[u] * r, n);
							}
							active[g] = any;
							if (any) Sm[g] = gk::emitInPlace(row, G.getA(s, g, p) ? e1 : e0, Kp);
						}
					}
				}
			}
			for (int g = 0; g < nodes; g++)
				if (!active[g]) zero(B + g * Kp, Kp), Sm[g] = 0.0;
			if (c % rescale_every == 0) {
				double T = 0.0;
				for (int g = 0; g < nodes; g++)
					if (active[g]) T += Sm[g];
				for (int g = 0; g < nodes; g++)
					if (active[g]) gk::divide(B + g * Kp, T, Kp), Sm[g] /= T;
			}
			// The layer entering segment s needs the reverse values of its
			// first site, which are at hand now: no snapshot is kept for it.
			if (p == 0 && s > 0 && table) layer(G, P, mask, s, B, *table, W);
			// With keepR, each segment's first-site reverse rows are kept for the separate
			// backward entry points.
			if (p == 0 && keepR) std::copy_n(B, static_cast<size_t>(nodes) * Kp, W.R.data() + W.R_offset[s]);
			// The reverse sums at site 0 are taken after any rescaling at that site, which always
			// happens since 0 is a multiple of rescale_every.
			if (c == 0) std::copy_n(Sm, nodes, W.Rsum0.data());
		}
	}
}
