// Windows, layers and the public entry points of the window copying model.

#include "models/haplotype_segment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "models/haplotype_segment_kernels.h"
#include "models/vector_clones.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

constexpr int max_nodes = haplotype_segment_workspace::max_nodes;

uint8_t allNodes(uint32_t n) { return static_cast<uint8_t>((1u << n) - 1u); }

// 64 sites of h from site `site` on, site `site` in the low bit; sites
// past its bytes read as 0.
inline uint64_t sitesFrom(const chaplotype& h, size_t site) {
	const unsigned shift = static_cast<unsigned>(site) & 63u;
	const uint64_t lo = h.word(site >> 6);
	return shift ? lo >> shift | h.word((site >> 6) + 1) << (64 - shift) : lo;
}

static_assert(std::endian::native == std::endian::little, "the gather writes 8 bytes as one little-endian word");

// Transposes 8 x 8 bytes: afterwards byte r of w[c] is what byte c of
// w[r] was.
inline void transposeBytes(uint64_t (&w)[8]) {
	auto swap = [&](int r, int q, unsigned shift, uint64_t low) {
		const uint64_t x = w[r], y = w[q];
		w[r] = (x & low) | ((y << shift) & ~low);
		w[q] = ((x >> shift) & low) | (y & ~low);
	};
	for (int r = 0; r < 4; r++) swap(r, r + 4, 32, 0x00000000FFFFFFFFull);
	for (int r : {0, 1, 4, 5}) swap(r, r + 2, 16, 0x0000FFFF0000FFFFull);
	for (int r : {0, 2, 4, 6}) swap(r, r + 1, 8, 0x00FF00FF00FF00FFull);
}

// Transposes 8 x 8 bits: afterwards bit r of byte c is what bit c of byte
// r was.
inline uint64_t transposeBits(uint64_t x) {
	uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
	x ^= t ^ (t << 7);
	t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
	x ^= t ^ (t << 14);
	t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
	return x ^ t ^ (t << 28);
}

// Site-major copy of the conditioning alleles of sites a .. b, one bit per
// allele, laid out as haplotype_segment_workspace::alleles says: both
// passes then read one row per site instead of K scattered bits. Each
// haplotype's sites are read 64 at a time; 8 haplotypes x 64 sites are
// transposed into 8 words of 8 sites x 8 haplotypes, each written whole. A
// partial last block leaves the padding bits 0. common[i] gets the allele
// all K haplotypes carry at site a + i, 2 where they differ (and for K = 0).
VK_VECTOR_CLONES void gather(uint8_t* dst, uint8_t* common, size_t kp, const std::vector<chaplotype>& H, const std::vector<int>& cond,
                             int a, int b) {
	const size_t K = cond.size(), n = static_cast<size_t>(b - a + 1);
	constexpr uint64_t eachByte = 0x0101010101010101ull;
	for (size_t first = 0; first < n; first += 64) {
		// Byte c of ones[k] (zeros[k]) is not 0 when some haplotype
		// carries a 1 (a 0) at site first + 8 k + c.
		uint64_t ones[8] = {}, zeros[8] = {};
		for (size_t g0 = 0; g0 < K; g0 += 8) {
			const size_t rows = std::min<size_t>(8, K - g0);
			const uint64_t present = ((uint64_t{1} << rows) - 1) * eachByte;
			uint64_t w[8] = {};
			for (size_t r = 0; r < rows; r++) w[r] = sitesFrom(H[cond[g0 + r]], static_cast<size_t>(a) + first);
			// Now byte r of w[k] holds haplotype g0 + r at sites first + 8 k ..
			transposeBytes(w);
			for (size_t k = 0; k < 8; k++) {
				// ... and byte c of x the 8 haplotypes at site first + 8 k + c.
				const uint64_t x = transposeBits(w[k]);
				std::memcpy(dst + (first / 8 + k) * kp + g0, &x, 8);
				ones[k] |= x;
				zeros[k] |= ~x & present;
			}
		}
		for (size_t i = first; i < std::min(n, first + 64); i++) {
			const unsigned shift = static_cast<unsigned>(8 * (i % 8));
			const bool one = (ones[(i - first) / 8] >> shift & 0xFFu) != 0, zero = (zeros[(i - first) / 8] >> shift & 0xFFu) != 0;
			common[i] = one && zero ? 2 : one ? 1 : zero ? 0 : 2;
		}
	}
}

// Cells of one layer: cells[m][n] = sum over g of (F[m, g] x nrho + Fs[m] x
// rho_k) x B[n, g] for the pairs of `rows` (bit n of rows[m]); returns their
// sum in row-major order.
VK_VECTOR_CLONES double layerCells(double (&cells)[8][8], const uint8_t* rows, uint32_t Cp, uint32_t C, const double* F,
                                   const double* Fs, const double* B, double nrho, double rho_k, double* src, int Kp) {
	const size_t kp = static_cast<size_t>(Kp);
	double Z = 0.0;
	for (uint32_t m = 0; m < Cp; m++) {
		const uint8_t targets = rows[m];
		if (targets == 0) continue;
		segment_kernels::switchSet(src, F + m * kp, nrho, Fs[m] * rho_k, Kp);
		for (uint32_t n = 0; n < C; n++) {
			if (!(targets >> n & 1)) continue;
			cells[m][n] = segment_kernels::dot(src, B + n * kp, Kp);
			Z += cells[m][n];
		}
	}
	return Z;
}

}

haplotype_segment::haplotype_segment(const std::vector<chaplotype>& haplotypes_,
                                     const std::vector<std::vector<int>>& conditional_index_,
                                     const std::vector<int>& segment_first_, const std::vector<int>& segment_last_,
                                     const std::vector<int>& snp_first_, const std::vector<int>& snp_last_)
	: haplotypes(haplotypes_), conditional_index(conditional_index_), snp_first(snp_first_), snp_last(snp_last_),
	  segment_first(segment_first_), segment_last(segment_last_), ws(own) {}

haplotype_segment::haplotype_segment(const std::vector<chaplotype>& haplotypes_,
                                     const std::vector<std::vector<int>>& conditional_index_,
                                     const std::vector<int>& segment_first_, const std::vector<int>& segment_last_,
                                     const std::vector<int>& snp_first_, const std::vector<int>& snp_last_,
                                     haplotype_segment_workspace& workspace)
	: haplotypes(haplotypes_), conditional_index(conditional_index_), snp_first(snp_first_), snp_last(snp_last_),
	  segment_first(segment_first_), segment_last(segment_last_), ws(workspace) {}

haplotype_segment::~haplotype_segment() = default;

void haplotype_segment::prepare(const genotype_graph& G, const hmm_parameters& P, const Mask* mask) {
	const int S = G.nSegments();
	const int L = std::max(G.nLayers(), S + 1);
	// The buffers hold at most max_nodes nodes per segment (a larger graph
	// would write past them), and a segment without sites would stall the
	// walk over sites.
	for (int s = 0; s < S; s++)
		if (G.HapsC[s] < 1 || G.HapsC[s] > static_cast<uint32_t>(max_nodes) || G.HapsS[s] < 1)
			throw myException("Window model: segment " + sutils::int2str(s) + " of " + G.name + " has "
				+ sutils::int2str(static_cast<int>(G.HapsC[s])) + " nodes and " + sutils::int2str(static_cast<int>(G.HapsS[s]))
				+ " sites (1 to 8 nodes and at least one site expected)");
	ws.segment_site.resize(static_cast<size_t>(S) + 1);
	ws.segment_site[0] = 0;
	for (int s = 0; s < S; s++) ws.segment_site[s + 1] = ws.segment_site[s] + static_cast<int>(G.HapsS[s]);

	const size_t W = snp_first.size();
	if (segment_first.size() != W || segment_last.size() != W || snp_last.size() != W || conditional_index.size() < W)
		throw myException("Window model: window lists of different lengths for " + G.name);
	const int sites = ws.segment_site[S];
	// Layer 0 comes from window 0's pass through site 0 and the last layer
	// from the last window's pass through the last segment.
	if (W > 0 && (segment_first[0] != 0 || segment_last[W - 1] != S - 1))
		throw myException("Window model: the windows of " + G.name + " do not cover the graph from its first to its last segment");
	for (size_t w = 0; w < W; w++) {
		const int f = segment_first[w], l = segment_last[w];
		if (f < 0 || f > l || l >= S || snp_first[w] != ws.segment_site[f] || snp_last[w] != ws.segment_site[l + 1] - 1)
			throw myException("Window model: window " + sutils::int2str(static_cast<int>(w)) + " of " + G.name
				+ " does not match the graph's segments");
	}
	if (sites > 1 && (P.nrho.size() < static_cast<size_t>(sites - 1) || P.rho_k.size() < static_cast<size_t>(sites - 1)))
		throw myException("Window model: parameters cover fewer sites than the graph of " + G.name);

	// [layer][node] bit sets; rows m of layer l are nodes of segment l - 1
	// (one start row for layer 0), columns n nodes of segment l (one end
	// column for the last layer).
	ws.column_bits.assign(static_cast<size_t>(L) * max_nodes, 0);
	ws.row_bits.assign(static_cast<size_t>(L) * max_nodes, 0);
	for (int l = 0; l < L; l++) {
		const uint32_t rows = l == 0 ? 1 : (l - 1 < S ? G.HapsC[l - 1] : 0);
		const uint32_t cols = l >= S ? 1 : G.HapsC[l];
		uint8_t* column = &ws.column_bits[static_cast<size_t>(l) * max_nodes];
		uint8_t* row = &ws.row_bits[static_cast<size_t>(l) * max_nodes];
		if (!mask) {
			for (uint32_t n = 0; n < cols; n++) column[n] = allNodes(rows);
			for (uint32_t m = 0; m < rows; m++) row[m] = allNodes(cols);
			continue;
		}
		if (static_cast<size_t>(l) >= mask->size()) continue;
		const auto& M = (*mask)[l];
		for (uint32_t m = 0; m < rows && m < M.size(); m++)
			for (uint32_t n = 0; n < cols && n < M[m].size(); n++)
				if (M[m][n]) {
					column[n] |= static_cast<uint8_t>(1u << m);
					row[m] |= static_cast<uint8_t>(1u << n);
				}
	}
}

void haplotype_segment::startWindow(window_run& r, const genotype_graph& G, int w) const {
	using W = haplotype_segment_workspace;
	haplotype_segment_workspace& ws = r.ws;
	// The conditioning lists are checked window by window: a window may
	// start while the owner is still choosing the next one's.
	const std::vector<int>& cond = conditional_index[w];
	const uint32_t sites = static_cast<uint32_t>(ws.segment_site.back());
	for (const int h : cond)
		if (h < 0 || static_cast<size_t>(h) >= haplotypes.size() || haplotypes[h].size() < sites)
			throw myException("Window model: conditioning haplotype " + sutils::int2str(h) + " of " + G.name
				+ " does not exist or is shorter than the graph");
	r.K = static_cast<int>(cond.size());
	r.Kp = (r.K + W::lanes - 1) / W::lanes * W::lanes;
	const int Kp = r.Kp;
	const int a = snp_first[w], b = snp_last[w], f = segment_first[w], l = segment_last[w];
	const size_t n = static_cast<size_t>(b - a + 1), kp = static_cast<size_t>(Kp);

	size_t rows = 0;
	ws.F_offset.resize(static_cast<size_t>(l - f + 1));
	for (int s = f; s <= l; s++) {
		ws.F_offset[s - f] = rows;
		rows += G.HapsC[s];
	}
	W::grow(ws.alleles, (n + 63) / 64 * 8 * kp);
	W::grow(ws.common, n);
	W::grow(ws.source, kp);
	W::grow(ws.F, rows * kp);
	W::grow(ws.Fs, rows);
	W::grow(ws.B, rows * kp);
	ws.Bs.clear();

	gather(ws.alleles.data(), ws.common.data(), kp, haplotypes, cond, a, b);
}

void haplotype_segment::layer(const window_run& r, const genotype_graph& G, const hmm_parameters& P, int w, int s, bool masked,
                              Table& out) const {
	haplotype_segment_workspace& ws = r.ws;
	const int Kp = r.Kp;
	const int f = segment_first[w];
	const uint32_t Cp = G.HapsC[s - 1], C = G.HapsC[s];
	const int i = ws.segment_site[s] - 1;
	const double nr = P.nrho[i], rk = P.rho_k[i];
	const size_t kp = static_cast<size_t>(Kp);
	const double* Fm = ws.F.data() + ws.F_offset[s - 1 - f] * kp;
	const double* Fsm = ws.Fs.data() + ws.F_offset[s - 1 - f];
	const double* Bn = ws.B.data() + ws.F_offset[s - f] * kp;
	const uint8_t* rowBits = &ws.row_bits[static_cast<size_t>(s) * max_nodes];
	std::vector<std::vector<double>>& T = out[s];

	double cells[max_nodes][max_nodes];
	const double Z = layerCells(cells, rowBits, Cp, C, Fm, Fsm, Bn, nr, rk, ws.source.data(), Kp);
	for (uint32_t m = 0; m < Cp; m++) {
		for (uint32_t n = 0; n < C; n++) {
			if (rowBits[m] >> n & 1) T[m][n] = cells[m][n];
			else if (masked) T[m][n] = 0.0;
		}
	}
	const char* model = masked ? "PED" : "UNR";
	if (Z < 1e-300 || std::isnan(Z)) {
		throw myException(std::string(Z < 1e-300 ? "Underflow" : "Nan") + " in expectation" + model + " / i=" + G.name
			+ " s=" + sutils::int2str(w) + " b=" + sutils::int2str(s) + " sp=" + sutils::double2str(Z, 10));
	}
	for (uint32_t m = 0; m < Cp; m++) {
		const uint8_t targets = rowBits[m];
		for (uint32_t n = 0; n < C; n++)
			if (targets >> n & 1) T[m][n] /= Z;
	}
}

void haplotype_segment::checkTable(const genotype_graph& G, const Table& out) const {
	// Every cell a window may write must exist: layer l has a row per node
	// of segment l - 1 (one for layer 0) and a column per node of segment l
	// (one for the last layer).
	const int S = G.nSegments();
	bool fits = G.nLayers() == S + 1 && out.size() >= static_cast<size_t>(S + 1);
	for (int l = 0; fits && l <= S; l++) {
		const size_t rows = l == 0 ? 1 : G.HapsC[l - 1], cols = l == S ? 1 : G.HapsC[l];
		fits = out[l].size() >= rows;
		for (size_t m = 0; fits && m < rows; m++) fits = out[l][m].size() >= cols;
	}
	if (!fits) throw myException("Window model: the posterior table does not fit the layers of " + G.name);
}

void haplotype_segment::runWindow(window_run& r, const genotype_graph& G, const hmm_parameters& P, int w, bool masked, int lastLayer,
                                  Table& out, const pass_fork* fork) const {
	const haplotype_segment_workspace& ws = r.ws;
	const int W = windows();
	const int f = segment_first[w], l = segment_last[w];
	startWindow(r, G, w);
	// The passes write apart: the forward snapshots and the last layer, the
	// backward snapshots and layer 0.
	auto forward = [&](haplotype_segment_workspace* scratch) {
		forwardPass(r, scratch ? *scratch : r.ws, G, P, w, masked);
		if (w == W - 1) {
			const int L = G.nLayers() - 1;
			const double* last = ws.Fs.data() + ws.F_offset[l - f];
			double T = 0.0;
			for (uint32_t m = 0; m < G.HapsC[l]; m++) T += last[m];
			for (uint32_t m = 0; m < G.HapsC[l]; m++) out[L][m][0] = last[m] / T;
		}
	};
	auto backward = [&](haplotype_segment_workspace* scratch) {
		backwardPass(r, scratch ? *scratch : r.ws, G, P, w);
		if (w == 0) {
			double sum = 0.0;
			for (const double x : ws.Bs) sum += x;
			for (size_t n = 0; n < ws.Bs.size(); n++) out[0][0][n] = sum == 0.0 ? ws.Bs[n] : ws.Bs[n] / sum;
		}
	};
	if (fork) (*fork)(forward, backward);
	else {
		forward(nullptr);
		backward(nullptr);
	}
	for (int s = f + 1; s <= std::min(l, lastLayer); s++) layer(r, G, P, w, s, masked, out);
}

void haplotype_segment::run(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, Table& out) {
	prepare(G, P, mask);
	checkTable(G, out);
	// One window after the other: a layer two windows share is written
	// twice and keeps the later window's values.
	window_run r{ws};
	for (int w = 0; w < windows(); w++) runWindow(r, G, P, w, mask != nullptr, segment_last[w], out, nullptr);
	K = r.K;
	Kp = r.Kp;
}

void haplotype_segment::begin(const genotype_graph* graph, const hmm_parameters& P, Table& out) {
	prepare(*graph, P, nullptr);
	checkTable(*graph, out);
}

void haplotype_segment::window(int w, const genotype_graph* graph, const hmm_parameters& P, Table& out,
                               haplotype_segment_workspace& scratch, const pass_fork* fork) const {
	// Another thread's workspace takes the individual's prepared tables
	// first.
	if (&scratch != &ws) {
		scratch.segment_site = ws.segment_site;
		scratch.column_bits = ws.column_bits;
		scratch.row_bits = ws.row_bits;
	}
	// A layer the next window shares is left to it.
	const int lastLayer = w + 1 < windows() ? std::min(segment_last[w], segment_first[w + 1]) : segment_last[w];
	window_run r{scratch};
	runWindow(r, *graph, P, w, false, lastLayer, out, fork);
}

void haplotype_segment::expectation(const genotype_graph* graph, const hmm_parameters& P, Table& out) {
	run(*graph, P, nullptr, out);
}

void haplotype_segment::expectation(const genotype_graph* graph, const hmm_parameters& P, const Mask& mask, Table& out) {
	run(*graph, P, &mask, out);
}

void haplotype_segment::copyForward(const genotype_graph& G, int w, std::vector<std::vector<double>>& F,
                                    std::vector<std::vector<double>>& Fs) const {
	const int f = segment_first[w], l = segment_last[w];
	const size_t kp = static_cast<size_t>(Kp), k = static_cast<size_t>(K);
	for (int s = f; s <= l; s++) {
		const size_t first = ws.F_offset[s - f], C = G.HapsC[s];
		std::vector<double> v(C * k);
		for (size_t n = 0; n < C; n++) std::copy_n(ws.F.begin() + static_cast<std::ptrdiff_t>((first + n) * kp), k, v.begin() + static_cast<std::ptrdiff_t>(n * k));
		F.push_back(std::move(v));
		Fs.emplace_back(ws.Fs.begin() + static_cast<std::ptrdiff_t>(first), ws.Fs.begin() + static_cast<std::ptrdiff_t>(first + C));
	}
}

void haplotype_segment::copyBackward(const genotype_graph& G, int w, std::vector<std::vector<double>>& B,
                                     std::vector<double>& Bs) const {
	const int f = segment_first[w], l = segment_last[w];
	const size_t kp = static_cast<size_t>(Kp), k = static_cast<size_t>(K);
	for (int s = f + 1; s <= l; s++) {
		const size_t first = ws.F_offset[s - f], C = G.HapsC[s];
		std::vector<double> v(C * k);
		for (size_t n = 0; n < C; n++) std::copy_n(ws.B.begin() + static_cast<std::ptrdiff_t>((first + n) * kp), k, v.begin() + static_cast<std::ptrdiff_t>(n * k));
		B.push_back(std::move(v));
	}
	Bs.insert(Bs.end(), ws.Bs.begin(), ws.Bs.end());
}

void haplotype_segment::inspectForward(const genotype_graph& G, const hmm_parameters& P, int w, bool masked) {
	window_run r{ws};
	startWindow(r, G, w);
	forwardPass(r, ws, G, P, w, masked);
	K = r.K;
	Kp = r.Kp;
}

void haplotype_segment::inspectBackward(const genotype_graph& G, const hmm_parameters& P, int w) {
	window_run r{ws};
	startWindow(r, G, w);
	backwardPass(r, ws, G, P, w);
	K = r.K;
	Kp = r.Kp;
}

void haplotype_segment::forward(int w, const genotype_graph* graph, const hmm_parameters& P, std::vector<std::vector<double>>& F,
                                std::vector<std::vector<double>>& Fs) {
	prepare(*graph, P, nullptr);
	inspectForward(*graph, P, w, false);
	copyForward(*graph, w, F, Fs);
}

void haplotype_segment::forward(int w, const genotype_graph* graph, const hmm_parameters& P, const Mask& mask,
                                std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& Fs) {
	prepare(*graph, P, &mask);
	inspectForward(*graph, P, w, true);
	copyForward(*graph, w, F, Fs);
}

void haplotype_segment::backward(int w, const genotype_graph* graph, const hmm_parameters& P, std::vector<std::vector<double>>& B,
                                 std::vector<double>& Bs) {
	prepare(*graph, P, nullptr);
	inspectBackward(*graph, P, w);
	copyBackward(*graph, w, B, Bs);
}

void haplotype_segment::backward(int w, const genotype_graph* graph, const hmm_parameters& P, const Mask& mask,
                                 std::vector<std::vector<double>>& B, std::vector<double>& Bs) {
	prepare(*graph, P, &mask);
	inspectBackward(*graph, P, w);
	copyBackward(*graph, w, B, Bs);
}
