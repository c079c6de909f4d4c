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
// Both lookups of a pass (haplotype to index, tuple to its position in the
// individual's list) go through hash tables; the numbering and the list
// order are those of a scan from the start.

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
	std::vector<std::vector<float>> tuple_weights;   // [individual][tuple] passes, then probability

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
	struct tuple_key_hash {
		size_t operator()(const std::pair<int, hap_tuple>& k) const;
	};

	// Packed alleles of a distinct haplotype ([word], site_indexes[k] at bit
	// k % 64 of word k / 64) -> its index.
	std::unordered_map<std::vector<uint64_t>, uint32_t, words_hash> index_of_hap;
	// (individual, tuple in stored order) -> position in the individual's list.
	std::unordered_map<std::pair<int, hap_tuple>, uint32_t, tuple_key_hash> position_of_tuple;
	std::vector<uint64_t> key;  // scratch of findH and addH

	void packKey(const chaplotype& h);
	uint32_t indexOf(const chaplotype& h);
	void record(int i, const hap_tuple& t);
};
