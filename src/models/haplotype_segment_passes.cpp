// Forward and backward recursions of the window copying model.
//
// Values of one site are rows of Kp doubles, one row per node of the
// current segment ([node][Kp] in the value buffers). At the site where a
// pass leaves a segment the rows are written straight into the segment's
// snapshot, which the next site then reads as its previous values.
//
// At a segment boundary the sum over the source nodes does not depend on
// the target node, only on which source nodes the mask lets into it: it is
// formed once per distinct set (once in all without a mask), in increasing
// source order, so every value is the same as summing it per target.
//
// Where every conditioning haplotype carries the same allele (most sites of
// a large cohort are rare variants), a node's emission is one number for
// all its states: its values are then the row last written times scale[n]
// plus shift[n], and the site costs two numbers per node instead of a row.
// The next site that differs writes the row from the held one, folding the
// two numbers into its factor and switch term; a site whose values are a
// snapshot is always written. The first site of a segment reads a snapshot,
// so only sites inside a segment are held.

#include <algorithm>

#include "models/haplotype_segment.h"
#include "models/haplotype_segment_kernels.h"
#include "models/vector_clones.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"

namespace {

using segment_kernels::divide;
using segment_kernels::emit;
using segment_kernels::step;
using segment_kernels::switchAdd;
using segment_kernels::switchSet;
using segment_kernels::total;

constexpr int max_nodes = haplotype_segment_workspace::max_nodes;
// Values are rescaled at every rescale_every-th site counted from the
// window's first site.
constexpr int rescale_every = 50;

uint8_t allNodes(uint32_t n) { return static_cast<uint8_t>((1u << n) - 1u); }

// Boundary sums of one site: one row per distinct set of source nodes.
class boundary_rows {
public:
	boundary_rows(double* rows, size_t kp, int Kp) : base(rows), kp(kp), Kp(Kp) {}

	// Row of sum over source nodes m in `sources` (increasing) of
	// prev[m] x nrho + sums[m] x rho_k.
	[[gnu::always_inline]] const double* get(uint8_t sources, const double* prev, const double* sums, double nrho, double rho_k) {
		for (int i = 0; i < count; i++)
			if (keys[i] == sources) return base + static_cast<size_t>(i) * kp;
		double* row = base + static_cast<size_t>(count) * kp;
		keys[count++] = sources;
		bool first = true;
		for (int m = 0; m < max_nodes; m++) {
			if (!(sources >> m & 1)) continue;
			if (first) switchSet(row, prev + static_cast<size_t>(m) * kp, nrho, sums[m] * rho_k, Kp);
			else switchAdd(row, prev + static_cast<size_t>(m) * kp, nrho, sums[m] * rho_k, Kp);
			first = false;
		}
		return row;
	}

private:
	double* base;
	size_t kp;
	int Kp;
	uint8_t keys[max_nodes] = {};
	int count = 0;
};

// The scratch buffer of a pair that does not hold the previous values.
double* other(double* const (&pair)[2], const double* prev) { return pair[0] == prev ? pair[1] : pair[0]; }

// One pass over one window: the window's alleles and snapshots in `ws`,
// the values of the current and previous sites in `scratch` (the same
// workspace, or another thread's when the two passes run at once).
struct sweep {
	const genotype_graph& G;
	const hmm_parameters& P;
	haplotype_segment_workspace& ws;
	haplotype_segment_workspace& scratch;
	int a, b, f, l;   // first and last site and segment
	int K, Kp;        // conditioning haplotypes, padded
};

// Per-node factor and term of values held over sites where the
// conditioning haplotypes agree: values = row x scale + shift.
struct held_rows {
	double scale[max_nodes];
	double shift[max_nodes];
	void reset() {
		std::fill_n(scale, max_nodes, 1.0);
		std::fill_n(shift, max_nodes, 0.0);
	}
	// One site inside a segment where every conditioning haplotype
	// carries the node's allele (emission match) or the other (mismatch):
	// returns the new sum of the node's K values from the previous one.
	double advance(int n, double sum, double nrho, double rho_k, double e, int K) {
		shift[n] = (shift[n] * nrho + sum * rho_k) * e;
		scale[n] *= nrho * e;
		return sum * (nrho + K * rho_k) * e;
	}
	void divide(int n, double T) {
		scale[n] /= T;
		shift[n] /= T;
	}
};

// The values of the C nodes at a site inside a segment, from those of the
// previous site (rows `prev`, sums Sp): held where `hold` (every state
// carries the allele `common`), written into `next` otherwise; S gets the
// sums. Returns the nodes filled (the active ones). Inlined into the
// cloned passes, so that the kernels take their vector width.
[[gnu::always_inline]] inline uint8_t insideSite(const genotype_graph& G, const hmm_parameters& P, held_rows& held, bool hold, uint8_t common,
                                                 int s, int k, uint32_t C, uint8_t active, double nr, double rk, double* next,
                                                 const double* prev, double* S, const double* Sp, const double* e0, const double* e1, int K,
                                                 int Kp) {
	const size_t kp = static_cast<size_t>(Kp);
	uint8_t filled = 0;
	for (uint32_t n = 0; n < C; n++) {
		double* row = next + n * kp;
		const int node = static_cast<int>(n);
		if (!(active >> n & 1)) {
			if (!hold) std::fill_n(row, kp, 0.0);
			S[n] = 0.0;
			continue;
		}
		const int allele = G.getA(s, node, k);
		if (hold) S[n] = held.advance(node, Sp[n], nr, rk, (allele != 0) == (common != 0) ? P.match : P.mismatch, K);
		else S[n] = step(row, prev + n * kp, allele ? e1 : e0, held.scale[n] * nr, held.shift[n] * nr + Sp[n] * rk, Kp);
		filled |= static_cast<uint8_t>(1u << n);
	}
	return filled;
}

// Rescaling at a site: the C nodes' values and sums divided by their total
// (the held numbers where the site was held).
[[gnu::always_inline]] inline void rescale(held_rows& held, bool hold, double* v, double* S, uint32_t C, int Kp) {
	double T = 0.0;
	for (uint32_t n = 0; n < C; n++) T += S[n];
	for (uint32_t n = 0; n < C; n++) {
		if (hold) held.divide(static_cast<int>(n), T);
		else divide(v + n * static_cast<size_t>(Kp), T, Kp);
		S[n] /= T;
	}
}

// Sizes the scratch of a pass; the padding lanes of the emissions are 0,
// which keeps every padded value at 0 through the pass.
void prepareScratch(haplotype_segment_workspace& scratch, size_t kp) {
	using W = haplotype_segment_workspace;
	W::grow(scratch.emission, 4 * kp);
	W::grow(scratch.values, 2 * max_nodes * kp);
	W::grow(scratch.sums, 2 * max_nodes);
	W::grow(scratch.boundary, max_nodes * kp);
	std::fill_n(scratch.emission.begin(), 4 * kp, 0.0);
}

VK_VECTOR_CLONES void forwardSweep(const sweep& p, bool masked) {
	const genotype_graph& G = p.G;
	const hmm_parameters& P = p.P;
	haplotype_segment_workspace& ws = p.ws;
	const int a = p.a, b = p.b, f = p.f, K = p.K, Kp = p.Kp;
	const size_t kp = static_cast<size_t>(Kp);
	prepareScratch(p.scratch, kp);
	double* e0 = p.scratch.emission.data();
	double* e1 = e0 + kp;
	double* ek0 = e1 + kp;
	double* ek1 = ek0 + kp;
	double* const scratch[2] = {p.scratch.values.data(), p.scratch.values.data() + max_nodes * kp};
	double* const scratchSums[2] = {p.scratch.sums.data(), p.scratch.sums.data() + max_nodes};
	const uint8_t* columns = ws.column_bits.data();
	const segment_kernels::emission_rows emission(P.match, P.mismatch), emission_k(P.match_k, P.mismatch_k);

	// Nodes of the first segment that an allowed transition enters.
	uint8_t active = 0;
	for (uint32_t n = 0; n < G.HapsC[f]; n++)
		if (columns[static_cast<size_t>(f) * max_nodes + n]) active |= static_cast<uint8_t>(1u << n);

	const double* vp = scratch[1];
	const double* Sp = scratchSums[1];
	held_rows held;
	held.reset();
	int s = f, k = 0;
	for (int j = a; j <= b; j++) {
		const uint32_t C = G.HapsC[s];
		const bool last = k == static_cast<int>(G.HapsS[s]) - 1;
		const size_t snap = ws.F_offset[s - f];
		double* v = last ? ws.F.data() + snap * kp : other(scratch, vp);
		double* S = last ? ws.Fs.data() + snap : other(scratchSums, Sp);
		const uint8_t* c = ws.alleles.data() + static_cast<size_t>((j - a) / 8) * kp + (j - a) % 8;
		const uint8_t common = ws.common[j - a];
		const bool hold = j != a && k > 0 && !last && common != 2;
		if (!hold) emission.fill(e0, e1, c, K, Kp);

		uint8_t filled = 0;
		if (j == a) {
			// The first values are 1 x e without a mask and e / K with one;
			// the rescaling at the window's first site removes the difference.
			const double* x0 = e0;
			const double* x1 = e1;
			if (masked) {
				emission_k.fill(ek0, ek1, c, K, Kp);
				x0 = ek0;
				x1 = ek1;
			}
			for (uint32_t n = 0; n < C; n++) {
				double* row = v + n * kp;
				if (!(active >> n & 1)) {
					std::fill_n(row, kp, 0.0);
					S[n] = 0.0;
					continue;
				}
				std::copy_n(G.getA(s, static_cast<int>(n), k) ? x1 : x0, kp, row);
				S[n] = total(row, Kp);
				filled |= static_cast<uint8_t>(1u << n);
			}
		} else if (k > 0) {
			filled = insideSite(G, P, held, hold, common, s, k, C, active, P.nrho[j - 1], P.rho_k[j - 1], v, vp, S, Sp, e0, e1, K, Kp);
		} else {
			// The previous site, a segment's last, was written.
			const double nr = P.nrho[j - 1], rk = P.rho_k[j - 1];
			const uint8_t from = allNodes(G.HapsC[s - 1]);
			const uint8_t* column = columns + static_cast<size_t>(s) * max_nodes;
			boundary_rows sums(p.scratch.boundary.data(), kp, Kp);
			for (uint32_t n = 0; n < C; n++) {
				double* row = v + n * kp;
				const uint8_t sources = column[n] & from;
				if (!sources) {
					std::fill_n(row, kp, 0.0);
					S[n] = 0.0;
					continue;
				}
				S[n] = emit(row, sums.get(sources, vp, Sp, nr, rk), G.getA(s, static_cast<int>(n), 0) ? e1 : e0, Kp);
				filled |= static_cast<uint8_t>(1u << n);
			}
		}
		if ((j - a) % rescale_every == 0) rescale(held, hold, v, S, C, Kp);
		active = filled;
		if (!hold) {
			vp = v;
			held.reset();
		}
		Sp = S;
		if (++k == static_cast<int>(G.HapsS[s])) {
			s++;
			k = 0;
		}
	}
}

VK_VECTOR_CLONES void backwardSweep(const sweep& p) {
	const genotype_graph& G = p.G;
	const hmm_parameters& P = p.P;
	haplotype_segment_workspace& ws = p.ws;
	const int a = p.a, b = p.b, f = p.f, l = p.l, K = p.K, Kp = p.Kp;
	const size_t kp = static_cast<size_t>(Kp);
	prepareScratch(p.scratch, kp);
	double* e0 = p.scratch.emission.data();
	double* e1 = e0 + kp;
	double* ek0 = e1 + kp;
	double* ek1 = ek0 + kp;
	double* const scratch[2] = {p.scratch.values.data(), p.scratch.values.data() + max_nodes * kp};
	double* const scratchSums[2] = {p.scratch.sums.data(), p.scratch.sums.data() + max_nodes};
	const uint8_t* rows = ws.row_bits.data();
	const segment_kernels::emission_rows emission(P.match, P.mismatch), emission_k(P.match_k, P.mismatch_k);

	// Nodes of the last segment that an allowed transition leaves (the
	// graph's last layer when the window ends the graph).
	uint8_t active = 0;
	for (uint32_t n = 0; n < G.HapsC[l]; n++)
		if (rows[static_cast<size_t>(l + 1) * max_nodes + n]) active |= static_cast<uint8_t>(1u << n);

	const double* up = scratch[1];
	const double* Sp = scratchSums[1];
	held_rows held;
	held.reset();
	int s = l, k = static_cast<int>(G.HapsS[l]) - 1;
	for (int j = b; j >= a; j--) {
		const uint32_t C = G.HapsC[s];
		const bool snapshot = k == 0 && j != a;
		const size_t snap = ws.F_offset[s - f];
		double* u = snapshot ? ws.B.data() + snap * kp : other(scratch, up);
		double* S = other(scratchSums, Sp);
		const uint8_t* c = ws.alleles.data() + static_cast<size_t>((j - a) / 8) * kp + (j - a) % 8;
		const uint8_t common = ws.common[j - a];
		const bool hold = j != b && k < static_cast<int>(G.HapsS[s]) - 1 && !snapshot && common != 2;
		if (!hold) emission.fill(e0, e1, c, K, Kp);

		uint8_t filled = 0;
		if (j == b) {
			emission_k.fill(ek0, ek1, c, K, Kp);
			for (uint32_t n = 0; n < C; n++) {
				double* row = u + n * kp;
				if (!(active >> n & 1)) {
					std::fill_n(row, kp, 0.0);
					S[n] = 0.0;
					continue;
				}
				std::copy_n(G.getA(s, static_cast<int>(n), k) ? ek1 : ek0, kp, row);
				S[n] = total(row, Kp);
				filled |= static_cast<uint8_t>(1u << n);
			}
		} else if (k == static_cast<int>(G.HapsS[s]) - 1) {
			// The next site, a segment's first, was written.
			const double nr = P.nrho[j], rk = P.rho_k[j];
			const uint8_t to = allNodes(G.HapsC[s + 1]);
			const uint8_t* row_bits = rows + static_cast<size_t>(s + 1) * max_nodes;
			boundary_rows sums(p.scratch.boundary.data(), kp, Kp);
			for (uint32_t n = 0; n < C; n++) {
				double* row = u + n * kp;
				const uint8_t sources = row_bits[n] & to;
				if (!sources) {
					std::fill_n(row, kp, 0.0);
					S[n] = 0.0;
					continue;
				}
				S[n] = emit(row, sums.get(sources, up, Sp, nr, rk), G.getA(s, static_cast<int>(n), k) ? e1 : e0, Kp);
				filled |= static_cast<uint8_t>(1u << n);
			}
		} else {
			filled = insideSite(G, P, held, hold, common, s, k, C, active, P.nrho[j], P.rho_k[j], u, up, S, Sp, e0, e1, K, Kp);
		}
		if ((j - a) % rescale_every == 0) rescale(held, hold, u, S, C, Kp);
		if (j == 0) ws.Bs.assign(S, S + C);
		active = filled;
		if (!hold) {
			up = u;
			held.reset();
		}
		Sp = S;
		if (--k < 0 && j > a) {
			s--;
			k = static_cast<int>(G.HapsS[s]) - 1;
		}
	}
}

}  // namespace

void haplotype_segment::forwardPass(window_run& r, haplotype_segment_workspace& scratch, const genotype_graph& G, const hmm_parameters& P,
                                    int w, bool masked) const {
	forwardSweep(sweep{G, P, r.ws, scratch, snp_first[w], snp_last[w], segment_first[w], segment_last[w], r.K, r.Kp}, masked);
}

void haplotype_segment::backwardPass(window_run& r, haplotype_segment_workspace& scratch, const genotype_graph& G, const hmm_parameters& P,
                                     int w) const {
	backwardSweep(sweep{G, P, r.ws, scratch, snp_first[w], snp_last[w], segment_first[w], segment_last[w], r.K, r.Kp});
}
