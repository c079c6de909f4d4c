#pragma once
// The haplotypes that individuals carry at one named set of sites over
// repeated sampling from their genotype graphs: the distinct haplotypes
// seen at the set's sites (numbered in the order first met), per
// individual the tuples of their indexes (one index per haplotype slot of
// the individual's graph) with the number of passes that drew each, and
// after the last pass the tuples' probabilities and the haplotypes'
// frequencies, written as "<set>.pairs.gz" and "<set>.freqs.gz".
//
// Owns everything it holds; copies are deep. Not thread-safe: the
// converting mode feeds it on the main thread between sampling passes.
//
// Indexes are 32-bit, so a set may hold any number of distinct haplotypes.
// Neither lookup of a draw scans: a haplotype's alleles at the set's sites
// are packed into words and found among the individual's last few draws or
// in a hash table; a tuple is compared with the individual's last one, then
// found by a short scan or a hash table. The numbering and the list order
// are those of a scan from the start.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class chaplotype;
class genhap_set;

class haplotype_pairs {
public:
	// The indexes of one sampled combination, in stored order.
	struct hap_tuple {
		uint8_t size = 0;                   // 1 haploid, 2 unrelated, 3 duo, 4 trio
		std::array<uint32_t, 4> index{};    // [slot], entries past size are 0
		bool operator==(const hap_tuple& o) const { return size == o.size && index == o.index; }
	};

	std::string set_id;
	std::vector<int> site_indexes;                   // [k] catalogue index, increasing; repeats allowed
	std::vector<std::vector<bool>> distinct_haps;    // [haplotype][k] allele at site_indexes[k]
	std::vector<float> hap_freqs;                    // [haplotype]; empty until computeFrequencies
	std::vector<std::vector<hap_tuple>> hap_tuples;  // [individual][tuple], order first seen
	std::vector<std::vector<float>> tuple_weights;   // [individual][tuple] passes (see flush), then probability

	haplotype_pairs(const std::string& set_id, const std::vector<int>& site_indexes, int n_individuals);

	// The index of the distinct haplotype equal to h at the set's sites, or -1.
	int findH(const chaplotype& h);
	// Appends h's alleles at the set's sites as a new distinct haplotype;
	// returns its index.
	int addH(const chaplotype& h);

	// One sampled tuple of individual i, in the order of the graph's
	// haplotype slots: haploid, unrelated (unordered pair), duo, trio (ordered).
	void addP(int i, const chaplotype& h0);
	void addP(int i, const chaplotype& h0, const chaplotype& h1);
	void addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2);
	void addP(int i, const chaplotype& h0, const chaplotype& h1, const chaplotype& h2, const chaplotype& h3);

	// The current haplotypes of graph i of the set through the addP form of
	// its type; graphs of any other type add nothing.
	void addSample(const genhap_set& GH, int i);

	// addSample of every graph of the set. The graphs' types and slots are
	// taken at the first pass: the set must keep its graphs from pass to pass.
	void addPass(const genhap_set& GH);

	// Adds to tuple_weights the draws recorded since the individual's tuple
	// last changed (a run of equal draws is counted at its end, so that a
	// pass mostly touches flat arrays only); normaliseProbs and
	// computeFrequencies call it first.
	void flush();

	// Each individual's pass counts become shares of its total.
	void normaliseProbs();
	// Each distinct haplotype's weighted share of all tuple slots.
	void computeFrequencies();
	// Throw myException when the file cannot be created or written.
	void writePairs(const genhap_set& GH) const;
	void writeFreqs() const;

	std::string pairsFile() const { return set_id + ".pairs.gz"; }
	std::string freqsFile() const { return set_id + ".freqs.gz"; }

private:
	struct words_hash {
		size_t operator()(const std::vector<uint64_t>& w) const;
	};
	struct tuple_hash {
		size_t operator()(const hap_tuple& t) const;
	};
	// Consecutive catalogue sites first .. first + length - 1 (length <= 64)
	// that land on key bits offset .. offset + length - 1.
	struct site_run {
		uint32_t first, length, offset;
	};
	// Lists up to this long are scanned; longer ones get a hash table.
	static constexpr size_t scan_limit = 16;

	std::vector<site_run> runs;
	size_t key_words;
	// Packed alleles of a distinct haplotype ([word], site_indexes[k] at bit
	// k % 64 of word k / 64) -> its index.
	std::unordered_map<std::vector<uint64_t>, uint32_t, words_hash> index_of_hap;
	// [individual] tuple -> position in the individual's list, for lists
	// longer than scan_limit; empty otherwise.
	std::vector<std::unordered_map<hap_tuple, uint32_t, tuple_hash>> position_of_tuple;
	// The distinct haplotypes an individual drew last: successive passes
	// mostly draw them again, and a few comparisons are cheaper than a
	// lookup. Filled in turn, the oldest entry replaced.
	static constexpr size_t cache_entries = 8;
	std::vector<uint64_t> cached_keys;  // [individual][entry][word]
	std::vector<int64_t> cached_index;  // [individual][entry] distinct haplotype, -1 while empty
	std::vector<uint8_t> next_entry;    // [individual] entry to fill next
	std::vector<uint32_t> last_tuple;   // [individual] position of the last tuple recorded
	std::vector<hap_tuple> last_value;  // [individual] that tuple
	std::vector<uint32_t> pending;      // [individual] its draws not yet in tuple_weights
	std::vector<uint8_t> pass_types;    // [graph] type of addPass's graphs, 0 for none of 1 to 4
	std::vector<int> pass_slots;        // [graph][4] their haplotypes
	std::vector<uint64_t> key;          // [word] scratch

	void packKey(const chaplotype& h);
	// The distinct haplotype of h, drawn for individual i.
	uint32_t indexOf(int i, const chaplotype& h);
	void checkIndividual(int i) const;
	void record(int i, const hap_tuple& t);
	void flushOne(size_t n);
	// The addP form of the type (1 to 4) on H[slot[0]] ..; nothing for others.
	void addDraw(int i, int type, const int* slot, const std::vector<chaplotype>& H);
};
