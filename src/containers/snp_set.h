#pragma once
// The site catalogue of one reader: its sites in file order, and an index
// by base-pair position that keeps several sites at one position in the
// order they were added. Owns its sites.
//
// Filled and given map positions on the main thread; read-only (and safe
// to read from several threads) afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objects/snp.h"

class chaplotype;

class snp_set {
public:
	std::vector<std::unique_ptr<snp>> vec_snp;  // file order
	std::multimap<int32_t, snp*> map_snp;       // bp -> site, insertion order within a key

	snp_set();
	~snp_set();
	snp_set(const snp_set&) = delete;
	snp_set& operator=(const snp_set&) = delete;

	// Takes ownership and returns the site; leaves idx alone.
	snp* put(std::unique_ptr<snp> s);
	// idx := position in file order.
	void indexing();
	int size() const { return static_cast<int>(vec_snp.size()); }
	// i must be below size().
	snp* getByIndex(int i) const { return vec_snp[static_cast<size_t>(i)].get(); }
	std::vector<int> getIndexes() const;

	// First site at bp with exactly (a0, a1) == (A, B); null when none.
	snp* getByRef(int bp, const std::string& A, const std::string& B) const;
	// The single site at bp that snp::strand accepts (with `flippable`
	// passed on), its orientation in strand (0 or 1); null with strand -3
	// (no site at bp), -2 (no match) or -1 (several matches).
	snp* getByRef(int bp, const std::string& A, const std::string& B, int& strand, bool flippable) const;

	// Sites at exactly a map position take its value; returns the number
	// of assignments.
	int setCentiMorgan(const std::vector<int>& bp, const std::vector<double>& cm);
	// Sites still unset get interpolated or extrapolated positions, then
	// everything is shifted so that the first site is not negative. Returns
	// the number of sites set. A map without two distinct positions, or an
	// empty catalogue, ends the run; `map` ("[file]") names the map in the
	// message.
	int interpolateCentiMorgan(const std::vector<int>& bp, const std::vector<double>& cm, const std::string& map = {});

	std::string toString(const std::vector<bool>& flags, const std::vector<int>& indexes, const std::string& sep) const;
	std::string toString(const chaplotype& h, int start, const std::string& sep) const;
	std::string toString(const chaplotype& h, const std::string& sep) const;
};
