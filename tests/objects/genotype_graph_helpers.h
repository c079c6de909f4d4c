#pragma once
// Test tooling for genotype graphs: graphs built from per-member genotype
// strings, text dumps of segments, configurations and layers, hand-made
// graphs, random units, brute-force path enumeration and plain reference
// versions of the propagation and maximisation passes.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objects/genotype_graph.h"

namespace graphtest {

// One member's bit lists. Tokens, blank-separated, one per site: "ab" an
// unphased genotype (a, b in {0, 1}), "a|b" a scaffolded one, ".." (or ".")
// missing; a single digit "a" stands for "aa" (handy for haploids).
struct member_bits {
	std::vector<bool> g0, g1, miss, scaf;
	bool scaffold = false;  // some token was scaffolded
};
member_bits parseMember(const std::string& text);

// Builds a graph of `type` (1 to 4) from one string per member: the unit
// for types 1 and 2, parent then child for a duo, father, mother, child
// for a trio. A type 2 unit with a scaffolded token (or scaffold = true)
// goes through the scaffold builder. *result receives the builder's return.
std::unique_ptr<genotype_graph> build(int type, const std::vector<std::string>& members, bool scaffold = false,
                                      int* result = nullptr);
std::unique_ptr<genotype_graph> buildUnit(int type, const std::vector<member_bits>& members, bool scaffold = false,
                                      int* result = nullptr);

// "[00,11,01,10] [1]": the nodes of every segment.
std::string dumpSegments(const genotype_graph& g);
// "(0,1)(2,3) (0)": per segment, the to-node tuples of the layer entering it.
std::string dumpConfigurations(const genotype_graph& g);
// "0>2,1>3 0>3,1>2": one layer, from>to per slot.
std::string dumpLayer(const genotype_graph& g, int l);
// Every layer, joined by " | ".
std::string dumpLayers(const genotype_graph& g);
std::string dumpFlags(const std::vector<bool>& flags);

// A graph from segments (node strings) and layers (dumpLayer syntax).
// Ambs, when empty, are set where a segment's nodes disagree.
std::unique_ptr<genotype_graph> makeGraph(int type, const std::vector<std::vector<std::string>>& segments,
                                          const std::vector<std::string>& layers, bool scaffolded = false,
                                          const std::string& ambs = "");

// Random member over n sites.
member_bits randomMember(std::mt19937& rng, int n, double het, double miss, double scaffold = 0.0);
// A child of the two haplotype pairs of its parents (or of one parent and
// a random haplotype), with some missing genotypes.
member_bits randomChild(std::mt19937& rng, const member_bits& father, const member_bits* mother, double miss);

// Checks the invariants every built or pruned graph keeps; empty when fine.
std::string checkInvariants(const genotype_graph& g, int nSites);
// Checks that haplotypes H[0 .. type-1] carry the members' genotypes:
// allele sums at typed sites, scaffold orientation at scaffolded
// heterozygotes, each member at Mendel-consistent duo and trio sites.
std::string checkGenotypes(int type, const std::vector<member_bits>& members, const std::vector<chaplotype>& H);

// Every path (one transition position per layer, each linked to the one
// before it), in lexicographic order.
void forEachPath(const genotype_graph& g, const std::function<void(const std::vector<int>&)>& visit);
double pathCount(const genotype_graph& g);

// Reference passes with a plain scan of the neighbouring layer.
void referenceForward(const genotype_graph& g, std::vector<std::vector<double>>& F);
void referenceBackward(const genotype_graph& g, std::vector<std::vector<double>>& B);
void referenceMaximizePath(const genotype_graph& g, std::vector<int>& path);

// Random posterior tables sized for the graph, values in [lo, hi).
genotype_graph::PosteriorTable randomTable(std::mt19937& rng, const genotype_graph& g, double lo = 0.05, double hi = 1.0);
genotype_graph::SlotPosteriorTable randomSlotTable(std::mt19937& rng, const genotype_graph& g, double lo = 0.05,
                                                   double hi = 1.0);

}  // namespace graphtest
