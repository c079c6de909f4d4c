#pragma once
// Work memory of the graph copying model, kept flat so that one block per
// worker slot serves every individual of a run: the buffers only grow (to
// the largest graph and block seen) and are never freed between calls.
// The snapshots dominate: about segments x nodes x pieces doubles for each
// of the two passes.
//
// Owned by whoever runs the model (a worker slot of the phasing mode, or a
// local of one call when none is given); used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

class haplotype_graph_workspace {
public:
	static constexpr int max_nodes = 16;

	// [2][max_nodes][pieces]: values of the current and the previous site,
	// node-major (node g, piece k at g x pieces of the site's block + k).
	std::vector<double> values;
	// [2][max_nodes]: per-node sums of those values.
	std::vector<double> sums;
	// [pieces]: weights of the current site's block.
	std::vector<double> weight;
	// [2][pieces rounded up to 8]: emission of the current site for node
	// allele 0 and 1.
	std::vector<double> emission;
	// [256][8]: emissions of eight pieces whose alleles make the index byte
	// (bit i: piece i), for a node carrying allele 0.
	std::vector<double> emission_rows;
	// [pieces]: sum of the steps from all source nodes at a segment boundary.
	std::vector<double> boundary;
	// [pieces, or moves of a block boundary]: one source node's carried
	// row (or per-move terms), for the layer cells.
	std::vector<double> source;
	// Forward snapshots at each segment's last site, segments in order:
	// segment s holds nodes x pieces values from F_offset[s] and nodes sums
	// from Fsum_offset[s]. The layers are made during the reverse pass, so
	// its snapshots (R, at each segment's first site from R_offset[s]) are
	// kept only when asked for.
	std::vector<double> F;
	std::vector<double> Fsum;
	std::vector<double> R;
	std::vector<double> Rsum0;         // [node of segment 0] reverse sums at site 0
	std::vector<size_t> F_offset;      // [segment]
	std::vector<size_t> Fsum_offset;   // [segment]
	std::vector<size_t> R_offset;      // [segment]
	std::vector<int> segment_site;     // [segment + 1] first site of each segment, then the site count
	std::vector<double> layer_total;   // [layer] sum of the layer's cells

	// Grows a buffer to at least n elements; never shrinks.
	template <class T>
	static void grow(std::vector<T>& v, size_t n) {
		if (v.size() < n) v.resize(n);
	}
};
