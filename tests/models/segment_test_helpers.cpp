/*
 * Builds small genotype graphs, windows, slot masks, parameters, haplotypes and conditioning sets
 * for tests of the window copying model, and computes a reference posterior table by brute force.
 * Cumulative site offsets from firstSites let addWindow turn a segment range into a site range for
 * wholeGraph and overlapping. reference works window by window. For each window it enumerates
 * every node path the mask allows, scores each path with a long-double forward pass over that
 * window's conditioning haplotypes, and normalises the path sums into the table. maxDifference
 * then compares that table against another one.
 */
#include "segment_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace segtest {

// Each character of a node string that is '1' gives allele 1 and any other character gives allele
// 0; each inner vector becomes one segment through pushHaps, in order.
std::unique_ptr<genotype_graph> makeGraph(const std::vector<std::vector<std::string>>& segments, const std::string& name) {
	auto G = std::make_unique<genotype_graph>(unit_type::unrelated, 0);
	G->name = name;
	for (const auto& nodes : segments) {
		std::vector<std::vector<bool>> H;
		for (const std::string& text : nodes) {
			std::vector<bool> bits;
			for (const char c : text) bits.push_back(c == '1');
			H.push_back(bits);
		}
		G->pushHaps(H);
	}
	// The transition index arrays get one zeroed entry per layer, S + 1 in all, and no transitions
	// are pushed.
	G->probsI.assign(segments.size() + 1, 0);
	G->probsC.assign(segments.size() + 1, 0);
	return G;
}

// All nodes of one segment share the drawn site count n, so a segment of C nodes is C random
// strings of length n.
std::unique_ptr<genotype_graph> randomGraph(std::mt19937& rng, int nSegments, int maxNodes, int maxSites) {
	std::uniform_int_distribution<int> nodes(1, maxNodes), sites(1, maxSites), bit(0, 1);
	std::vector<std::vector<std::string>> segments(nSegments);
	for (auto& seg : segments) {
		const int C = nodes(rng), n = sites(rng);
		for (int c = 0; c < C; c++) {
			std::string s;
			for (int k = 0; k < n; k++) s += bit(rng) ? '1' : '0';
			seg.push_back(s);
		}
	}
	return makeGraph(segments, "rnd");
}

namespace {

// Prefix sums of the segment site counts: first[s] is the index of segment s's first site and
// first[S] is the total, so HapsS = {2, 1, 3} gives {0, 2, 3, 6}.
std::vector<int> firstSites(const genotype_graph& G) {
	std::vector<int> first(G.nSegments() + 1, 0);
	for (int s = 0; s < G.nSegments(); s++) first[s + 1] = first[s] + static_cast<int>(G.HapsS[s]);
	return first;
}

void addWindow(windows& w, const std::vector<int>& first, int f, int l) {
	w.segment_first.push_back(f);
	w.segment_last.push_back(l);
	w.snp_first.push_back(first[f]);
	// The last site is one before the next segment's first site: with the offsets {0, 2, 3, 6},
	// segments 1 to 2 span sites 2 to 5.
	w.snp_last.push_back(first[l + 1] - 1);
}

}

windows wholeGraph(const genotype_graph& G) {
	windows w;
	addWindow(w, firstSites(G), 0, G.nSegments() - 1);
	return w;
}

windows overlapping(const genotype_graph& G, int span) {
	windows w;
	const std::vector<int> first = firstSites(G);
	const int S = G.nSegments();
	int f = 0;
	while (true) {
		// A window ends at the graph's last segment at the latest, so the final window may be
		// shorter than span.
		const int l = std::min(S - 1, f + span - 1);
		addWindow(w, first, f, l);
		if (l == S - 1) break;
		// The next window starts one before this one's end, so consecutive windows share two
		// segments: with 6 segments and span 4 the windows are 0 to 3 and 2 to 5.
		f = l - 1;
	}
	return w;
}

Mask randomMask(std::mt19937& rng, const genotype_graph& G, double p) {
	Mask M = fullMask(G);
	std::bernoulli_distribution allow(p);
	for (auto& layer : M)
		for (auto& row : layer)
			for (size_t n = 0; n < row.size(); n++) row[n] = allow(rng);
	// One path kept open end to end.
	int prev = 0;
	// Layer l runs from a node of segment l - 1 (row 0 at layer 0) to a node of segment l, and the
	// last layer goes to column 0, so the cells [0][0][n0], [1][n0][n1], ..., [S][n(S-1)][0] are
	// forced true.
	for (int l = 0; l < G.nLayers(); l++) {
		const int next = l < G.nSegments() ? std::uniform_int_distribution<int>(0, G.HapsC[l] - 1)(rng) : 0;
		M[l][prev][next] = true;
		prev = next;
	}
	return M;
}

Mask fullMask(const genotype_graph& G) {
	const int L = G.nLayers(), S = G.nSegments();
	Mask M(L);
	for (int l = 0; l < L; l++) {
		// Layer 0 has a single entry row and layer S a single exit column; with HapsC = {2, 3} the
		// layers are 1 x 2, 2 x 3 and 3 x 1.
		const size_t rows = l == 0 ? 1 : G.HapsC[l - 1];
		const size_t cols = l >= S ? 1 : G.HapsC[l];
		M[l].assign(rows, std::vector<bool>(cols, true));
	}
	return M;
}

hmm_parameters randomParameters(std::mt19937& rng, int sites, int N, int K) {
	hmm_parameters P;
	// One interval per pair of neighbouring sites; fewer than two sites leave every vector empty.
	const size_t n = sites > 1 ? static_cast<size_t>(sites - 1) : 0;
	std::uniform_real_distribution<double> dist(0.0, 6.0);
	P.t.resize(n);
	// The 1e-5 offset keeps every distance above zero, in the range 1e-5 to 6 + 1e-5.
	for (double& t : P.t) t = 1e-5 + dist(rng);
	P.rho.assign(n, 0.0);
	P.rho_k.assign(n, 0.0);
	P.nrho.assign(n, 0.0);
	// The three interval vectors are sized to n before update(N, K) runs on the distances.
	P.update(N, K);
	return P;
}

std::vector<chaplotype> randomHaplotypes(std::mt19937& rng, int nHaps, int sites, double ones) {
	std::vector<chaplotype> H;
	std::bernoulli_distribution bit(ones);
	for (int h = 0; h < nHaps; h++) {
		std::vector<bool> v(sites);
		for (int j = 0; j < sites; j++) v[j] = bit(rng);
		H.emplace_back(v);
	}
	return H;
}

std::vector<std::vector<int>> randomConditioning(std::mt19937& rng, int nWindows, int nHaps, int K) {
	std::vector<std::vector<int>> cond(nWindows);
	std::vector<int> all(nHaps);
	for (int h = 0; h < nHaps; h++) all[h] = h;
	for (auto& c : cond) {
		std::shuffle(all.begin(), all.end(), rng);
		// Each window reshuffles the full index list and takes its first K, so a window's indexes
		// are distinct; K must not exceed nHaps.
		c.assign(all.begin(), all.begin() + K);
	}
	return cond;
}

Table table(const genotype_graph& G, double fill) {
	// Every layer gets 8 x 8 cells whatever its node counts, so cells past a layer's nodes keep
	// fill.
	return Table(G.nLayers(), std::vector<std::vector<double>>(8, std::vector<double>(8, fill)));
}

Table reference(const genotype_graph& G, const std::vector<chaplotype>& H, const std::vector<std::vector<int>>& cond,
                const windows& win, const hmm_parameters& P, const Mask* mask, double fill) {
	using real = long double;
	Table out = table(G, fill);
	const int S = G.nSegments(), L = G.nLayers(), W = static_cast<int>(win.snp_first.size());
	// Without a mask every cell is allowed; with one, indexes outside the layer's rows or columns
	// count as disallowed.
	auto allowed = [&](int l, int m, int n) {
		if (!mask) return true;
		const auto& M = (*mask)[l];
		return static_cast<size_t>(m) < M.size() && static_cast<size_t>(n) < M[m].size() && M[m][n];
	};
	// True when some row of layer f leads into node n of the window's first segment.
	auto entry = [&](int f, int n) {
		const int rows = f == 0 ? 1 : static_cast<int>(G.HapsC[f - 1]);
		for (int m = 0; m < rows; m++)
			if (allowed(f, m, n)) return true;
		return false;
	};
	// True when node n of the window's last segment leads to some column of layer l + 1; after the
	// graph's last segment only the exit column 0 exists.
	auto exit = [&](int l, int n) {
		const int cols = l == S - 1 ? 1 : static_cast<int>(G.HapsC[l + 1]);
		for (int c = 0; c < cols; c++)
			if (allowed(l + 1, n, c)) return true;
		return false;
	};

	for (int w = 0; w < W; w++) {
		const int f = win.segment_first[w], l = win.segment_last[w], a = win.snp_first[w];
		const std::vector<int>& C = cond[w];
		std::vector<std::vector<std::vector<real>>> cells(l + 1);
		// Layer s joins segment s - 1 to segment s, so only the window's inner layers f + 1 .. l
		// get transition sums.
		for (int s = f + 1; s <= l; s++) cells[s].assign(G.HapsC[s - 1], std::vector<real>(G.HapsC[s], 0.0L));
		std::vector<real> first(G.HapsC[f], 0.0L), last(G.HapsC[l], 0.0L);

		// Plain forward pass of the copying model for one path's haplotype.
		auto likelihood = [&](const std::vector<int>& path) {
			std::vector<real> alpha(C.size(), 0.0L);
			// j counts sites from the window's first site a, across all segments of the path.
			int j = a;
			for (int s = f; s <= l; s++)
				for (uint32_t k = 0; k < G.HapsS[s]; k++, j++) {
					const int x = G.getA(s, path[s - f], static_cast<int>(k));
					real tot = 0.0L;
					// tot is taken from the previous site's alpha before this site overwrites it.
					for (const real v : alpha) tot += v;
					for (size_t g = 0; g < C.size(); g++) {
						const real e = H[C[g]][j] == x ? P.match : P.mismatch;
						// At the first site alpha is the emission alone; later sites mix staying
						// on the same haplotype (nrho) and jumping from the total (rho_k) over the
						// interval before j, with no rescaling.
						alpha[g] = j == a ? e : (alpha[g] * P.nrho[j - 1] + tot * P.rho_k[j - 1]) * e;
					}
				}
			real tot = 0.0L;
			for (const real v : alpha) tot += v;
			return tot;
		};

		std::vector<int> path(l - f + 1, 0);
		std::function<void(int)> walk = [&](int s) {
			if (s > l) {
				const real like = likelihood(path);
				const bool in = entry(f, path.front()), out_ = exit(l, path.back());
				// A path adds to the inner transitions only if it both enters and exits under the
				// mask; the first-segment sums need only the exit and the last-segment sums only
				// the entry, since layer 0 and the last layer are written from them without their
				// own condition.
				if (in && out_)
					for (int t = f + 1; t <= l; t++) cells[t][path[t - 1 - f]][path[t - f]] += like;
				if (out_) first[path.front()] += like;
				if (in) last[path.back()] += like;
				return;
			}
			for (uint32_t n = 0; n < G.HapsC[s]; n++) {
				// Node n of segment s is tried only when the mask allows the step from the
				// previous path node at layer s.
				if (s > f && !allowed(s, path[s - 1 - f], static_cast<int>(n))) continue;
				path[s - f] = static_cast<int>(n);
				walk(s + 1);
			}
		};
		walk(f);

		// Only the last window writes the exit layer, as column 0 for each node of its last
		// segment.
		if (w == W - 1) {
			real T = 0.0L;
			for (const real v : last) T += v;
			for (uint32_t m = 0; m < G.HapsC[l]; m++) out[L - 1][m][0] = static_cast<double>(last[m] / T);
		}
		if (w == 0) {
			real T = 0.0L;
			for (const real v : first) T += v;
			// Only the first window writes the entry layer; a zero total leaves the raw sums,
			// which are then all zero.
			for (uint32_t n = 0; n < G.HapsC[0]; n++) out[0][0][n] = static_cast<double>(T == 0.0L ? first[n] : first[n] / T);
		}
		// Windows run in order, so a layer inside two overlapping windows ends with the later
		// window's values; disallowed cells are written as 0.
		for (int s = f + 1; s <= l; s++) {
			real Z = 0.0L;
			for (const auto& row : cells[s])
				for (const real v : row) Z += v;
			for (uint32_t m = 0; m < G.HapsC[s - 1]; m++)
				for (uint32_t n = 0; n < G.HapsC[s]; n++)
					out[s][m][n] = allowed(s, static_cast<int>(m), static_cast<int>(n)) ? static_cast<double>(cells[s][m][n] / Z) : 0.0;
		}
	}
	return out;
}

double maxDifference(const Table& a, const Table& b, std::string& where) {
	double worst = 0.0;
	where.clear();
	// Cells are visited in a's shape over the layers both tables have; b is read at the same
	// indexes.
	for (size_t l = 0; l < a.size() && l < b.size(); l++)
		for (size_t m = 0; m < a[l].size(); m++)
			for (size_t n = 0; n < a[l][m].size(); n++) {
				const double d = std::fabs(a[l][m][n] - b[l][m][n]);
				if (d > worst || std::isnan(d)) {
					// A NaN difference counts as infinite, so it is always reported.
					worst = std::isnan(d) ? INFINITY : d;
					std::ostringstream s;
					s << "layer " << l << " cell " << m << "," << n << ": " << a[l][m][n] << " vs " << b[l][m][n];
					where = s.str();
				}
			}
	// A layer count mismatch returns infinity after the scan, replacing whatever cell was named.
	if (a.size() != b.size()) {
		where = "different layer counts";
		return INFINITY;
	}
	return worst;
}

}  // namespace segtest
