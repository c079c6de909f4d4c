/*
 * Records, for each individual, which tuple of one to four haplotypes each draw produced,
 * restricted to this set's sites, and turns those records into per-individual probabilities and
 * per-haplotype frequencies. Each haplotype is packed into a bit key of the set's sites and mapped
 * to a distinct-haplotype index, through a small per-individual cache in front of a hash map. Runs
 * of identical consecutive tuples are counted in pending and folded into tuple_weights by flush.
 * normaliseProbs and computeFrequencies flush first; writePairs and writeFreqs then write the
 * tables. The shared key buffer is overwritten by every lookup, so lookups must not run
 * concurrently.
 */
#include "containers/haplotype_pairs.h"

#include <algorithm>
#include <cerrno>

#include "containers/genhap_set/genhap_set.h"
#include "objects/chaplotype.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/staged_outputs.h"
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

// The errno left by the failed open is passed on so that the message can give the cause.
void openTable(ofile& fd, const std::string& file) {
	// Staged as every output of a run: moved into place only when it succeeds.
	if (!fd.open(file, false, true))
		throw myException(file + " is impossible to create" + staged_outputs::whyNotCreated(errno, ", check writing permissions"));
}

// fail() is checked before close, so a write error anywhere in the table ends the run.
void closeTable(ofile& fd) {
	if (fd.fail()) throw myException("Impossible to write file [" + fd.name() + "], check disk space and writing permissions");
	fd.close();
}

}

// Seeded with the word count, then each word is folded in through mix, so the same words in
// another order hash differently.
size_t haplotype_pairs::words_hash::operator()(const std::vector<uint64_t>& w) const {
	uint64_t h = w.size();
	for (uint64_t x : w) h = mix(h ^ x);
	return static_cast<size_t>(h);
}

// Packs the first two indices into one 64-bit word and mixes it with the size, then folds in the
// last two indices the same way.
size_t haplotype_pairs::tuple_hash::operator()(const hap_tuple& t) const {
	const uint64_t h = mix((static_cast<uint64_t>(t.index[0]) << 32 | t.index[1]) ^ t.size);
	return static_cast<size_t>(mix(h ^ (static_cast<uint64_t>(t.index[2]) << 32 | t.index[3])));
}

haplotype_pairs::haplotype_pairs(const std::string& set_id_, const std::vector<int>& site_indexes_, int n_individuals)
	: set_id(set_id_), site_indexes(site_indexes_) {
	const size_t N = static_cast<size_t>(std::max(n_individuals, 0));
	hap_tuples.resize(N);
	tuple_weights.resize(N);
	position_of_tuple.resize(N);
	// Consecutive site indexes are grouped into runs of at most 64, so packKey copies each run
	// with one shift. For example, sites 5,6,7,20 give runs {5,3,offset 0} and {20,1,offset 3};
	// offset is the run's first bit in the key.
	for (size_t k = 0; k < site_indexes.size(); k++) {
		const uint32_t site = static_cast<uint32_t>(site_indexes[k]);
		if (!runs.empty() && runs.back().first + runs.back().length == site && runs.back().length < 64) runs.back().length++;
		else runs.push_back({site, 1, static_cast<uint32_t>(k)});
	}
	// One key bit per site, rounded up to whole words: 65 sites give 2 words.
	key_words = (site_indexes.size() + 63) / 64;
	key.assign(key_words, 0);
	// cache_entries slots per individual, each key_words long; an index of -1 marks an empty slot.
	cached_keys.assign(N * cache_entries * key_words, 0);
	cached_index.assign(N * cache_entries, -1);
	next_entry.assign(N, 0);
	last_tuple.assign(N, 0);
	last_value.assign(N, hap_tuple());
	pending.assign(N, 0);
}

// Copies each run of site bits from the haplotype's words to its offset in key. A run may straddle
// two source words and two key words: a run at site 62 of length 4 takes 2 bits from word 0 and 2
// bits from word 1.
void haplotype_pairs::packKey(const chaplotype& h) {
	std::fill(key.begin(), key.end(), 0);
	for (const site_run& r : runs) {
		const size_t k = r.first >> 6, shift = r.first & 63;
		uint64_t v = h.word(k) >> shift;
		if (shift != 0 && shift + r.length > 64) v |= h.word(k + 1) << (64 - shift);
		// A full 64-bit run needs no mask, and shifting by 64 would be undefined.
		if (r.length < 64) v &= (uint64_t{1} << r.length) - 1;
		const size_t w = r.offset >> 6, at = r.offset & 63;
		key[w] |= v << at;
		if (at != 0 && at + r.length > 64) key[w + 1] |= v >> (64 - at);
	}
}

// Returns -1 for a haplotype never added; overwrites key as a side effect.
int haplotype_pairs::findH(const chaplotype& h) {
	packKey(h);
	const auto it = index_of_hap.find(key);
	return it == index_of_hap.end() ? -1 : static_cast<int>(it->second);
}

// Always appends a new distinct haplotype, even when its key is already known; emplace leaves an
// existing map entry in place.
int haplotype_pairs::addH(const chaplotype& h) {
	packKey(h);
	std::vector<bool> alleles(site_indexes.size());
	for (size_t k = 0; k < site_indexes.size(); k++) alleles[k] = h[site_indexes[k]];
	distinct_haps.push_back(std::move(alleles));
	const uint32_t index = static_cast<uint32_t>(distinct_haps.size() - 1);
	// A repeat added on purpose keeps the first index for findH.
	index_of_hap.emplace(key, index);
	return static_cast<int>(index);
}

uint32_t haplotype_pairs::indexOf(int i, const chaplotype& h) {
	const size_t first = static_cast<size_t>(i) * cache_entries;
	packKey(h);
	// Slots fill in order, so the first empty slot ends the scan.
	for (size_t e = first; e < first + cache_entries && cached_index[e] >= 0; e++) {
		// A plain loop: keys are a word or two, too short for memcmp.
		const uint64_t* cached = cached_keys.data() + e * key_words;
		size_t w = 0;
		while (w < key_words && cached[w] == key[w]) w++;
		if (w == key_words) return static_cast<uint32_t>(cached_index[e]);
	}
	const auto it = index_of_hap.find(key);
	// On a cache miss, the map is consulted and the haplotype is added when new.
	const uint32_t index = it != index_of_hap.end() ? it->second : static_cast<uint32_t>(addH(h));
	// The slot to overwrite cycles round-robin over the cache_entries slots of this individual.
	const size_t e = first + next_entry[static_cast<size_t>(i)];
	next_entry[static_cast<size_t>(i)] = static_cast<uint8_t>((next_entry[static_cast<size_t>(i)] + 1) % cache_entries);
	std::copy(key.begin(), key.end(), cached_keys.data() + e * key_words);
	cached_index[e] = index;
	return index;
}

void haplotype_pairs::checkIndividual(int i) const {
	if (i < 0 || i >= static_cast<int>(hap_tuples.size()))
		throw myException("Set " + set_id + ": individual " + sutils::int2str(i) + " is outside the " +
		                  sutils::int2str(static_cast<int>(hap_tuples.size())) + " individuals of the table");
}

// Consecutive draws of the same tuple only raise pending. A different tuple first flushes the
// previous count, then finds or appends its position: by linear scan while there are at most
// scan_limit tuples, and through the hash table after that.
void haplotype_pairs::record(int i, const hap_tuple& t) {
	const size_t n = static_cast<size_t>(i);
	if (pending[n] > 0 && last_value[n] == t) {
		pending[n]++;
		return;
	}
	flushOne(n);
	std::vector<hap_tuple>& tuples = hap_tuples[n];
	auto& table = position_of_tuple[n];
	uint32_t position = static_cast<uint32_t>(tuples.size());
	// When find reaches the end, position equals size, which marks a new tuple.
	if (tuples.size() <= scan_limit) position = static_cast<uint32_t>(std::find(tuples.begin(), tuples.end(), t) - tuples.begin());
	else if (const auto it = table.find(t); it != table.end()) position = it->second;
	if (position == tuples.size()) {
		tuples.push_back(t);
		tuple_weights[n].push_back(0.0f);
		// The table is built from every tuple once the count first passes scan_limit, then
		// extended one tuple at a time.
		if (tuples.size() == scan_limit + 1)
			for (uint32_t k = 0; k < tuples.size(); k++) table.emplace(tuples[k], k);
		else if (tuples.size() > scan_limit + 1) table.emplace(t, position);
	}
	last_tuple[n] = position;
	last_value[n] = t;
	// The new tuple's weight stays 0 until flushOne adds this pending count.
	pending[n] = 1;
}

void haplotype_pairs::flushOne(size_t n) {
	if (pending[n] == 0) return;
	// Adds the run length to the weight of the last recorded tuple and clears the count.
	tuple_weights[n][last_tuple[n]] += static_cast<float>(pending[n]);
	pending[n] = 0;
}

void haplotype_pairs::flush() {
	for (size_t n = 0; n < pending.size(); n++) flushOne(n);
}

void haplotype_pairs::addP(int i, const chaplotype& h0) {
	checkIndividual(i);
	hap_tuple t;
	t.size = 1;
	t.index[0] = indexOf(i, h0);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1) {
	checkIndividual(i);
	hap_tuple t;
	t.size = 2;
	const uint32_t a = indexOf(i, h0);
	const uint32_t b = indexOf(i, h1);
	// A pair is stored as (smaller, larger), so (a,b) and (b,a) count as the same tuple; tuples of
	// three and four keep their order.
	t.index[0] = std::min(a, b);
	t.index[1] = std::max(a, b);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2) {
	checkIndividual(i);
	hap_tuple t;
	t.size = 3;
	t.index[0] = indexOf(i, h0);
	t.index[1] = indexOf(i, h1);
	t.index[2] = indexOf(i, h2);
	record(i, t);
}

void haplotype_pairs::addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2, const chaplotype& h3) {
	checkIndividual(i);
	hap_tuple t;
	t.size = 4;
	t.index[0] = indexOf(i, h0);
	t.index[1] = indexOf(i, h1);
	t.index[2] = indexOf(i, h2);
	t.index[3] = indexOf(i, h3);
	record(i, t);
}

void haplotype_pairs::addSample(const genhap_set& GH, int i) {
	const genotype_graph* g = GH.vecG[static_cast<size_t>(i)].get();
	// Individuals without a genotype graph add nothing.
	if (g) addDraw(i, g->slots(), GH.indexH[static_cast<size_t>(i)].data(), GH.vecH);
}

void haplotype_pairs::addDraw(int i, int type, const int* slot, const std::vector<chaplotype>& H) {
	switch (type) {
	case 1: addP(i, H[slot[0]]); break;
	case 2: addP(i, H[slot[0]], H[slot[1]]); break;
	case 3: addP(i, H[slot[0]], H[slot[1]], H[slot[2]]); break;
	case 4: addP(i, H[slot[0]], H[slot[1]], H[slot[2]], H[slot[3]]); break;
	// Slot counts outside 1 to 4 add nothing.
	default: break;
	}
}

void haplotype_pairs::addPass(const genhap_set& GH) {
	const size_t N = std::min(GH.vecG.size(), hap_tuples.size());
	// Types and slots are cached on the first pass, or when N changes; later passes reuse them
	// without reading indexH again. Type 0 marks an individual that is skipped.
	if (pass_types.size() != N) {
		pass_types.assign(N, 0);
		pass_slots.assign(N * 4, 0);
		for (size_t i = 0; i < N; i++) {
			const genotype_graph* g = GH.vecG[i].get();
			const int type = g ? g->slots() : 0;
			if (type < 1 || type > 4) continue;
			pass_types[i] = static_cast<uint8_t>(type);
			for (int s = 0; s < type; s++) pass_slots[i * 4 + static_cast<size_t>(s)] = GH.indexH[i][static_cast<size_t>(s)];
		}
	}
	for (size_t i = 0; i < N; i++) addDraw(static_cast<int>(i), pass_types[i], pass_slots.data() + i * 4, GH.vecH);
}

// Scales each individual's weights to sum to 1: counts 3 and 1 give 0.75 and 0.25. Individuals
// with no tuples are skipped.
void haplotype_pairs::normaliseProbs() {
	flush();
	for (std::vector<float>& weights : tuple_weights) {
		if (weights.empty()) continue;
		float sum = 0.0f;
		for (float w : weights) sum += w;
		for (float& w : weights) w /= sum;
	}
}

void haplotype_pairs::computeFrequencies() {
	flush();
	hap_freqs.assign(distinct_haps.size(), 0.0f);
	double total = 0.0;
	for (size_t i = 0; i < hap_tuples.size(); i++)
		for (size_t k = 0; k < hap_tuples[i].size(); k++) {
			const hap_tuple& t = hap_tuples[i][k];
			const float w = tuple_weights[i][k];
			// Each slot of a tuple adds its weight, so an index appearing twice in a tuple counts
			// twice. Because total counts slots too, the frequencies sum to 1: a single pair (0,1)
			// of weight 1 gives 0.5 and 0.5.
			for (int s = 0; s < t.size; s++) {
				hap_freqs[t.index[static_cast<size_t>(s)]] += w;
				total += w;
			}
		}
	// With nothing recorded, every frequency stays 0.
	if (total > 0)
		for (float& f : hap_freqs) f = static_cast<float>(f / total);
}

void haplotype_pairs::writePairs(const genhap_set& GH) const {
	ofile fd;
	openTable(fd, pairsFile());
	const size_t n = std::min(GH.vecG.size(), hap_tuples.size());
	for (size_t i = 0; i < n; i++) {
		if (!GH.vecG[i]) continue;
		const genotype_graph& g = *GH.vecG[i];
		for (size_t k = 0; k < hap_tuples[i].size(); k++) {
			const hap_tuple& t = hap_tuples[i][k];
			// One line per tuple: individual, type, names, tuple position, weight to 5 decimals,
			// then the haplotype indices.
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
		// Haplotypes added after the last computeFrequencies have no frequency yet and are written
		// as 0.
		if (j < hap_freqs.size()) fd << hap_freqs[j];
		else fd << 0;
		fd << "\n";
	}
	closeTable(fd);
}
