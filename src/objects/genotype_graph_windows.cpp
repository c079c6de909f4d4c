// Windows of segments for the copying model and the per-slot move masks.

#include <algorithm>
#include <cmath>

#include "objects/genotype_graph.h"
#include "utils/autils.h"

int64_t genotype_graph::windowLength(double megabases, int64_t span) {
	// Worked out in double and clamped before the conversion: a window
	// larger than the chromosome is the whole chromosome, and none is 0.
	const int64_t hi = std::max<int64_t>(1, span);
	const double bp = std::floor(1e6 * megabases);
	if (!(bp >= 1.0)) return 1;
	if (bp >= static_cast<double>(hi)) return hi;
	return static_cast<int64_t>(bp);
}

void genotype_graph::cluster(int64_t span, int64_t window, std::vector<int>& fromSite, std::vector<int>& toSite,
                             std::vector<int>& fromSeg, std::vector<int>& toSeg) const {
	fromSite.clear();
	toSite.clear();
	fromSeg.clear();
	toSeg.clear();
	const int n = nSegments();
	if (n == 0) return;
	window = std::max<int64_t>(1, window);
	if (span >= 1) window = std::min(window, span);
	int64_t d = span / window;
	if (d <= 0) d = 1;
	int minSeg = static_cast<int>(n / d);
	if (minSeg < 2) minSeg = 2;

	std::vector<std::vector<int>> items(n);
	int site = 0;
	for (int s = 0; s < n; s++) {
		items[s] = {s, site, site + static_cast<int>(HapsS[s]) - 1};
		site += static_cast<int>(HapsS[s]);
	}
	std::vector<std::vector<std::vector<int>>> windows;
	autils::decompose(minSeg, items, windows);
	for (const auto& w : windows) {
		fromSite.push_back(w.front()[1]);
		toSite.push_back(w.back()[2]);
		fromSeg.push_back(w.front()[0]);
		toSeg.push_back(w.back()[0]);
	}
}

void genotype_graph::mask(std::vector<std::vector<std::vector<std::vector<bool>>>>& M) const {
	const int L = nLayers();
	M.assign(slots(), std::vector<std::vector<std::vector<bool>>>(L));
	for (int l = 0; l < L; l++) {
		const uint32_t rows = l == 0 ? 1 : HapsC[l - 1];
		const uint32_t cols = l == L - 1 ? 1 : HapsC[l];
		for (int s = 0; s < slots(); s++) {
			// The product of the from-nodes and to-nodes the slot uses, not
			// only the pairs single transitions make.
			uint32_t fromSet = 0, toSet = 0;
			for (uint32_t t = probsI[l]; t < probsI[l] + probsC[l]; t++) {
				const uint8_t b = trans[t * slots() + s];
				fromSet |= 1u << (b & 15);
				toSet |= 1u << (b >> 4);
			}
			auto& m = M[s][l];
			m.assign(rows, std::vector<bool>(cols, false));
			for (uint32_t f = 0; f < rows; f++)
				if (fromSet >> f & 1)
					for (uint32_t g = 0; g < cols; g++)
						if (toSet >> g & 1) m[f][g] = true;
		}
	}
}

void genotype_graph::mask1D(int l, std::vector<bool>& F) const {
	F.assign(256, false);
	for (uint32_t i = probsI[l] * slots(); i < (probsI[l] + probsC[l]) * slots(); i++) F[trans[i]] = true;
}

int genotype_graph::countHaps(int l) const {
	std::vector<bool> F;
	mask1D(l, F);
	return static_cast<int>(std::count(F.begin(), F.end(), true));
}
