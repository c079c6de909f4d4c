#pragma once
// Generated inputs of the model and stage benchmarks: a random graph with a
// given number of sites and nodes per segment, conditioning haplotypes and
// overlapping windows; and an in-memory genotype panel with job records.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/filter_reader.h"
#include "input/genotype_reader.h"
#include "models/haplotype_segment.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"

namespace benchfix {

struct segment_case {
	std::unique_ptr<genotype_graph> graph;
	std::vector<chaplotype> haplotypes;
	std::vector<std::vector<int>> cond;   // [window] conditioning haplotypes
	std::vector<int> snp_first, snp_last, segment_first, segment_last;
	hmm_parameters P;
	haplotype_segment::Table out;         // [layer][8][8]
	haplotype_segment::Mask mask;         // slot 0 of a product-shaped mask
	double updates = 0.0;                 // (site x node x state) values per expectation, both passes
};

// sites sites in segments of 5 to 30 sites with minNodes .. maxNodes nodes,
// windows of 40 segments sharing two, K conditioning haplotypes of a pool
// of 4 x K whose alleles are 1 with probability `ones`.
segment_case makeSegmentCase(int sites, int minNodes, int maxNodes, int K, unsigned seed, double ones = 0.5);

// A panel of `samples` unrelated samples plus `trios` father-mother-child
// families, over `sites` sites, with one job record per unit.
struct panel {
	filter_reader filter;
	genotype_reader reader;
	std::vector<std::map<std::string, int>> jobs;
	panel() : reader(filter, false) {}
};
std::unique_ptr<panel> makePanel(int samples, int trios, int sites, unsigned seed);

}  // namespace benchfix
