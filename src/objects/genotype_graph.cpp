/*
 * Stores a genotype graph in flat vectors: layers of transitions are appended in order by
 * pushTrans or appendLayer, each recording in probsI and probsC the range of weights it owns in
 * probs, and segments of node haplotypes are appended by pushHaps, with HapsS giving the
 * per-segment site counts that nSites and getB sum. reset, initialise, normalize and phased then
 * rewrite those weights layer by layer without changing the layout.
 */
#include "objects/genotype_graph.h"

#include <cmath>

genotype_graph::genotype_graph(unit_type type, int famID) : genotype(type, famID), scaffolded(false) {}

genotype_graph::genotype_graph() : genotype(unit_type::unknown, -1), scaffolded(false) {}

int genotype_graph::nSites() const {
	int n = 0;
	for (const uint32_t s : HapsS) n += static_cast<int>(s);
	return n;
}

// Finds the segment holding site q from the running sum of segment sizes: with HapsS {3, 5}, q = 4
// fails 4 < 3, then passes 4 < 8 and gives segment 1; a negative q or one past the last site gives
// -1.
int genotype_graph::getB(int q) const {
	if (q < 0) return -1;
	int64_t first = 0;
	for (size_t s = 0; s < HapsS.size(); s++) {
		if (q < first + HapsS[s]) return static_cast<int>(s);
		first += HapsS[s];
	}
	return -1;
}

// T holds two rows per slot, row 2s the from-node and row 2s + 1 the to-node, so from 2 to 5 packs
// to 0x52; the count comes from T[0], and an empty T adds an empty layer.
void genotype_graph::pushTrans(const std::vector<std::vector<int>>& T) {
	const size_t n = T.empty() ? 0 : T[0].size();
	probsI.push_back(static_cast<uint32_t>(probs.size()));
	probsC.push_back(static_cast<uint32_t>(n));
	probs.resize(probs.size() + n, 0.0f);
	for (size_t i = 0; i < n; i++)
		for (int s = 0; s < slots(); s++)
			trans.push_back(static_cast<uint8_t>(T[2 * s + 1][i] * 16 + T[2 * s][i]));
}

void genotype_graph::appendLayer(std::span<const uint8_t> bytes) {
	// The bytes arrive already packed, slots() per transition, so the transition count is the byte
	// count divided by slots().
	const size_t n = bytes.size() / slots();
	probsI.push_back(static_cast<uint32_t>(probs.size()));
	probsC.push_back(static_cast<uint32_t>(n));
	probs.resize(probs.size() + n, 0.0f);
	trans.insert(trans.end(), bytes.begin(), bytes.end());
}

void genotype_graph::pushHaps(const std::vector<std::vector<bool>>& H) {
	HapsI.push_back(Haps.size());
	HapsC.push_back(static_cast<uint32_t>(H.size()));
	// The site count of a segment is taken from its first node, and getA assumes every node of the
	// segment has that length.
	HapsS.push_back(H.empty() ? 0 : static_cast<uint32_t>(H[0].size()));
	for (const auto& node : H) Haps.push_back(node);
}

void genotype_graph::reset() {
	std::fill(probs.begin(), probs.end(), 0.0f);
}

void genotype_graph::initialise() {
	for (size_t l = 0; l < probsC.size(); l++) {
		if (probsC[l] == 0) continue;
		// Each layer gets the same weight for every transition: 4 transitions get 0.25 each.
		const float w = static_cast<float>(1.0 / probsC[l]);
		std::fill_n(probs.begin() + probsI[l], probsC[l], w);
	}
}

void genotype_graph::normalize() {
	for (size_t l = 0; l < probsC.size(); l++) {
		const uint32_t c = probsC[l];
		if (c == 0) continue;
		float* w = probs.data() + probsI[l];
		double sum = 0.0;
		for (uint32_t j = 0; j < c; j++) sum += w[j];
		// A layer that carries no usable weight gives every transition the
		// same chance rather than spreading not-a-numbers into the run.
		if (sum == 0.0 || !std::isfinite(sum)) {
			const float u = static_cast<float>(1.0 / c);
			std::fill_n(w, c, u);
		} else {
			for (uint32_t j = 0; j < c; j++) w[j] = static_cast<float>(w[j] / sum);
		}
	}
}

// Only a graph of two layers with one transition each, a single path, has both weights set to 1
// and is reported as phased.
bool genotype_graph::phased() {
	if (probsC.size() != 2 || probs.size() != 2) return false;
	probs[0] = 1.0f;
	probs[1] = 1.0f;
	return true;
}
