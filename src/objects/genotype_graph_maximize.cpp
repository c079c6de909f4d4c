// The most probable path of a graph, and the haplotypes a path spells.

#include <cmath>

#include "objects/bit_copy.h"
#include "objects/genotype_graph.h"
#include "objects/key_buckets.h"
#include "utils/autils.h"
#include "utils/putils.h"

void genotype_graph::maximizePath(std::vector<int>& path) const {
	const int L = nLayers();
	path.assign(L, 0);
	if (L == 0) return;
	std::vector<double> V(probs.size(), 0.0);   // [transition] best scaled score ending there
	std::vector<int32_t> back(probs.size(), -1);  // [transition] position of its predecessor in the layer before
	for (uint32_t k = 0; k < probsC[0]; k++) V[k] = probs[k];
	key_buckets previous;
	for (int l = 1; l < L; l++) {
		const uint32_t first = probsI[l], c = probsC[l], prevFirst = probsI[l - 1];
		groupByToKey(l - 1, previous);
		double sum = 0.0;
		for (uint32_t k = 0; k < c; k++) {
			const uint32_t t = first + k;
			const int b = previous.find(fromKey(t * slots()));
			if (b < 0) continue;
			const auto members = previous.members(b);
			// Without a positive score the path still goes back to a linked
			// transition: the first one, as ties elsewhere keep the first.
			back[t] = static_cast<int32_t>(members[0]);
			double best = 0.0;
			const double w = probs[t];
			for (const uint32_t j : members) {
				const double D = w * V[prevFirst + j];
				if (best < D) {
					best = D;
					back[t] = static_cast<int32_t>(j);
				}
			}
			V[t] = best;
			sum += best;
		}
		if (sum != 0.0 && !std::isnan(sum))
			for (uint32_t k = 0; k < c; k++) V[first + k] /= sum;
	}
	const std::vector<double> last(V.begin() + probsI[L - 1], V.begin() + probsI[L - 1] + probsC[L - 1]);
	path[L - 1] = autils::max(last);
	for (int l = L - 2; l >= 0; l--) {
		const int32_t b = back[probsI[l + 1] + path[l + 1]];
		path[l] = b >= 0 ? b : 0;
	}
}

void genotype_graph::maximize(std::vector<chaplotype>& H, const std::vector<int>& idx) const {
	std::vector<int> path;
	maximizePath(path);
	buildGuesses(H, idx, path);
}

namespace {

// The node each slot takes in segment i, given the chosen transition of the
// layer entering it and the nodes of segment i - 1. An unordered pair keeps
// each haplotype on its own thread where the transition says which is which,
// and pairs them at random where both leave one node.
void nextNodes(const uint8_t* b, int type, bool unordered, bool continuing, int* cur) {
	if (!(unordered && continuing)) {
		for (int s = 0; s < type; s++) cur[s] = b[s] >> 4;
		return;
	}
	const int from0 = b[0] & 15, from1 = b[1] & 15;
	if (from0 == from1) {
		const double r = putils::getRandom();
		if (r < 0.5) {
			cur[0] = b[1] >> 4;
			cur[1] = b[0] >> 4;
		} else {
			cur[0] = b[0] >> 4;
			cur[1] = b[1] >> 4;
		}
		return;
	}
	const int previous1 = cur[1];
	cur[0] = from0 == cur[0] ? b[0] >> 4 : b[1] >> 4;
	cur[1] = from1 == previous1 ? b[1] >> 4 : b[0] >> 4;
}

}  // namespace

void genotype_graph::buildGuesses(std::vector<chaplotype>& H, const std::vector<int>& idx, const std::vector<int>& path) const {
	const bool unordered = type == unit_type::unrelated && !scaffolded;
	int cur[4] = {0, 0, 0, 0};
	uint32_t site = 0;
	const int nSeg = static_cast<int>(path.size()) - 1;
	for (int i = 0; i < nSeg; i++) {
		const uint8_t* b = &trans[(probsI[i] + path[i]) * slots()];
		nextNodes(b, slots(), unordered, i > 0, cur);
		for (int s = 0; s < slots(); s++) copyBits(Haps, HapsI[i] + cur[s] * HapsS[i], H[idx[s]], site, HapsS[i]);
		site += HapsS[i];
	}
}

void genotype_graph::buildGuesses(std::vector<std::vector<bool>>& out, const std::vector<int>& path, int first, int last) const {
	const bool unordered = type == unit_type::unrelated && !scaffolded;
	if (out.size() < static_cast<size_t>(slots())) out.resize(static_cast<size_t>(slots()));
	for (int s = 0; s < slots(); s++) out[s].clear();
	int cur[4] = {0, 0, 0, 0};
	for (int i = first; i <= last; i++) {
		const uint8_t* b = &trans[(probsI[i] + path[i - first]) * slots()];
		nextNodes(b, slots(), unordered, i > first, cur);
		for (int s = 0; s < slots(); s++)
			for (uint32_t k = 0; k < HapsS[i]; k++) out[s].push_back(getA(i, cur[s], static_cast<int>(k)));
	}
}
