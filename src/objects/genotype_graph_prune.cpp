// Pruning and merging: keep the transitions that carry most of each layer's
// weight, join adjacent segments where few kept transitions connect them,
// then rebuild every layer from the surviving configurations.

#include <algorithm>
#include <array>
#include <bitset>

#include "objects/bit_copy.h"
#include "objects/genotype_graph.h"
#include "objects/genotype_graph_merge.h"

namespace {

// One segment of the merge loop. A merged node is a run of nodes of the
// original segments it covers; its alleles are copied once, at the rebuild.
struct work_segment {
	uint32_t first = 0;           // first original segment covered
	uint32_t pieces = 0;          // original segments covered
	uint32_t nodes = 0;
	std::vector<uint8_t> origin;  // [node][piece] node of each original segment
};

int distinctCodes(const std::vector<uint8_t>& bytes) {
	std::bitset<256> seen;
	for (const uint8_t b : bytes) seen.set(b);
	return static_cast<int>(seen.count());
}

inline uint8_t byteOf(uint32_t to, uint32_t from) { return static_cast<uint8_t>(to << 4 | from); }

// Layer H between segments Ls and Rs becomes one segment: its codes are the
// merged nodes, and the layers before (P) and after (N) are rewired to them.
work_segment mergeLayer(int T, bool unordered, const std::vector<uint8_t>& H, std::vector<uint8_t>& P, std::vector<uint8_t>& N,
                        const work_segment& Ls, const work_segment& Rs) {
	work_segment M;
	M.first = Ls.first;
	M.pieces = Ls.pieces + Rs.pieces;
	std::array<int16_t, 256> merged;  // [code] merged node, -1 unseen
	merged.fill(-1);
	std::vector<uint8_t> NEW(H.size());  // [transition][slot] merged node of the byte
	for (size_t i = 0; i < H.size(); i++) {
		const uint8_t code = H[i];
		if (merged[code] < 0) {
			merged[code] = static_cast<int16_t>(M.nodes++);
			const auto left = Ls.origin.begin() + (code & 15u) * Ls.pieces;
			const auto right = Rs.origin.begin() + (code >> 4) * Rs.pieces;
			M.origin.insert(M.origin.end(), left, left + Ls.pieces);
			M.origin.insert(M.origin.end(), right, right + Rs.pieces);
		}
		NEW[i] = static_cast<uint8_t>(merged[code]);
	}

	const size_t nH = H.size() / T, nP = P.size() / T, nN = N.size() / T;
	std::vector<uint8_t> newP, newN;
	for (size_t p = 0; p < nP; p++) {
		const uint8_t* pb = &P[p * T];
		for (size_t t = 0; t < nH; t++) {
			const uint8_t* tb = &H[t * T];
			const uint8_t* m = &NEW[t * T];
			if (unordered) {
				const uint32_t f0 = pb[0] & 15u, e0 = pb[0] >> 4, f1 = pb[1] & 15u, e1 = pb[1] >> 4;
				const uint32_t x0 = tb[0] & 15u, x1 = tb[1] & 15u;
				const bool straight = e0 == x0 && e1 == x1, cross = e0 == x1 && e1 == x0;
				if (!straight && !cross) continue;
				if (e0 == e1 && f0 != f1 && m[0] != m[1]) {
					newP.insert(newP.end(), {byteOf(m[0], f0), byteOf(m[1], f1), byteOf(m[0], f1), byteOf(m[1], f0)});
				} else if (straight) {
					newP.insert(newP.end(), {byteOf(m[0], f0), byteOf(m[1], f1)});
				} else {
					newP.insert(newP.end(), {byteOf(m[0], f1), byteOf(m[1], f0)});
				}
				continue;
			}
			bool match = true;
			for (int s = 0; s < T && match; s++) match = (pb[s] >> 4) == (tb[s] & 15u);
			if (!match) continue;
			for (int s = 0; s < T; s++) newP.push_back(byteOf(m[s], pb[s] & 15u));
		}
	}
	for (size_t n = 0; n < nN; n++) {
		const uint8_t* nb = &N[n * T];
		for (size_t t = 0; t < nH; t++) {
			const uint8_t* tb = &H[t * T];
			const uint8_t* m = &NEW[t * T];
			if (unordered) {
				const uint32_t y0 = nb[0] & 15u, g0 = nb[0] >> 4, y1 = nb[1] & 15u, g1 = nb[1] >> 4;
				const uint32_t z0 = tb[0] >> 4, z1 = tb[1] >> 4;
				const bool straight = y0 == z0 && y1 == z1, cross = y0 == z1 && y1 == z0;
				if (!straight && !cross) continue;
				if (y0 == y1 && g0 != g1 && m[0] != m[1]) {
					newN.insert(newN.end(), {byteOf(g0, m[0]), byteOf(g1, m[1]), byteOf(g0, m[1]), byteOf(g1, m[0])});
				} else if (straight) {
					newN.insert(newN.end(), {byteOf(g0, m[0]), byteOf(g1, m[1])});
				} else {
					newN.insert(newN.end(), {byteOf(g0, m[1]), byteOf(g1, m[0])});
				}
				continue;
			}
			bool match = true;
			for (int s = 0; s < T && match; s++) match = (nb[s] & 15u) == (tb[s] >> 4);
			if (!match) continue;
			for (int s = 0; s < T; s++) newN.push_back(byteOf(nb[s] >> 4, m[s]));
		}
	}
	P = std::move(newP);
	N = std::move(newN);
	return M;
}

}  // namespace

int chooseMerge(std::span<const int> distinct, std::span<const size_t> bytes, std::span<const int> amb, size_t byteLimit) {
	int choice = -1, bestD = 1000000000, bestA = 1000000000;
	for (int h = 1; h + 1 < static_cast<int>(distinct.size()); h++) {
		const int d = distinct[h], a = amb[h - 1] + amb[h];
		if (d < bestD && d <= 8 && bytes[h] <= byteLimit && a <= 21 && a <= bestA) {
			choice = h;
			bestD = d;
			bestA = a;
		}
	}
	return choice;
}

void genotype_graph::pruneAndMerge(double threshold) {
	const int L = nLayers();
	const int S = nSegments();
	if (L == 0 || S == 0) return;
	const int T = slots();
	const bool unordered = T == 2 && !scaffolded;

	// A. Ranking.
	normalize();
	sort();

	// B. The shortest run of most weighted transitions that carries more
	// than the threshold. A negative (or not-a-number) threshold would keep
	// nothing; it keeps the best transition of each layer instead.
	if (!(threshold >= 0.0)) threshold = 0.0;
	std::vector<bool> keep(probs.size(), false);
	for (int l = 0; l < L; l++) {
		double total = 0.0;
		for (uint32_t j = 0; j < probsC[l]; j++) {
			keep[probsI[l] + j] = true;
			total += probs[probsI[l] + j];
			if (total > threshold) break;
		}
	}

	// C. Every kept transition on a complete path.
	while (consolide(keep) > 0) {
	}

	// D. Working lists.
	std::vector<std::vector<uint8_t>> layers(L);  // [layer] kept bytes, [transition][slot]
	for (int l = 0; l < L; l++)
		for (uint32_t t = probsI[l]; t < probsI[l] + probsC[l]; t++)
			if (keep[t]) layers[l].insert(layers[l].end(), trans.begin() + t * T, trans.begin() + (t + 1) * T);
	std::vector<work_segment> segs(S);
	std::vector<int> ambs(S);  // [segment] sites flagged in Ambs
	uint32_t site = 0;
	for (int s = 0; s < S; s++) {
		work_segment& w = segs[s];
		w.first = static_cast<uint32_t>(s);
		w.pieces = 1;
		w.nodes = HapsC[s];
		for (uint32_t j = 0; j < w.nodes; j++) w.origin.push_back(static_cast<uint8_t>(j));
		for (uint32_t k = 0; k < HapsS[s]; k++) ambs[s] += site + k < Ambs.size() && Ambs[site + k];
		site += HapsS[s];
	}

	// E. Merge loop. Only the layers next to a merge change, so the distinct
	// code counts are kept per layer rather than recounted by every scan.
	const size_t byteLimit = T <= 2 && !scaffolded ? 10 : 32;
	std::vector<int> distinct(L);
	std::vector<size_t> byteCounts(L);
	for (int l = 0; l < L; l++) {
		distinct[l] = distinctCodes(layers[l]);
		byteCounts[l] = layers[l].size();
	}
	// The merge loop removes a layer and a segment at each step: the lists
	// themselves stay put and only these position tables shrink.
	std::vector<int> layerAt(L), segAt(S);  // [position] entry of layers, segs
	for (int l = 0; l < L; l++) layerAt[l] = l;
	for (int s = 0; s < S; s++) segAt[s] = s;
	for (;;) {
		const int h = chooseMerge(distinct, byteCounts, ambs, byteLimit);
		if (h < 0) break;
		segs[segAt[h - 1]] = mergeLayer(T, unordered, layers[layerAt[h]], layers[layerAt[h - 1]], layers[layerAt[h + 1]],
		                                segs[segAt[h - 1]], segs[segAt[h]]);
		layers[layerAt[h]] = {};
		segs[segAt[h]] = {};
		layerAt.erase(layerAt.begin() + h);
		segAt.erase(segAt.begin() + h);
		distinct.erase(distinct.begin() + h);
		byteCounts.erase(byteCounts.begin() + h);
		ambs[h - 1] += ambs[h];
		ambs.erase(ambs.begin() + h);
		for (const int l : {h - 1, h}) {
			distinct[l] = distinctCodes(layers[layerAt[l]]);
			byteCounts[l] = layers[layerAt[l]].size();
		}
	}

	// F. Rebuild: every surviving configuration of a segment linked to every
	// surviving configuration of the next.
	const int nSeg = static_cast<int>(segAt.size());
	const chaplotype oldHaps = std::move(Haps);
	const std::vector<uint32_t> oldI = std::move(HapsI), oldS = std::move(HapsS);
	trans.clear();
	probs.clear();
	Likes.clear();
	probsI.clear();
	probsC.clear();
	HapsI.clear();
	HapsC.clear();
	HapsS.clear();
	uint64_t bits = 0;
	for (const int at : segAt) {
		const work_segment& w = segs[at];
		uint32_t sites = 0;
		for (uint32_t p = 0; p < w.pieces; p++) sites += oldS[w.first + p];
		HapsI.push_back(static_cast<uint32_t>(bits));
		HapsC.push_back(w.nodes);
		HapsS.push_back(sites);
		bits += static_cast<uint64_t>(w.nodes) * sites;
	}
	Haps = chaplotype(static_cast<unsigned int>(bits));
	for (int s = 0; s < nSeg; s++) {
		const work_segment& w = segs[segAt[s]];
		uint32_t to = HapsI[s];
		for (uint32_t j = 0; j < w.nodes; j++)
			for (uint32_t p = 0; p < w.pieces; p++) {
				const uint32_t orig = w.first + p;
				copyBits(oldHaps, oldI[orig] + w.origin[j * w.pieces + p] * oldS[orig], Haps, to, oldS[orig]);
				to += oldS[orig];
			}
	}
	std::vector<std::vector<uint32_t>> keys(nSeg);  // [segment] configuration keys, ascending
	for (int s = 0; s < nSeg; s++) {
		const std::vector<uint8_t>& bytes = layers[layerAt[s]];
		for (size_t t = 0; t + T <= bytes.size(); t += T) {
			uint32_t key = 0;
			if (unordered) {
				const uint32_t u = bytes[t] >> 4, v = bytes[t + 1] >> 4;
				key = std::min(u, v) * 16 + std::max(u, v);
			} else {
				for (int k = 0; k < T; k++) key |= static_cast<uint32_t>(bytes[t + k] >> 4) << (4 * k);
			}
			keys[s].push_back(key);
		}
		std::sort(keys[s].begin(), keys[s].end());
		keys[s].erase(std::unique(keys[s].begin(), keys[s].end()), keys[s].end());
	}
	const std::vector<uint32_t> ends = {0};
	std::vector<uint8_t> bytes;
	for (int s = 0; s <= nSeg; s++) {
		const std::vector<uint32_t>& A = s == 0 ? ends : keys[s - 1];
		const std::vector<uint32_t>& B = s == nSeg ? ends : keys[s];
		bytes.clear();
		for (const uint32_t a : A)
			for (const uint32_t b : B) {
				if (unordered) {
					const uint32_t ah = a >> 4, al = a & 15u, bh = b >> 4, bl = b & 15u;
					bytes.insert(bytes.end(), {byteOf(bh, ah), byteOf(bl, al)});
					if (ah != al && bh != bl) bytes.insert(bytes.end(), {byteOf(bl, ah), byteOf(bh, al)});
				} else {
					for (int k = 0; k < T; k++) bytes.push_back(byteOf(b >> (4 * k) & 15u, a >> (4 * k) & 15u));
				}
			}
		appendLayer(bytes);
	}

	// Ambs from the surviving nodes: in a type 2 graph every node of the
	// segment counts; otherwise the nodes each slot can enter it with.
	std::vector<bool> flags;
	flags.reserve(Ambs.size());
	for (int s = 0; s < nSeg; s++) {
		const uint32_t nodes = HapsC[s];
		std::array<uint32_t, 4> used{};  // [slot] node set
		if (T == 2) {
			used[0] = (1u << nodes) - 1;
		} else {
			for (const uint32_t key : keys[s])
				for (int k = 0; k < T; k++) used[k] |= 1u << (key >> (4 * k) & 15u);
		}
		const int slotsToCheck = T == 2 ? 1 : T;
		for (uint32_t q = 0; q < HapsS[s]; q++) {
			bool amb = false;
			for (int k = 0; k < slotsToCheck && !amb; k++) {
				int seen = -1;
				for (uint32_t j = 0; j < nodes && !amb; j++) {
					if (!(used[k] >> j & 1)) continue;
					const int allele = getA(s, static_cast<int>(j), static_cast<int>(q));
					if (seen < 0) seen = allele;
					else if (seen != allele) amb = true;
				}
			}
			flags.push_back(amb);
		}
	}
	Ambs = std::move(flags);
}
