#pragma once
// Work memory of the window copying model, kept flat so that one block per
// worker slot serves every individual and iteration of a run: buffers only
// grow (to the largest window seen) and are never freed between calls.
//
// Owned by whoever runs the model (a worker slot of the phasing mode, or
// the model object itself when none is given); used by one thread at a
// time, except that a window's backward pass may run on a second thread at
// once with its forward pass: it then keeps the values of the sites it
// walks (emission, values, sums, boundary) in that thread's workspace and
// writes only B and Bs here.

#include <cstddef>
#include <cstdint>
#include <vector>

class haplotype_segment_workspace {
public:
	// Conditioning haplotypes of a window are padded to a multiple of this,
	// so every row is whole vector registers; padded lanes hold 0.
	static constexpr int lanes = 8;
	static constexpr int max_nodes = 8;

	// Conditioning alleles, one bit each, by groups of 8 sites of the
	// window: [site / 8][Kp / 8][site % 8], haplotype g in bit g % 8; so
	// the row of site i starts at (i / 8) x Kp + i % 8, its bytes 8 apart.
	// Padding bits 0.
	std::vector<uint8_t> alleles;
	// [site of the window] the allele every conditioning haplotype carries
	// there (0 or 1), or 2 where they differ.
	std::vector<uint8_t> common;
	// [4][Kp]: emission of the current site for node allele 0, allele 1,
	// and the same divided by K (first site of a pass).
	std::vector<double> emission;
	// [2][max_nodes][Kp]: values of the current and the previous site.
	std::vector<double> values;
	// [2][max_nodes]: per-node sums of those values.
	std::vector<double> sums;
	// [max_nodes][Kp]: boundary sums, one row per distinct set of source nodes.
	std::vector<double> boundary;
	// [Kp]: one source node's row with its switch term, for the layer cells.
	std::vector<double> source;
	// Forward snapshots at each segment's last site, segments of the window
	// in order: [node of the segment][Kp] rows, segment s at F_offset[s - f].
	std::vector<double> F;
	std::vector<double> Fs;          // [node rows as in F]
	std::vector<size_t> F_offset;    // [segment of the window] first node row
	// Backward snapshots at each segment's first site, laid out as F (the
	// window's first segment keeps an unused slot).
	std::vector<double> B;
	std::vector<double> Bs;          // [node of segment 0] backward sums at site 0
	// [segment] first site of the segment.
	std::vector<int> segment_site;
	// [layer][max_nodes] node bit sets of the slot mask: column n holds the
	// allowed source nodes of target n, row m the allowed targets of m.
	std::vector<uint8_t> column_bits;
	std::vector<uint8_t> row_bits;

	// Grows a buffer to at least n elements; never shrinks.
	template <class T>
	static void grow(std::vector<T>& v, size_t n) {
		if (v.size() < n) v.resize(n);
	}
};
