#pragma once
// The pedigree correction of phased haplotypes. After phasing, every child
// with a known parent among the run's samples gets its two haplotypes
// ordered after the ones it inherited (trio model with both parents, the
// parent-child model with one), and every founder with several children
// has its phase flipped from a site onward wherever that removes a
// recombination that two or more of its children would otherwise share.
//
// Use: construct on the haplotype set after the solver has written the
// most likely haplotypes, call correct(), then write the table back with
// haps->getVORSKEN2(filter, set) before the haplotypes are written out.
// Owns its five components; main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pedwise/hapmodule.h"
#include "pedwise/hmm_duo.h"
#include "pedwise/hmm_trio.h"
#include "pedwise/pedigree.h"

class filter_writer;
class genhap_set;

// The two path values a trio state b = 4f + 2m + o stands for: the father's
// (p = f, c = o) and the mother's (p = m, c = 1 - o).
inline void trioPathValues(int b, uint8_t& father, uint8_t& mother) {
	father = static_cast<uint8_t>((b & 1) + 2 * (b >> 2));
	mother = static_cast<uint8_t>((1 - (b & 1)) + (b & 2));
}

class pedhap {
public:
	int nsnp;  // sites of the table (the whole catalogue)
	// (parent, child) -> [site] 2p + c: the child's row c carries the parent's row p.
	std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> paths;
	std::unique_ptr<geneticMap> gmap;
	std::unique_ptr<Pedwise> duo;
	std::unique_ptr<TrioHMM> trio;
	std::unique_ptr<Haplotypes> haps;
	std::unique_ptr<pedigree> ped;

	pedhap(filter_writer& writer, genhap_set& GH, std::string header1, std::string header2);
	~pedhap();

	// Children first, then founders, family by family. Returns 0.
	int correct();
	// One child with at least one known parent. Returns 0.
	int phase(const std::string& child);
	// One founder with two or more children. Returns 0.
	int minRecombinant(const std::string& parent);

	// Reports: per parent-child pair the posterior of a recombination along
	// the sites, and the sites where a child's alleles likely disagree with
	// its parents'. Plain text; a file that cannot be created gets nothing.
	int recombinationMap(const std::string& filename);
	int genotypingError(const std::string& filename);

private:
	const individual& member(const std::string& id, const char* step) const;
	void storeTrioPaths(const std::string& dad, const std::string& mum, const std::string& child);
};
