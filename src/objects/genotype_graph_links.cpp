// Relations between transitions: which can follow which (linked), which
// leave the same configuration (equalP), the best linked neighbour, and the
// ranking and link repair that pruning rests on.

#include <algorithm>
#include <cmath>

#include "objects/genotype_graph.h"
#include "objects/key_buckets.h"

namespace {

inline uint32_t fromNode(uint8_t b) { return b & 15u; }
inline uint32_t toNode(uint8_t b) { return b >> 4; }

// Ordered configurations: node of slot s in bits 4s..4s+3. An unordered pair
// is keyed by its smaller node first, so both orders meet in one key.
template <uint32_t (*Node)(uint8_t)>
inline uint32_t configurationKey(const uint8_t* b, int type, bool scaffolded, uint32_t none) {
	switch (type) {
	case 1: return Node(b[0]);
	case 2: {
		const uint32_t x = Node(b[0]), y = Node(b[1]);
		if (scaffolded) return x | y << 4;
		return x < y ? x * 16 + y : y * 16 + x;
	}
	case 3: return Node(b[0]) | Node(b[1]) << 4 | Node(b[2]) << 8;
	case 4: return Node(b[0]) | Node(b[1]) << 4 | Node(b[2]) << 8 | Node(b[3]) << 12;
	default: return none;
	}
}

}  // namespace

uint32_t genotype_graph::fromKey(uint32_t pos) const {
	return configurationKey<fromNode>(&trans[pos], slots(), scaffolded, 0xFFFFFFFFu);
}

uint32_t genotype_graph::toKey(uint32_t pos) const {
	// A different sentinel than fromKey, so that no unknown type ever links.
	return configurationKey<toNode>(&trans[pos], slots(), scaffolded, 0xFFFFFFFEu);
}

bool genotype_graph::linked(int pos, int off) const {
	if (!known()) return false;
	const uint8_t* a = &trans[pos];
	const uint8_t* b = &trans[off];
	bool straight = true;
	for (int s = 0; s < slots() && straight; s++) straight = toNode(a[s]) == fromNode(b[s]);
	if (straight) return true;
	if (type == unit_type::unrelated && !scaffolded) return toNode(a[0]) == fromNode(b[1]) && toNode(a[1]) == fromNode(b[0]);
	return false;
}

bool genotype_graph::equalP(int pos, int off) const {
	if (!known()) return false;
	const uint8_t* a = &trans[pos];
	const uint8_t* b = &trans[off];
	bool straight = true;
	for (int s = 0; s < slots() && straight; s++) straight = fromNode(a[s]) == fromNode(b[s]);
	if (straight) return true;
	if (type == unit_type::unrelated && !scaffolded) return fromNode(a[0]) == fromNode(b[1]) && fromNode(a[1]) == fromNode(b[0]);
	return false;
}

bool genotype_graph::equalN(int pos, int off) const {
	if (!known()) return false;
	const uint8_t* a = &trans[pos];
	const uint8_t* b = &trans[off];
	bool straight = true;
	for (int s = 0; s < slots() && straight; s++) straight = toNode(a[s]) == toNode(b[s]);
	if (straight) return true;
	if (type == unit_type::unrelated && !scaffolded) return toNode(a[0]) == toNode(b[1]) && toNode(a[1]) == toNode(b[0]);
	return false;
}

int genotype_graph::maxN(int layer, int pos) const {
	int best = -1;
	double bestW = -1.0;
	for (uint32_t t = probsI[layer]; t < probsI[layer] + probsC[layer]; t++) {
		if (!linked(pos, static_cast<int>(t) * slots())) continue;
		if (static_cast<double>(probs[t]) > bestW) {
			bestW = probs[t];
			best = static_cast<int>(t);
		}
	}
	return best;
}

int genotype_graph::maxP(int layer, int pos) const {
	int best = -1;
	double bestW = -1.0;
	for (uint32_t t = probsI[layer]; t < probsI[layer] + probsC[layer]; t++) {
		if (!linked(static_cast<int>(t) * slots(), pos)) continue;
		if (static_cast<double>(probs[t]) > bestW) {
			bestW = probs[t];
			best = static_cast<int>(t);
		}
	}
	return best;
}

void genotype_graph::groupByToKey(int l, key_buckets& out) const {
	const uint32_t first = probsI[l];
	out.build(probsC[l], [&](uint32_t j) { return toKey((first + j) * slots()); });
}

void genotype_graph::groupByFromKey(int l, key_buckets& out) const {
	const uint32_t first = probsI[l];
	out.build(probsC[l], [&](uint32_t j) { return fromKey((first + j) * slots()); });
}

bool compTransition(const std::pair<float, int>& a, const std::pair<float, int>& b) {
	// Not-a-number ranks below everything, so the order stays a strict weak
	// order whatever the weights hold.
	if (std::isnan(a.first)) return false;
	if (std::isnan(b.first)) return true;
	return a.first > b.first;
}

void genotype_graph::sort() {
	std::vector<std::pair<float, int>> order;
	std::vector<uint8_t> bytes;
	std::vector<float> likes;
	for (size_t l = 0; l < probsC.size(); l++) {
		const uint32_t first = probsI[l], c = probsC[l];
		if (c < 2) continue;
		order.resize(c);
		for (uint32_t j = 0; j < c; j++) order[j] = {probs[first + j], static_cast<int>(first + j)};
		// Stable, so equal weights keep their order and pruning is reproducible.
		std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return compTransition(a, b); });
		bytes.assign(trans.begin() + first * slots(), trans.begin() + (first + c) * slots());
		if (!Likes.empty()) likes.assign(Likes.begin() + first, Likes.begin() + first + c);
		for (uint32_t j = 0; j < c; j++) {
			const uint32_t from = order[j].second - first;
			probs[first + j] = order[j].first;
			if (!Likes.empty()) Likes[first + j] = likes[from];
			std::copy_n(bytes.begin() + from * slots(), slots(), trans.begin() + (first + j) * slots());
		}
	}
}

int genotype_graph::consolide(std::vector<bool>& keep) {
	// A kept transition needs a kept neighbour with the matching configuration
	// key; the keys of a layer's kept transitions form a small sorted set.
	// Only a missing neighbour costs a scan of the layer (maxN, maxP), and
	// each such scan sets a flag.
	int count = 0;
	std::vector<uint32_t> keys;
	auto collect = [&](int l, bool to) {
		keys.clear();
		for (uint32_t t = probsI[l]; t < probsI[l] + probsC[l]; t++)
			if (keep[t]) keys.push_back(to ? toKey(t * slots()) : fromKey(t * slots()));
		std::sort(keys.begin(), keys.end());
	};
	auto has = [&](uint32_t key) { return std::binary_search(keys.begin(), keys.end(), key); };
	auto add = [&](uint32_t key) { keys.insert(std::upper_bound(keys.begin(), keys.end(), key), key); };
	for (int l = 0; l + 1 < nLayers(); l++) {
		collect(l + 1, false);
		for (uint32_t t = probsI[l]; t < probsI[l] + probsC[l]; t++) {
			if (!keep[t] || has(toKey(t * slots()))) continue;
			const int u = maxN(l + 1, static_cast<int>(t) * slots());
			if (u >= 0 && !keep[u]) {
				keep[u] = true;
				add(fromKey(u * slots()));
				count++;
			}
		}
		collect(l, true);
		for (uint32_t u = probsI[l + 1]; u < probsI[l + 1] + probsC[l + 1]; u++) {
			if (!keep[u] || has(fromKey(u * slots()))) continue;
			const int t = maxP(l, static_cast<int>(u) * slots());
			if (t >= 0 && !keep[t]) {
				keep[t] = true;
				add(toKey(t * slots()));
				count++;
			}
		}
	}
	return count;
}
