#pragma once
// Test tooling for the window copying model: hand-made graphs, random
// graphs, masks and windows, posterior tables, and the brute-force
// reference that enumerates every node path a window (and slot mask)
// allows and runs a plain forward pass over the conditioning haplotypes
// for each, in long double without rescaling.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "models/haplotype_segment.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"

namespace segtest {

using Table = haplotype_segment::Table;
using Mask = haplotype_segment::Mask;

// Windows in the model's layout.
struct windows {
	std::vector<int> snp_first, snp_last, segment_first, segment_last;
};

// A graph from node strings per segment ("01" = allele 0 then 1), with
// S + 1 empty layers; only what the model reads is filled.
std::unique_ptr<genotype_graph> makeGraph(const std::vector<std::vector<std::string>>& segments,
                                          const std::string& name = "ind");
// Random segments: 1 .. maxNodes nodes, 1 .. maxSites sites each.
std::unique_ptr<genotype_graph> randomGraph(std::mt19937& rng, int nSegments, int maxNodes, int maxSites);

// One window over every segment.
windows wholeGraph(const genotype_graph& G);
// Consecutive windows of `span` segments sharing two segments (span >= 3),
// the last one ending at the graph's last segment.
windows overlapping(const genotype_graph& G, int span);

// Random mask of one slot: each node pair allowed with probability p, plus
// one random path through every layer so that every window has weight.
Mask randomMask(std::mt19937& rng, const genotype_graph& G, double p);
// Every cell allowed.
Mask fullMask(const genotype_graph& G);

// Parameters with interval terms for `sites` sites, from update(N, K) on
// random distances.
hmm_parameters randomParameters(std::mt19937& rng, int sites, int N, int K);

// nHaps random haplotypes of `sites` sites.
// Alleles 1 with probability ones.
std::vector<chaplotype> randomHaplotypes(std::mt19937& rng, int nHaps, int sites, double ones = 0.5);
// K distinct random indexes below nHaps for each window.
std::vector<std::vector<int>> randomConditioning(std::mt19937& rng, int nWindows, int nHaps, int K);

// 8 x 8 cells per layer, every cell `fill`.
Table table(const genotype_graph& G, double fill);

// The reference: the posterior table of the model, by enumeration. With a
// mask, paths must follow it (entry into the window's first segment and
// exit from its last included; layer 0 ignores the entry and the last layer
// the exit condition, as the model's sums do).
Table reference(const genotype_graph& G, const std::vector<chaplotype>& H, const std::vector<std::vector<int>>& cond,
                const windows& win, const hmm_parameters& P, const Mask* mask, double fill);

// Largest absolute difference over the cells the reference wrote (cells
// equal to `fill` in both are skipped); `where` names the worst cell.
double maxDifference(const Table& a, const Table& b, std::string& where);

}  // namespace segtest
