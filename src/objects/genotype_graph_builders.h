#pragma once
// The growth of segments shared by the graph builders, and the free
// functions that belong to them: the Mendel-consistent allele assignments
// of duo and trio sites, and the extension of one configuration by one
// assignment. Fixed small arrays throughout: a segment never holds more
// than 8 nodes or 32 configurations.

#include <array>
#include <cstdint>
#include <vector>

class genotype_graph;

// Duo code k = 4x + 2y + z (parent x, y; child x, z); trio code
// k = 8a + 4b + 2c + d (father a, b; mother c, d; child a, d). A member
// passes -1, -1 when missing and then imposes nothing.
void getCandidate(std::vector<int>& out, int pa, int pb, int ca, int cb);
void getCandidate(std::vector<int>& out, int fa, int fb, int ma, int mb, int ca, int cb);
bool isCompatible(int x, int y, int z, int p, int c);
bool isCompatible(int a, int b, int c, int d, int f, int m, int k);
// The same as bit sets over the codes (bit k set when code k is allowed).
uint16_t candidateCodesDuo(int pa, int pb, int ca, int cb);
uint16_t candidateCodesTrio(int fa, int fb, int ma, int mb, int ca, int cb);

// Allowed allele assignments of one site: the allele of slot s in code k is
// bit (slots - 1 - s) of k, in the order they are tried.
struct site_assignments {
	std::array<uint8_t, 16> codes{};
	uint8_t n = 0;        // codes for a configuration whose slots hold different nodes
	uint8_t nShared = 0;  // codes when the two slots of an unordered pair share a node
	bool amb = false;
	bool miss = false;
};

class segment_growth {
public:
	static constexpr int maxNodes = 8;
	static constexpr int maxConfigs = 32;

	segment_growth(int slots, int configLimit, bool unordered);

	// A new segment: one empty node, the configuration (0, ..., 0).
	void open();
	// Extends the segment by one site unless that would exceed the limits.
	bool tryAccept(const site_assignments& site);
	int sites() const { return static_cast<int>(amb_.size()); }
	// Appends the segment's nodes and flags to the graph and keeps its
	// configurations for the layers.
	void close(genotype_graph& g);
	// Appends every layer: all configurations of one segment to all of the
	// next (plus the crosswise moves of an unordered pair).
	void layers(genotype_graph& g) const;

	// One configuration extended by one assignment (one allele per slot).
	void extend(const uint8_t* conf, const int* alleles);
	bool overflow() const { return overflow_; }

private:
	int slots_, limit_;
	bool unordered_;
	int nodes_ = 0, configs_ = 0;
	std::array<std::array<uint8_t, 4>, maxConfigs> conf_{};      // [config][slot]
	// Trial of one site.
	std::array<std::array<int8_t, 2>, maxNodes> index_{};        // [node][allele] -> new node, -1 unset
	int newNodes_ = 0, newConfigs_ = 0;
	std::array<uint8_t, maxNodes> newParent_{}, newAllele_{};     // [new node]
	std::array<std::array<uint8_t, 4>, maxConfigs> newConf_{};   // [config][slot]
	bool overflow_ = false;
	// Accepted sites of the open segment: where each node came from.
	std::vector<std::array<uint8_t, maxNodes>> parent_, allele_;  // [site][node]
	std::vector<bool> amb_, miss_;                                // [site]
	// Configurations of every closed segment.
	std::vector<uint8_t> segConf_;         // [config][slot], segment after segment
	std::vector<uint32_t> segConfStart_;   // [segment + 1] first configuration
};

void expand(segment_growth& g, const uint8_t* conf, int a0, int a1);
void expand(segment_growth& g, const uint8_t* conf, int a0, int a1, int a2);
void expand(segment_growth& g, const uint8_t* conf, int a0, int a1, int a2, int a3);
