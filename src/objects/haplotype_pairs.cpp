/*
 * Collects, for one set of sites, the distinct haplotypes that individuals draw and how often each
 * individual draws each tuple of them, then writes both tables. addSample picks the addP form for
 * the graph's type; addP turns each haplotype into an index through indexOf, which packs its
 * alleles into the scratch key and finds or appends it, then record counts the tuple for the
 * individual. normaliseProbs turns counts into per-individual shares, and computeFrequencies
 * weights each haplotype by them. writePairs and writeFreqs print the results.
 */
#include "objects/haplotype_pairs.h"

#include <algorithm>

#include "containers/genhap_set/genhap_set.h"
#include "objects/chaplotype.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

namespace {

// 64-bit mix (the finaliser of splitmix64).
uint64_t mix(uint64_t x) {
	x ^= x >> 30;
	x *= 0xbf58476d1ce4e5b9ULL;
	x ^= x >> 27;
	x *= 0x94d049bb133111ebULL;
	return x ^ (x >> 31);
}

void openTable(ofile& fd, const std::string& file) {
	if (!fd.open(file)) throw myException(file + " is impossible to create, check writing permissions");
}

void closeTable(ofile& fd) {
	// The stream's failure state is checked before closing, so an earlier failed write is reported
	// rather than lost.
	if (fd.fail()) throw myException("Impossible to write file [" + fd.name() + "], check disk space and writing permissions");
	fd.close();
}

}

size_t haplotype_pairs::words_hash::operator()(const std::vector<uint64_t>& w) const {
	// Seeding with the word count keeps keys of different lengths apart; each word is then folded
	// in through mix.
	uint64_t h = w.size();
	for (uint64_t x : w) h = mix(h ^ x);
	return static_cast<size_t>(h);
}

size_t haplotype_pairs::tuple_key_hash::operator()(const std::pair<int, hap_tuple>& k) const {
	// The individual sits above the 8-bit size, and the four indexes are paired into two 64-bit
	// words mixed in turn.
	uint64_t h = mix(static_cast<uint64_t>(static_cast<uint32_t>(k.first)) << 8 | k.second.size);
	h = mix(h ^ (static_cast<uint64_t>(k.second.index[0]) << 32 | k.second.index[1]));
	return static_cast<size_t>(mix(h ^ (static_cast<uint64_t>(k.second.index[2]) << 32 | k.second.index[3])));
}

// A negative count becomes zero individuals, so every later record call throws.
haplotype_pairs::haplotype_pairs(const std::string& set_id_, const std::vector<int>& site_indexes_, int n_individuals)
	: set_id(set_id_), site_indexes(site_indexes_), hap_tuples(static_cast<size_t>(std::max(n_individuals, 0))),
	  tuple_weights(static_cast<size_t>(std::max(n_individuals, 0))) {}

void haplotype_pairs::packKey(const chaplotype& h) {
	// One bit per site, rounded up to whole words: 65 sites take 2 words. The key is zeroed first
	// so bits from the previous haplotype never leak in.
	key.assign((site_indexes.size() + 63) / 64, 0);
	for (size_t k = 0; k < site_indexes.size(); k++)
		if (h[site_indexes[k]]) key[k >> 6] |= uint64_t{1} << (k & 63);
}

int haplotype_pairs::findH(const chaplotype& h) {
	packKey(h);
	const auto it = index_of_hap.find(key);
	return it == index_of_hap.end() ? -1 : static_cast<int>(it->second);
}

int haplotype_pairs::addH(const chaplotype& h) {
	packKey(h);
	// Alleles are also stored unpacked, one per site, for writeFreqs.
	std::vector<bool> alleles(site_indexes.size());
	for (size_t k = 0; k < site_indexes.size(); k++) alleles[k] = h[site_indexes[k]];
	distinct_haps.push_back(std::move(alleles));
	const uint32_t index = static_cast<uint32_t>(distinct_haps.size() - 1);
	// A repeat added on purpose keeps the first index for findH.
	index_of_hap.emplace(key, index);
	return static_cast<int>(index);
}

uint32_t haplotype_pairs::indexOf(const chaplotype& h) {
	const int found = findH(h);
	return static_cast<uint32_t>(found >= 0 ? found : addH(h));
}

void haplotype_pairs::record(int i, const hap_tuple& t) {
	if (i < 0 || i >= static_cast<int>(hap_tuples.size()))
		throw myException("Set " + set_id + ": individual " + sutils::int2str(i) + " is outside the " +
		                  sutils::int2str(static_cast<int>(hap_tuples.size())) + " individuals of the table");
	std::vector<hap_tuple>& tuples = hap_tuples[static_cast<size_t>(i)];
	// The key is the pair (individual, tuple). A new tuple takes the next list position with
	// weight 1; a repeat adds 1 to its weight.
	const auto [it, added] = position_of_tuple.emplace(std::make_pair(i, t), static_cast<uint32_t>(tuples.size()));
	if (added) {
		tuples.push_back(t);
		tuple_weights[static_cast<size_t>(i)].push_back(1.0f);
	} else tuple_weights[static_cast<size_t>(i)][it->second] += 1.0f;
}

void haplotype_pairs::addP(int i, const chaplotype& h0) {
	hap_tuple t;
	t.size = 1;
	t.index[0] = indexOf(h0);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1) {
	hap_tuple t;
	t.size = 2;
	const uint32_t a = indexOf(h0);
	const uint32_t b = indexOf(h1);
	// An unordered pair is stored sorted, so drawing (5,2) or (2,5) counts as the same tuple; the
	// other forms keep slot order.
	t.index[0] = std::min(a, b);
	t.index[1] = std::max(a, b);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2) {
	hap_tuple t;
	t.size = 3;
	t.index[0] = indexOf(h0);
	t.index[1] = indexOf(h1);
	t.index[2] = indexOf(h2);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2, const chaplotype& h3) {
	hap_tuple t;
	t.size = 4;
	t.index[0] = indexOf(h0);
	t.index[1] = indexOf(h1);
	t.index[2] = indexOf(h2);
	t.index[3] = indexOf(h3);
	record(i, t);
}

void haplotype_pairs::addSample(const genhap_set& GH, int i) {
	// Individuals without a graph add nothing; slot holds the positions in vecH of the graph's
	// haplotypes.
	if (!GH.vecG[static_cast<size_t>(i)]) return;
	const std::vector<int>& slot = GH.indexH[static_cast<size_t>(i)];
	const std::vector<chaplotype>& H = GH.vecH;
	switch (GH.vecG[static_cast<size_t>(i)]->type) {
	case 1: addP(i, H[slot[0]]); break;
	case 2: addP(i, H[slot[0]], H[slot[1]]); break;
	case 3: addP(i, H[slot[0]], H[slot[1]], H[slot[2]]); break;
	case 4: addP(i, H[slot[0]], H[slot[1]], H[slot[2]], H[slot[3]]); break;
	default: break;
	}
}

void haplotype_pairs::normaliseProbs() {
	for (std::vector<float>& weights : tuple_weights) {
		// Weights 1 and 3 become 0.25 and 0.75; an individual with no tuples is skipped, so no sum
		// is ever zero.
		if (weights.empty()) continue;
		float sum = 0.0f;
		for (float w : weights) sum += w;
		for (float& w : weights) w /= sum;
	}
}

void haplotype_pairs::computeFrequencies() {
	hap_freqs.assign(distinct_haps.size(), 0.0f);
	double total = 0.0;
	for (size_t i = 0; i < hap_tuples.size(); i++)
		for (size_t k = 0; k < hap_tuples[i].size(); k++) {
			const hap_tuple& t = hap_tuples[i][k];
			const float w = tuple_weights[i][k];
			// Each slot adds the tuple's weight, so a pair (0,1) with weight 1 gives both
			// haplotypes 0.5 once divided by the total of 2.
			for (int s = 0; s < t.size; s++) {
				hap_freqs[t.index[static_cast<size_t>(s)]] += w;
				total += w;
			}
		}
	// With no tuples the frequencies stay zero rather than dividing by zero.
	if (total > 0)
		for (float& f : hap_freqs) f = static_cast<float>(f / total);
}

void haplotype_pairs::writePairs(const genhap_set& GH) const {
	ofile fd;
	openTable(fd, pairsFile());
	// Only individuals covered by both the set's graphs and this table get rows.
	const size_t n = std::min(GH.vecG.size(), hap_tuples.size());
	for (size_t i = 0; i < n; i++) {
		if (!GH.vecG[i]) continue;
		const genotype_graph& g = *GH.vecG[i];
		for (size_t k = 0; k < hap_tuples[i].size(); k++) {
			const hap_tuple& t = hap_tuples[i][k];
			// Row: individual, graph type, names of unit, father and mother, tuple position,
			// weight, then the tuple's haplotype indexes.
			fd << i << " " << static_cast<int>(g.type) << " " << g.name << " " << g.fname << " " << g.mname << " " << k << " "
			   << sutils::double2str(tuple_weights[i][k], 5);
			for (int s = 0; s < t.size; s++) fd << " " << t.index[static_cast<size_t>(s)];
			fd << "\n";
		}
	}
	closeTable(fd);
}

void haplotype_pairs::writeFreqs() const {
	ofile fd;
	openTable(fd, freqsFile());
	for (size_t j = 0; j < distinct_haps.size(); j++) {
		fd << j << " " << sutils::bool2str(distinct_haps[j]) << " ";
		// A haplotype with no computed frequency is written as 0.
		if (j < hap_freqs.size()) fd << hap_freqs[j];
		else fd << 0;
		fd << "\n";
	}
	closeTable(fd);
}
