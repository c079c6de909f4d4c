// The posterior table of the graph copying model: work memory and checks
// for one call, emissions, the layers from the passes' values, and the
// public entry points.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "models/haplotype_graph.h"
#include "models/haplotype_graph_kernels.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace gk = graph_kernels;

namespace {

// Upper bound on the nodes of one segment: prepare rejects larger segments, and the per-node
// buffers (values, sums, Rsum0) are sized by it.
constexpr int max_nodes = haplotype_graph_workspace::max_nodes;

}  // namespace

// Both expectation overloads call this first, before prepare touches the work memory; the pedigree
// flag only picks the label in the message.
void haplotype_graph::checkPool(const genotype_graph& G, bool pedigree) const {
	// Without this the passes would run on empty blocks and report a
	// numerical underflow, which would send the user looking elsewhere.
	if (nb_counted <= 0)
		throw myException(std::string("No conditioning haplotype left in expectation") + (pedigree ? "PED" : "UNR") +
		                  " / i=" + G.name +
		                  ": every conditioning haplotype belongs to the individuals being phased or to their relatives");
}

// Must run before forwardPass and backwardPass. It checks the graph against the haplotypes and the
// parameters, lays out the flat snapshot buffers with one offset per segment, and grows every
// buffer of W. Offsets accumulate in segment order; for example, segments of 3 and 2 nodes get
// Fsum offsets 0 and 3, and Fsum needs 5 doubles.
void haplotype_graph::prepare(const genotype_graph& G, const hmm_parameters& P, const Table* table, bool keepR,
                              haplotype_graph_workspace& W) const {
	const int S = G.nSegments();
	// A graph of S segments needs S + 1 layers, and a table, when given, needs at least as many.
	// The snapshot calls pass no table and skip that part of the check.
	if (S < 1 || G.nLayers() != S + 1 || (table && table->size() < static_cast<size_t>(S + 1)))
		throw myException("Graph copying model: the genotype graph of " + G.name + " has " + sutils::int2str(S) + " segments and " +
		          sutils::int2str(G.nLayers()) + " layers, its posterior table " +
		          sutils::int2str(table ? static_cast<int>(table->size()) : 0) + " layers");
	if (G.nSites() != nb_snp)
		throw myException("Graph copying model: the genotype graph of " + G.name + " covers " + sutils::int2str(G.nSites()) +
		          " sites, the conditioning haplotypes " + sutils::int2str(nb_snp));
	// rho and nrho are indexed by the interval before a site (c - 1 for site c), so nb_snp - 1
	// entries are enough.
	if (P.rho.size() + 1 < static_cast<size_t>(nb_snp) || P.nrho.size() + 1 < static_cast<size_t>(nb_snp))
		throw myException("Graph copying model: the model parameters cover fewer sites than the haplotypes");

	W.segment_site.resize(S + 1);
	W.F_offset.resize(S);
	W.Fsum_offset.resize(S);
	W.R_offset.resize(S);
	size_t f = 0, fs = 0, r = 0;
	int site = 0;
	// Segments cover consecutive sites. The forward snapshot is taken at a segment's last site, so
	// it is padded by the piece count of that site's block; the reverse snapshot is taken at the
	// first site, so it uses the first site's block.
	for (int s = 0; s < S; s++) {
		const int nodes = static_cast<int>(G.HapsC[s]);
		// A segment with no sites would make last fall before site. More than max_nodes nodes
		// would overrun the per-node buffers.
		if (nodes > max_nodes || G.HapsS[s] == 0)
			throw myException("Graph copying model: segment " + sutils::int2str(s) + " of " + G.name + " has " +
			          sutils::int2str(nodes) + " nodes and " + sutils::int2str(static_cast<int>(G.HapsS[s])) + " sites");
		W.segment_site[s] = site;
		W.F_offset[s] = f;
		W.Fsum_offset[s] = fs;
		W.R_offset[s] = r;
		const int last = site + static_cast<int>(G.HapsS[s]) - 1;
		f += static_cast<size_t>(nodes) * gk::padded(nPieces(site_block[last]));
		r += static_cast<size_t>(nodes) * gk::padded(nPieces(site_block[site]));
		fs += nodes;
		site = last + 1;
	}
	// Closing entry: it makes segment_site[s + 1] - 1 the last site of segment s for every s,
	// which unpack relies on.
	W.segment_site[S] = site;

	// At least one state is reserved even when getMaxState returns 0 or less.
	const size_t M = gk::padded(std::max(1, getMaxState()));
	size_t moves = 0;
	// At a block boundary, source holds one term per stored move of the sparse transition, so it
	// must fit the largest such matrix as well as M pieces.
	for (const auto& T : block_transitions) moves = std::max(moves, T.V.size());
	haplotype_graph_workspace::grow(W.values, 2 * max_nodes * M);
	haplotype_graph_workspace::grow(W.sums, 2 * max_nodes);
	haplotype_graph_workspace::grow(W.emission, 2 * emissionStride());
	haplotype_graph_workspace::grow(W.layer_total, static_cast<size_t>(S + 1));
	// The emission rows depend on P, so they are rebuilt on every call, even when W is reused.
	emissionTable(P, W);
	haplotype_graph_workspace::grow(W.weight, M);
	haplotype_graph_workspace::grow(W.boundary, M);
	haplotype_graph_workspace::grow(W.source, std::max(M, moves));
	haplotype_graph_workspace::grow(W.F, f);
	haplotype_graph_workspace::grow(W.Fsum, fs);
	// Without keepR the reverse values are consumed layer by layer, and no snapshot buffer is
	// needed.
	if (keepR) haplotype_graph_workspace::grow(W.R, r);
	haplotype_graph_workspace::grow(W.Rsum0, static_cast<size_t>(max_nodes));
}

// The padding slots are zeroed so that dot products over the padded length get nothing from the
// tail.
void haplotype_graph::loadWeights(int b, double* w) const {
	const int K = nPieces(b);
	std::copy_n(block_weights[b].data(), K, w);
	std::fill(w + K, w + gk::padded(K), 0.0);
}

// Row byte, entry i, is mismatch when bit i of byte is set and match otherwise. For example, byte
// 5 gives mismatch, match, mismatch, then match five times. A node carrying allele 0 mismatches
// every piece carrying allele 1.
void haplotype_graph::emissionTable(const hmm_parameters& P, haplotype_graph_workspace& W) const {
	haplotype_graph_workspace::grow(W.emission_rows, 256 * 8);
	for (int byte = 0; byte < 256; byte++)
		for (int i = 0; i < 8; i++) W.emission_rows[byte * 8 + i] = (byte >> i & 1) ? P.mismatch : P.match;
}

// Eight pieces at a time: their alleles at the site make a byte that picks a
// ready row of eight emissions (the complement for nodes carrying allele 1).
// No branch per piece, whose allele is as good as random.
void haplotype_graph::emissions(int c, const haplotype_graph_workspace& W, double* __restrict e0, double* __restrict e1) const {
	// Piece k's bits start words uint64 words after piece k - 1's, and site offset o sits in word
	// o >> 6 at bit o & 63. For example, o = 70 reads bit 6 of word 1.
	const int b = site_block[c];
	const int K = nPieces(b);
	const int o = site_offset[c];
	const size_t words = pieceWords(block_length[b]);
	const uint64_t* __restrict bits = block_haps[b].data() + (o >> 6);
	const int shift = o & 63;
	const double* rows = W.emission_rows.data();
	for (int k = 0; k < K; k += 8) {
		// In a last group of fewer than 8 pieces the high bits stay 0, yet 8 doubles are still
		// copied. e0 and e1 must therefore hold K rounded up to a multiple of 8.
		const int n = std::min(8, K - k);
		unsigned byte = 0;
		for (int i = 0; i < n; i++) byte |= static_cast<unsigned>(bits[(k + i) * words] >> shift & 1) << i;
		std::memcpy(e0 + k, rows + byte * 8, 8 * sizeof(double));
		// XOR with 0xff flips all eight bits, which turns the allele-0 row into the allele-1 row.
		std::memcpy(e1 + k, rows + (byte ^ 0xffu) * 8, 8 * sizeof(double));
	}
}

// Layer l (from segment l - 1 to segment l), unnormalised; its total goes
// to W.layer_total[l]. R holds the reverse values of segment l's first site.
void haplotype_graph::layer(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, int l, const double* R,
                            Table& table, haplotype_graph_workspace& W) const {
	// c is the first site of segment l. The step from site c - 1, the last site of segment l - 1,
	// uses that interval's rho and nrho.
	const int c = W.segment_site[l];
	const double r = P.rho[c - 1], n = P.nrho[c - 1];
	const int b = site_block[c - 1];
	// When both sites lie in the same block, pieces map one to one. Otherwise the sparse block
	// transition maps pieces of block b onto pieces of the next block.
	const bool inside = site_block[c] == b;
	const int KF = gk::padded(nPieces(b));
	const int KR = gk::padded(nPieces(site_block[c]));
	const int from = static_cast<int>(G.HapsC[l - 1]);
	const int to = static_cast<int>(G.HapsC[l]);
	const double* F = W.F.data() + W.F_offset[l - 1];
	const double* Fs = W.Fsum.data() + W.Fsum_offset[l - 1];
	double* source = W.source.data();
	double* w = W.boundary.data();  // free once the reverse values of site c exist
	auto& out = table[l];
	// Masked cells are skipped below, so they are zeroed first to keep no stale values; finish
	// also leaves them at zero.
	if (mask)
		for (int u = 0; u < from; u++) std::fill_n(out[u].begin(), to, 0.0);
	if (inside) loadWeights(b, w);
	const sparse_matrix* T = inside ? nullptr : &block_transitions[b];
	double total = 0.0;
	for (int u = 0; u < from; u++) {
		// A switch reaches piece k with weight w[k] times the node's whole forward sum. Without a
		// switch, the node's own value f[k] is carried, scaled by nrho.
		const double sr = Fs[u] * r;
		const double* f = F + u * KF;
		if (inside) {
			for (int k = 0; k < KF; k++) source[k] = sr * w[k] + f[k] * n;
		} else {
			// For source piece q, its entries e use VN as the switch weight and VC as the carry
			// factor; source is indexed by entry, not by piece.
			for (int q = 0; q < T->rows(); q++)
				for (int e = T->row_start[q]; e < T->row_start[q + 1]; e++)
					source[e] = sr * T->VN[e] + f[q] * T->VC[e] * n;
		}
		// cell = sum over pieces of the carried source row times the reverse values of target node
		// g.
		for (int g = 0; g < to; g++) {
			if (mask && !(*mask)[l][u][g]) continue;
			const double* rg = R + g * KR;
			double cell;
			if (inside) {
				cell = gk::dot(source, rg, KF);
			} else {
				cell = 0.0;
				// col_index gives, for each entry, the piece of the new block it lands on.
				for (int e = 0; e < T->entries(); e++) cell += source[e] * rg[T->col_index[e]];
			}
			out[u][g] = cell;
			total += cell;
		}
	}
	// The total covers only unmasked cells; finish divides by it.
	W.layer_total[l] = total;
}

// The end layers, then the middle layers' totals in layer order: the first
// failing layer stops the call with its cells unnormalised, the layers
// before it normalised (the later ones hold their raw cells).
void haplotype_graph::finish(const genotype_graph& G, const Mask* mask, Table& table, haplotype_graph_workspace& W) const {
	const int S = G.nSegments();
	const int L = S + 1;
	// Neither end layer is tested, as the model is defined.
	{
		const int nodes = static_cast<int>(G.HapsC[S - 1]);
		const double* fs = W.Fsum.data() + W.Fsum_offset[S - 1];
		double T = 0.0;
		for (int g = 0; g < nodes; g++) T += fs[g];
		// Last layer: each node's share of the forward sums at the last segment.
		for (int g = 0; g < nodes; g++) table[L - 1][g][0] = fs[g] / T;
	}
	{
		const int nodes = static_cast<int>(G.HapsC[0]);
		const double* rs = W.Rsum0.data();
		double T = 0.0;
		for (int g = 0; g < nodes; g++) T += rs[g];
		// First layer, from the reverse sums at site 0. A zero total leaves the raw zeros instead
		// of dividing.
		for (int g = 0; g < nodes; g++) table[0][0][g] = T == 0.0 ? rs[g] : rs[g] / T;
	}
	const char* kind = mask ? "PED" : "UNR";
	for (int l = 1; l <= L - 2; l++) {
		const double total = W.layer_total[l];
		// The NaN test comes first, since NaN compares false with 1e-300 and would pass the
		// underflow test.
		if (std::isnan(total))
			throw myException(std::string("Nan in expectation") + kind + " / i=" + G.name + " b=" + sutils::int2str(l) +
			                  " sp=" + sutils::double2str(total, 10));
		if (total < 1e-300)
			throw myException(std::string("Underflow in expectation") + kind + " / i=" + G.name + " b=" +
			                  sutils::int2str(l) + " sp=" + sutils::double2str(total, 10));
		auto& out = table[l];
		// Masked cells are left at the zero written by layer.
		for (uint32_t u = 0; u < G.HapsC[l - 1]; u++)
			for (uint32_t g = 0; g < G.HapsC[l]; g++)
				if (!mask || (*mask)[l][u][g]) out[u][g] /= total;
	}
}

// Uses a fresh local work memory; the overload below reuses the caller's, whose buffers only grow.
void haplotype_graph::expectation(const genotype_graph* G, const hmm_parameters& P, Table& table) const {
	haplotype_graph_workspace W;
	expectation(G, P, table, W);
}

// The order is fixed: prepare sets the offsets and buffers, the forward pass fills F and Fsum, and
// the reverse pass receives the table for the middle layers. finish then needs Fsum and Rsum0 for
// the end layers.
void haplotype_graph::expectation(const genotype_graph* G, const hmm_parameters& P, Table& table,
                                  haplotype_graph_workspace& W) const {
	checkPool(*G, false);
	prepare(*G, P, &table, false, W);
	forwardPass(*G, P, nullptr, W);
	backwardPass(*G, P, nullptr, &table, false, W);
	finish(*G, nullptr, table, W);
}

void haplotype_graph::expectation(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, Table& table) const {
	haplotype_graph_workspace W;
	expectation(G, P, mask, table, W);
}

void haplotype_graph::expectation(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, Table& table,
                                  haplotype_graph_workspace& W) const {
	checkPool(*G, true);
	// The mask must have one entry per layer, matching the table.
	if (mask.size() != static_cast<size_t>(G->nLayers()))
		throw myException("Graph copying model: the slot mask of " + G->name + " has " + sutils::int2str(static_cast<int>(mask.size())) +
		          " layers, the graph " + sutils::int2str(G->nLayers()));
	prepare(*G, P, &table, false, W);
	forwardPass(*G, P, &mask, W);
	backwardPass(*G, P, &mask, &table, false, W);
	finish(*G, &mask, table, W);
}

namespace {

// Snapshots of a pass, unpadded: per segment, nodes x pieces values.
void unpack(const std::vector<double>& flat, const std::vector<size_t>& offset, const genotype_graph& G,
            const haplotype_graph& H, const std::vector<int>& segment_site, bool last_site,
            std::vector<std::vector<double>>& out) {
	// Copies the first K values of each node's padded row of stride Kp. K comes from the last site
	// of each segment for forward snapshots, or from the first site for reverse snapshots,
	// matching the offsets prepare used.
	const int S = G.nSegments();
	out.assign(S, {});
	for (int s = 0; s < S; s++) {
		const int c = last_site ? segment_site[s + 1] - 1 : segment_site[s];
		const int K = H.nPieces(H.site_block[c]);
		const int Kp = gk::padded(K);
		for (uint32_t g = 0; g < G.HapsC[s]; g++)
			out[s].insert(out[s].end(), flat.begin() + offset[s] + g * Kp, flat.begin() + offset[s] + g * Kp + K);
	}
}

}  // namespace

// No table is passed, so only the graph and parameter checks apply; R is not kept.
void haplotype_graph::forward(const genotype_graph* G, const hmm_parameters& P, std::vector<std::vector<double>>& F,
                              std::vector<std::vector<double>>& Fsum) const {
	haplotype_graph_workspace W;
	prepare(*G, P, nullptr, false, W);
	forwardPass(*G, P, nullptr, W);
	unpack(W.F, W.F_offset, *G, *this, W.segment_site, true, F);
	Fsum.assign(G->nSegments(), {});
	for (int s = 0; s < G->nSegments(); s++)
		Fsum[s].assign(W.Fsum.begin() + W.Fsum_offset[s], W.Fsum.begin() + W.Fsum_offset[s] + G->HapsC[s]);
}

void haplotype_graph::forward(const genotype_graph* G, const hmm_parameters& P, const Mask& mask,
                              std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& Fsum) const {
	haplotype_graph_workspace W;
	prepare(*G, P, nullptr, false, W);
	forwardPass(*G, P, &mask, W);
	unpack(W.F, W.F_offset, *G, *this, W.segment_site, true, F);
	Fsum.assign(G->nSegments(), {});
	for (int s = 0; s < G->nSegments(); s++)
		Fsum[s].assign(W.Fsum.begin() + W.Fsum_offset[s], W.Fsum.begin() + W.Fsum_offset[s] + G->HapsC[s]);
}

void haplotype_graph::backward(const genotype_graph* G, const hmm_parameters& P, std::vector<std::vector<double>>& R,
                               std::vector<double>& Rsum0) const {
	haplotype_graph_workspace W;
	// keepR is set so the reverse snapshots survive for unpack; no table is filled.
	prepare(*G, P, nullptr, true, W);
	backwardPass(*G, P, nullptr, nullptr, true, W);
	unpack(W.R, W.R_offset, *G, *this, W.segment_site, false, R);
	Rsum0.assign(W.Rsum0.begin(), W.Rsum0.begin() + G->HapsC[0]);
}

void haplotype_graph::backward(const genotype_graph* G, const hmm_parameters& P, const Mask& mask,
                               std::vector<std::vector<double>>& R, std::vector<double>& Rsum0) const {
	haplotype_graph_workspace W;
	prepare(*G, P, nullptr, true, W);
	backwardPass(*G, P, &mask, nullptr, true, W);
	unpack(W.R, W.R_offset, *G, *this, W.segment_site, false, R);
	Rsum0.assign(W.Rsum0.begin(), W.Rsum0.begin() + G->HapsC[0]);
}
