// Conditional weights and forward-backward posteriors of a graph's paths.
// Linked transitions are found through configuration-key buckets; each sum
// still adds its terms in layer order, as a scan of the layer would.

#include <algorithm>

#include "objects/genotype_graph.h"
#include "objects/key_buckets.h"

// Rescales each layer so that the weights of transitions leaving one configuration sum to 1,
// turning them into conditional weights; a group whose weights sum to zero is split evenly, so a
// group of 4 gets 0.25 each.
void genotype_graph::join2cond() {
	key_buckets groups;
	for (int l = 0; l < nLayers(); l++) {
		const uint32_t first = probsI[l];
		// Transitions with equal from-keys are exactly those equalP joins.
		groupByFromKey(l, groups);
		for (int g = 0; g < groups.size(); g++) {
			const auto members = groups.members(g);
			double sum = 0.0;
			for (const uint32_t j : members) sum += probs[first + j];
			if (sum != 0.0) {
				for (const uint32_t j : members) probs[first + j] = static_cast<float>(probs[first + j] / sum);
			} else {
				const float u = static_cast<float>(1.0 / members.size());
				for (const uint32_t j : members) probs[first + j] = u;
			}
		}
	}
}

// F[l][k] is the weight of transition k times the summed F of the previous layer's transitions
// whose to-key equals its from-key. Each layer after the first is rescaled to sum to 1, while
// layer 0 keeps the raw weights.
void genotype_graph::forward(std::vector<std::vector<double>>& F) const {
	const int L = nLayers();
	F.assign(L, {});
	if (L == 0) return;
	F[0].resize(probsC[0]);
	for (uint32_t k = 0; k < probsC[0]; k++) F[0][k] = probs[k];
	key_buckets previous;
	for (int l = 1; l < L; l++) {
		const uint32_t c = probsC[l];
		if (c == 0) continue;
		F[l].assign(c, 0.0);
		groupByToKey(l - 1, previous);
		double sum = 0.0;
		for (uint32_t k = 0; k < c; k++) {
			const uint32_t t = probsI[l] + k;
			// A from-key with no bucket has no linked predecessor, so f stays 0.
			const int b = previous.find(fromKey(t * slots()));
			double f = 0.0;
			if (b >= 0) {
				const double w = probs[t];
				for (const uint32_t j : previous.members(b)) f += w * F[l - 1][j];
			}
			F[l][k] = f;
			sum += f;
		}
		for (uint32_t k = 0; k < c; k++) F[l][k] /= sum;
	}
}

// Mirrors forward from the end: the last layer is all 1, and B[l][k] sums weight times B over
// next-layer transitions whose from-key equals k's to-key, rescaled per layer.
void genotype_graph::backward(std::vector<std::vector<double>>& B) const {
	const int L = nLayers();
	B.assign(L, {});
	if (L == 0) return;
	B[L - 1].assign(probsC[L - 1], 1.0);
	key_buckets next;
	for (int l = L - 2; l >= 0; l--) {
		const uint32_t c = probsC[l];
		B[l].assign(c, 0.0);
		groupByFromKey(l + 1, next);
		double sum = 0.0;
		for (uint32_t k = 0; k < c; k++) {
			const uint32_t u = probsI[l] + k;
			const int b = next.find(toKey(u * slots()));
			double v = 0.0;
			if (b >= 0)
				for (const uint32_t j : next.members(b)) v += static_cast<double>(probs[probsI[l + 1] + j]) * B[l + 1][j];
			B[l][k] = v;
			sum += v;
		}
		for (uint32_t k = 0; k < c; k++) B[l][k] /= sum;
	}
}

void genotype_graph::expectation(const std::vector<std::vector<double>>& F, const std::vector<std::vector<double>>& B) {
	// Only layers present in F, B and the counts are updated, and a layer whose vectors are
	// shorter than its count keeps its weights.
	const size_t L = std::min({F.size(), B.size(), probsC.size()});
	std::vector<double> x;
	for (size_t l = 0; l < L; l++) {
		const uint32_t c = probsC[l];
		if (F[l].size() < c || B[l].size() < c) continue;
		x.resize(c);
		double s = 0.0;
		for (uint32_t k = 0; k < c; k++) {
			// Posterior is F times B normalized within the layer: F = (0.5, 0.5) and B = (0.2,
			// 0.6) give 0.25 and 0.75.
			x[k] = F[l][k] * B[l][k];
			s += x[k];
		}
		for (uint32_t k = 0; k < c; k++) probs[probsI[l] + k] = static_cast<float>(x[k] / s);
	}
}
