// Validation of a graph read from a graph file. The record reader only
// decodes; everything that the phasing stages, the samplers and the
// haplotype set later index without checking is established here, so a
// corrupt or hostile file ends the run with a message instead of reading
// out of bounds.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "input/graph_reader.h"
#include "objects/genotype_graph.h"

namespace {

std::string str(uint64_t v) { return std::to_string(v); }

std::string checkSegments(const genotype_graph& g, int nSites) {
	const size_t S = g.HapsC.size();
	if (S == 0) return "no segment";
	if (g.HapsI.size() != S || g.HapsS.size() != S)
		return "segment tables of " + str(g.HapsI.size()) + ", " + str(S) + " and " + str(g.HapsS.size()) + " entries";
	uint64_t bits = 0, sites = 0;
	for (size_t s = 0; s < S; s++) {
		if (g.HapsC[s] < 1 || g.HapsC[s] > 8) return "segment " + str(s) + " has " + str(g.HapsC[s]) + " nodes";
		if (g.HapsS[s] < 1) return "segment " + str(s) + " has no site";
		if (g.HapsI[s] != bits) return "segment " + str(s) + " starts at bit " + str(g.HapsI[s]) + " instead of " + str(bits);
		bits += static_cast<uint64_t>(g.HapsC[s]) * g.HapsS[s];
		sites += g.HapsS[s];
	}
	if (g.Haps.length != bits) return "node haplotypes of " + str(g.Haps.length) + " bits instead of " + str(bits);
	if (g.Haps.bytes.size() != (bits + 7) / 8)
		return "node haplotypes of " + str(g.Haps.bytes.size()) + " bytes instead of " + str((bits + 7) / 8);
	if (sites != static_cast<uint64_t>(nSites)) return "segments cover " + str(sites) + " sites instead of " + str(nSites);
	if (g.Ambs.size() != static_cast<size_t>(nSites))
		return str(g.Ambs.size()) + " ambiguity flags instead of " + str(nSites);
	return "";
}

std::string checkLayers(const genotype_graph& g) {
	const size_t L = g.probsC.size();
	if (L != g.HapsC.size() + 1) return str(L) + " layers for " + str(g.HapsC.size()) + " segments";
	if (g.probsI.size() != L) return "layer tables of " + str(g.probsI.size()) + " and " + str(L) + " entries";
	uint64_t transitions = 0;
	for (size_t l = 0; l < L; l++) {
		if (g.probsC[l] == 0) return "layer " + str(l) + " is empty";
		if (g.probsI[l] != transitions) return "layer " + str(l) + " starts at " + str(g.probsI[l]) + " instead of " + str(transitions);
		transitions += g.probsC[l];
	}
	if (g.probs.size() != transitions) return str(g.probs.size()) + " weights for " + str(transitions) + " transitions";
	if (g.trans.size() != transitions * g.slots())
		return str(g.trans.size()) + " transition bytes instead of " + str(transitions * g.slots());
	for (size_t t = 0; t < g.probs.size(); t++)
		if (!std::isfinite(g.probs[t]) || g.probs[t] < 0.0f) return "weight of transition " + str(t) + " is not a finite non-negative number";
	return "";
}

// Layer 0 leaves a virtual start and the last layer enters a virtual end:
// both count as segments of one node.
std::string checkNodes(const genotype_graph& g) {
	const size_t L = g.probsC.size();
	for (size_t l = 0; l < L; l++) {
		const uint32_t fromLimit = l == 0 ? 1 : g.HapsC[l - 1];
		const uint32_t toLimit = l + 1 == L ? 1 : g.HapsC[l];
		const size_t first = static_cast<size_t>(g.probsI[l]) * g.slots();
		const size_t last = first + static_cast<size_t>(g.probsC[l]) * g.slots();
		for (size_t b = first; b < last; b++)
			if ((g.trans[b] & 15u) >= fromLimit || (g.trans[b] >> 4) >= toLimit)
				return "transition " + str(b / g.slots()) + " of layer " + str(l) + " names a node out of range";
	}
	return "";
}

// Two transitions of consecutive layers are linked exactly when the to-key
// of the first equals the from-key of the second; every transition must
// have a partner on both sides, or sampling could walk into a dead end.
std::string checkLinks(const genotype_graph& g) {
	const size_t L = g.probsC.size();
	auto sortedKeys = [&](size_t l, bool to, std::vector<uint32_t>& keys) {
		keys.clear();
		for (uint32_t t = g.probsI[l]; t < g.probsI[l] + g.probsC[l]; t++)
			keys.push_back(to ? g.toKey(t * g.slots()) : g.fromKey(t * g.slots()));
		std::sort(keys.begin(), keys.end());
	};
	std::vector<uint32_t> leaving, entering;  // [transition of the layer] sorted keys
	for (size_t l = 1; l < L; l++) {
		sortedKeys(l - 1, true, leaving);
		sortedKeys(l, false, entering);
		for (uint32_t t = g.probsI[l]; t < g.probsI[l] + g.probsC[l]; t++)
			if (!std::binary_search(leaving.begin(), leaving.end(), g.fromKey(t * g.slots())))
				return "transition " + str(t) + " of layer " + str(l) + " has no predecessor";
		for (uint32_t u = g.probsI[l - 1]; u < g.probsI[l - 1] + g.probsC[l - 1]; u++)
			if (!std::binary_search(entering.begin(), entering.end(), g.toKey(u * g.slots())))
				return "transition " + str(u) + " of layer " + str(l - 1) + " has no successor";
	}
	return "";
}

}  // namespace

std::string graph_reader::checkGraph(const genotype_graph& g, int nSites) {
	if (!g.known()) return "type " + str(static_cast<uint64_t>(g.slots()));
	std::string reason = checkSegments(g, nSites);
	if (reason.empty()) reason = checkLayers(g);
	if (reason.empty()) reason = checkNodes(g);
	if (reason.empty()) reason = checkLinks(g);
	return reason;
}
