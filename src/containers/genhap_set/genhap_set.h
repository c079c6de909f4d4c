#pragma once
// Everything a run phases or conditions on: the genotype graphs of all
// phasing units (owned), every haplotype of the run in one list (each
// graph's slots in slot order, then the reference haplotypes), the tables
// between graphs and haplotypes, the founder and reference flags, and the
// choice of conditioning haplotypes for one individual and window.
//
// Threads: every initialise and summarise runs on the main thread before or
// after the worker steps. During the iterations a worker writes only the
// haplotypes of its own graph (its indexH entry) and the selection calls
// read everything else; the haplotypes of the other individuals of a batch
// are cleared from the worker's mask by subsetHaplotypes_thread, so nothing
// is read while another thread writes it. No lock is held here.
//
// Split over several files: genhap_set.cpp (layout, tables, summary),
// genhap_set_missing.cpp (frequency fill), genhap_set_masks.cpp (exclusion
// masks), genhap_set_hamming.cpp (nearest per own haplotype, column copy),
// genhap_set_ibd.cpp (nearest to either own haplotype), genhap_set_match.cpp
// and genhap_set_random.cpp (picking) and genhap_set_panels.cpp (reference and
// phased panels; input/genhap_set_readers.h hands the readers' ones on).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/genhap_set/haplotype_columns.h"
#include "containers/genhap_set/haplotype_groups.h"
#include "containers/genhap_set/haplotype_distance.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "utils/putils.h"

class snp_set;

class genhap_set {
public:
	snp_set* sites;                                       // the run's catalogue; not owned; null until initialised
	std::vector<std::unique_ptr<genotype_graph>> vecG;    // [graph], owned
	std::vector<chaplotype> vecH;                         // [haplotype]: graph slots in graph order, then reference panel
	std::vector<std::vector<int>> indexH;                 // [graph][slot] -> haplotype
	std::vector<int> indexG;                              // [graph haplotype] -> graph (no entry for reference haplotypes)
	std::vector<std::vector<int>> familyG;                // [graph] -> graphs of the same famID, increasing, itself included
	std::vector<std::vector<int>> relativeH;              // [graph] -> haplotypes of its individual and parents, wherever they occur; may repeat
	std::vector<bool> founderH;                           // [haplotype] may condition other individuals
	int32_t nFounder;                                     // graph haplotypes flagged founder (reference not counted)
	std::vector<bool> referenceH;                         // [haplotype] from the reference panel
	int32_t nReference;

	genhap_set();
	~genhap_set();
	genhap_set(const genhap_set&) = delete;
	genhap_set& operator=(const genhap_set&) = delete;

	// ---- filling (main thread) ----
	// Takes the graphs and creates slots() all-0 haplotypes of
	// sites->size() sites per graph. To be called once.
	void initialise(std::vector<std::unique_ptr<genotype_graph>> graphs, snp_set* sites);
	// Draws the alleles at missing genotypes from the allele frequency of
	// the called graphs at each site (putils::getRandom).
	void initialise();
	// Appends the panel's haplotypes (the second one of males left out when
	// haploidAware) as reference and founder haplotypes.
	// H0, H1: [sample][site of the run]; male: [sample].
	void appendReference(const std::vector<std::vector<bool>>& H0, const std::vector<std::vector<bool>>& H1,
	                     const std::vector<bool>& male, bool haploidAware);
	// Copies phased haplotypes into the graphs' slots, matched by sample
	// name and by site; a required sample that is missing fails.
	// IDs: [sample]; S: the file's catalogue; H0, H1: [sample][site of S];
	// flippable: whether a site with swapped alleles matches (snp::strand).
	void copyHaplotypes(const std::vector<std::string>& IDs, const snp_set& S,
	                    const std::vector<std::vector<bool>>& H0, const std::vector<std::vector<bool>>& H1, bool flippable);

	void summarise() const;

	// ---- conditioning-state selection (worker threads, one individual each) ----
	// Masks and selections hold one flag per haplotype of vecH. A picking
	// call sizes an empty selection to the mask's length, then only sets
	// flags; a candidate is a haplotype set in the mask and clear in the
	// selection. from .. to are inclusive site indexes of the window.
	void subsetHaplotypes_thread(std::vector<bool>& mask, const std::vector<int>& jobs) const;
	void subsetHaplotypes_relatives(std::vector<bool>& mask, int ind) const;
	void subsetHaplotypes_relatives_old(std::vector<bool>& mask, int ind) const;
	void subsetHaplotypes_hamming_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to, std::vector<bool>& selected) const;
	// K states, (K + 1) / 2 nearest to o0 and K / 2 to o1, half of each
	// share over each half of the window, one per window content: a
	// candidate whose bytes over the half equal those of a kept one is
	// passed over. Draws from rng (twice per pair of candidate haplotypes).
	void subsetHaplotypes_hamming_IBD(const std::vector<bool>& input, int curr_ind, int K, int from, int to, std::vector<bool>& selected,
	                                  putils::stream& rng) const;
	void subsetHaplotypes_pfmatch_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to, std::vector<bool>& selected) const;
	void subsetHaplotypes_pfmatchcov_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to, std::vector<bool>& selected) const;
	// K candidates drawn uniformly without replacement from `rng` (all of
	// them when fewer): the same stream state gives the same choice.
	void subsetHaplotypes_random(const std::vector<bool>& input, int K, std::vector<bool>& selected, putils::stream& rng) const;
	// What one queue of a picking call keeps of the share it is given (in
	// 64 bits, however large the count of an option): the share, but never
	// more than the haplotypes of the run. The candidates of any window are
	// among them and a queue never holds more, so a larger share chooses
	// the same; nothing is sized by more.
	int64_t statesKept(int64_t share) const;

	// ---- a copy of vecH for the Hamming selections (main thread) ----
	// While it exists the two Hamming selections compare windows in the
	// copy (same choices, memory read in order). Whoever changes vecH while
	// it exists refreshes the changed haplotypes before the next selection,
	// or drops it. refreshColumns() makes it anew, or leaves none when the
	// copy would take more than columns_max_bytes or a graph's haplotypes
	// do not follow one another in vecH. Even a cohort whose haplotypes fit
	// in the cache compares faster in the copy, whose words of one window
	// lie side by side.
	static constexpr size_t columns_max_bytes = size_t{1} << 30;
	// With the copy, the IBD choice groups the haplotypes by their content
	// over a window that many choices share (asked for group_after times
	// since the copy was made: one window per individual in a short region,
	// windows that start and end alike) and chooses over the groups: the
	// same choices, with less work in a large cohort. The groupings of all
	// windows take at most groups_max_bytes; past that, before group_after
	// and without group_choices, the choice reads the copy haplotype by
	// haplotype.
	static constexpr size_t groups_max_bytes = size_t{1} << 28;
	static bool group_choices;
	static int group_after;
	// The grouped choice walks the cohort haplotype by haplotype until this
	// many are behind it (and each own haplotype has its states), then only
	// the groups still near enough.
	static int group_walk;
	void refreshColumns();
	// The haplotypes given have changed: the copy and the groupings follow,
	// on the threads of `run` (see job_runner).
	void refreshColumns(const std::vector<int>& haplotypes, const job_runner& run = {});
	void dropColumns();

private:
	haplotype_columns columns;
	mutable haplotype_group_index groupIndex{groups_max_bytes};
	// Made with the copy: per graph, its first haplotype, its slot count
	// and whether it is unrelated, side by side for the selections that
	// walk the cohort (the graphs and indexH entries lie all over memory).
	std::vector<int32_t> unitFirst;       // [graph]
	std::vector<uint8_t> unitSlots;       // [graph]
	std::vector<uint8_t> unitUnrelated;   // [graph]
	bool useColumns() const { return !columns.empty() && static_cast<size_t>(columns.haplotypes()) == vecH.size(); }
};

// Randomised choice between the haplotypes a, b of an unrelated individual
// as states for the own pair c, d over the sites from .. to: 2 both, 0 a,
// 1 b, -1 neither. Always draws twice from rng.
int non_overlapping_hamming_distance(const chaplotype& a, const chaplotype& b, const chaplotype& c, const chaplotype& d, int from, int to,
                                     putils::stream& rng);
