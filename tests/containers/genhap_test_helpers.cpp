/*
 * Builds test fixtures: indexed A/G site catalogues, identity-only units returned as raw heap
 * pointers the caller owns, haplotypes filled from random low bits, numbered names and the
 * positions of set flags.
 */
#include "genhap_test_helpers.h"

namespace genhaptest {

std::unique_ptr<snp_set> makeSites(int n) {
	auto S = std::make_unique<snp_set>();
	// Site i sits at 10*(i+1), so three sites give positions 10, 20, 30.
	for (int i = 0; i < n; ++i) S->put(std::make_unique<snp>("1", 10 * (i + 1), "A", "G", snp_format::haps));
	S->indexing();
	return S;
}

genotype_graph* unit(int type, int famID, const std::string& name, const std::string& fname, bool fmain,
                     const std::string& mname, bool mmain) {
	auto* g = new genotype_graph(static_cast<unit_type>(type), famID);
	g->pushChild(name, 0, {name});
	g->pushFather(fname, fmain, -1, {fname});
	g->pushMother(mname, mmain, -1, {mname});
	return g;
}

void randomise(chaplotype& h, std::mt19937& rng) {
	// Each allele takes the engine's lowest bit.
	for (uint32_t i = 0; i < h.size(); ++i) h.set(static_cast<int>(i), rng() & 1);
}

std::string numbered(const std::string& prefix, long n) {
	std::string s = prefix;
	s += std::to_string(n);
	return s;
}

std::vector<int> setPositions(const std::vector<bool>& flags) {
	std::vector<int> out;
	// Positions come out ascending, since the scan runs forward.
	for (int i = 0; i < static_cast<int>(flags.size()); ++i)
		if (flags[i]) out.push_back(i);
	return out;
}

}  // namespace genhaptest
