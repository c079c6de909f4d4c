#include "models/haplotype_graph.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

haplotype_graph::haplotype_graph(const std::vector<chaplotype>& haplotypes_, const std::vector<int>& conditioning_,
                                 int max_distinct_)
    : haplotypes(haplotypes_), conditioning(conditioning_), max_distinct(max_distinct_), nb_snp(0), nb_cond(0),
      nb_counted(0) {
	// Below 2 a site can fill a block on its own and the cutting makes
	// empty blocks for ever.
	if (max_distinct < 2)
		throw myException("The graph copying model needs at least 2 distinct haplotypes per block (" +
		          sutils::int2str(max_distinct) + " asked)");
	if (haplotypes.empty() || haplotypes[0].size() == 0) throw myException("The graph copying model needs at least one site");
	nb_snp = static_cast<int>(haplotypes[0].size());
	nb_cond = static_cast<int>(conditioning.size());
	for (const int i : conditioning) {
		if (i < 0 || static_cast<size_t>(i) >= haplotypes.size())
			throw myException("Conditioning haplotype " + sutils::int2str(i) + " does not exist (" +
			          sutils::int2str(static_cast<int>(haplotypes.size())) + " haplotypes)");
		checkHaplotype(haplotypes[i], "add");
	}

	std::vector<int> lengths;
	if (max_distinct >= nb_cond) lengths.assign(1, nb_snp);
	else cutBlocks(putils::getRandom(nb_snp - 2), lengths);
	window = site_window();
	buildTables(lengths);
	addConditioning();
}

haplotype_graph::~haplotype_graph() {
	clear();
}

void haplotype_graph::clear() {
	block_haps.clear();
	block_weights.clear();
	block_transitions.clear();
	site_block.clear();
	block_length.clear();
	site_offset.clear();
	block_first.clear();
	block_holders.clear();
	block_index.clear();
	nb_snp = 0;
	nb_cond = 0;
	nb_counted = 0;
}

int haplotype_graph::getMaxState() const {
	int m = 0;
	for (const auto& w : block_weights) m = std::max(m, static_cast<int>(w.size()));
	return m;
}

void haplotype_graph::checkHaplotype(const chaplotype& h, const char* what) const {
	if (static_cast<int>(h.size()) != nb_snp)
		throw myException(std::string("Cannot ") + what + " a haplotype of " + sutils::int2str(static_cast<int>(h.size())) +
		          " sites in a graph copying model of " + sutils::int2str(nb_snp) + " sites");
	if (nb_cond == 0)
		throw myException(std::string("Cannot ") + what + " a haplotype in a graph copying model built without conditioning haplotypes");
}

uint64_t haplotype_graph::gatherHashed(int b, const chaplotype& h, uint64_t* bits) const {
	gatherPiece(h, block_first[b], block_length[b], bits);
	return hashPiece(bits, pieceWords(block_length[b]));
}

int haplotype_graph::countPiece(int b, uint64_t hash, const uint64_t* bits) {
	const int words = pieceWords(block_length[b]);
	const int p = block_index[b].find(hash, bits, block_haps[b], words);
	if (p >= 0) {
		block_weights[b][p] += 1.0 / nb_cond;
		block_holders[b][p]++;
		return p;
	}
	block_haps[b].insert(block_haps[b].end(), bits, bits + words);
	block_weights[b].push_back(1.0 / nb_cond);
	block_holders[b].push_back(1);
	block_index[b].append(hash);
	return nPieces(b) - 1;
}

// Each block's lookup starts with a cache miss on its own table: the next
// block's piece is gathered and its slot requested before this block's is
// used, so the two misses overlap.
void haplotype_graph::add(const chaplotype& h) {
	checkHaplotype(h, "add");
	uint64_t* bits[2] = {piece_buffer.data(), piece_buffer.data() + piece_buffer.size() / 2};
	uint64_t hash = nBlocks() > 0 ? gatherHashed(0, h, bits[0]) : 0;
	int prev = -1;
	for (int b = 0; b < nBlocks(); b++) {
		uint64_t next = 0;
		if (b + 1 < nBlocks()) {
			next = gatherHashed(b + 1, h, bits[(b + 1) & 1]);
			block_index[b + 1].prefetch(next);
		}
		const int p = countPiece(b, hash, bits[b & 1]);
		if (b > 0) block_transitions[b - 1].set(prev, p, +1, nb_cond, block_weights[b - 1][prev]);
		prev = p;
		hash = next;
	}
	nb_counted++;
}

// The same as add() of every conditioning haplotype in order, done by
// groups of consecutive blocks: each block counts the haplotypes in order
// and each matrix receives the same counts, so pieces, weights, rows and
// columns come out identical. But a group's tables stay in cache while
// every haplotype goes through it, and each haplotype is read once per
// group rather than once per block.
void haplotype_graph::addConditioning() {
	const size_t N = conditioning.size();
	constexpr int group_blocks = 16, group_sites = 512;
	std::vector<int> piece;                     // [block of the group + 1][haplotype]: row 0 the block before
	piece.assign(N, 0);
	for (int b0 = 0; b0 < nBlocks();) {
		int b1 = b0, span = 0;
		while (b1 < nBlocks() && (b1 == b0 || (b1 - b0 < group_blocks && span < group_sites))) span += block_length[b1++];
		piece.resize((b1 - b0 + 1) * N);
		for (size_t i = 0; i < N; i++) {
			const chaplotype& h = haplotypes[conditioning[i]];
			for (int b = b0; b < b1; b++) {
				const uint64_t hash = gatherHashed(b, h, piece_buffer.data());
				piece[(b - b0 + 1) * N + i] = countPiece(b, hash, piece_buffer.data());
			}
		}
		// Counts first, values once: set() would refresh a row at each of its
		// haplotypes, and only the refresh of its last holder (whose weight is
		// the row's final weight) survives.
		for (int b = std::max(b0, 1); b < b1; b++) {
			const size_t from = (b - b0) * N, to = from + N;
			sparse_matrix& T = block_transitions[b - 1];
			for (size_t i = 0; i < N; i++) T.count(piece[from + i], piece[to + i], +1);
			for (int r = 0; r < T.rows(); r++) T.refresh(r, nb_cond, block_weights[b - 1][r]);
		}
		// The group's last block is the next group's block before.
		std::copy_n(piece.begin() + (b1 - b0) * N, N, piece.begin());
		b0 = b1;
	}
	nb_counted = static_cast<int>(N);
}

void haplotype_graph::rem(const chaplotype& h) {
	checkHaplotype(h, "remove");
	const double unit = 1.0 / nb_cond;
	uint64_t* bits[2] = {piece_buffer.data(), piece_buffer.data() + piece_buffer.size() / 2};
	uint64_t hash = nBlocks() > 0 ? gatherHashed(0, h, bits[0]) : 0;
	int prev = -1;
	bool prev_removed = false;
	for (int b = 0; b < nBlocks(); b++) {
		uint64_t next = 0;
		if (b + 1 < nBlocks()) {
			next = gatherHashed(b + 1, h, bits[(b + 1) & 1]);
			block_index[b + 1].prefetch(next);
		}
		const int words = pieceWords(block_length[b]);
		const int p = block_index[b].find(hash, bits[b & 1], block_haps[b], words);
		// Taking out what was never counted would drive counts below zero
		// and desynchronise the piece numbering from the matrices.
		if (p < 0) notCounted(b);
		block_weights[b][p] += -unit;
		// The holder count decides, not the weight: the two agree while N is
		// below 1e8 and the count cannot drift.
		const bool removed = --block_holders[b][p] == 0;
		if (removed) {
			auto& pieces = block_haps[b];
			pieces.erase(pieces.begin() + static_cast<size_t>(p) * words, pieces.begin() + static_cast<size_t>(p + 1) * words);
			block_weights[b].erase(block_weights[b].begin() + p);
			block_holders[b].erase(block_holders[b].begin() + p);
			block_index[b].erase(p);
		}
		if (b > 0) {
			// A row whose piece left at the previous block holds only this
			// haplotype's entry and goes with it; its weight is never read.
			const double w = prev_removed ? 1.0 : block_weights[b - 1][prev];
			if (block_transitions[b - 1].set(prev, p, -1, nb_cond, w) < 0) notCounted(b);
			block_transitions[b - 1].purge(prev, p);
		}
		prev = p;
		prev_removed = removed;
		hash = next;
	}
	nb_counted--;
}

void haplotype_graph::notCounted(int b) const {
	throw myException("Cannot remove a haplotype from the graph copying model: it is not counted (block " + sutils::int2str(b) + ")");
}

void haplotype_graph::verbose() const {
	for (int b = 0; b < nBlocks(); b++) {
		std::cerr << "Bloc " << b << " " << nPieces(b) << " " << block_weights[b].size() << "\n";
		for (const double w : block_weights[b]) std::cerr << " " << sutils::double2str(w, 4);
		std::cerr << "\n";
	}
	std::cerr.flush();
}
