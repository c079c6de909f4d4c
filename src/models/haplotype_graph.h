#pragma once
// The graph copying model: all conditioning haplotypes of one phasing
// iteration summarised once as a chain of site blocks. Within a block only
// the distinct allele strings (pieces) that the counted haplotypes carry
// are kept, each weighted by its share of holders; between consecutive
// blocks a sparse matrix counts the moves from piece to piece. The copying
// states of the hidden Markov model are the pieces, so the cost of a pass
// follows the number of pieces per block rather than the panel size.
//
// Built and kept up to date (rem/add around each batch) on the main thread
// only; during a batch any number of worker threads run the passes on it at
// once, reading only. The haplotype vector and the conditioning list are
// referenced, not owned, and must outlive the graph.
//
// Construction, counting and block cutting: haplotype_graph.cpp and
// haplotype_graph_blocks.cpp; the passes: haplotype_graph_passes.cpp; the
// posterior table and the entry points: haplotype_graph_posterior.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/haplotype_graph_pieces.h"
#include "models/haplotype_graph_workspace.h"
#include "objects/chaplotype.h"
#include "objects/sparse_matrix.h"

class genotype_graph;
class hmm_parameters;

class haplotype_graph {
public:
	using Table = std::vector<std::vector<std::vector<double>>>;  // [layer][from-node][to-node]
	using Mask = std::vector<std::vector<std::vector<bool>>>;     // [layer][from-node][to-node]

	const std::vector<chaplotype>& haplotypes;
	const std::vector<int>& conditioning;
	int max_distinct;
	// [block][piece x pieceWords(block_length[block]) + word]: piece k of a
	// block, site offset o at bit o % 64 of its word o / 64; pieces in order
	// of first registration.
	std::vector<std::vector<uint64_t>> block_haps;
	std::vector<std::vector<double>> block_weights;  // [block][piece] running sum of +-1/N
	std::vector<sparse_matrix> block_transitions;    // [block boundary] rows: pieces of b, columns: pieces of b+1
	std::vector<int> site_block;                     // [site]
	std::vector<int> block_length;                   // [block]
	std::vector<int> site_offset;                    // [site] position inside its block
	int nb_snp;
	int nb_cond;                                     // N, the unit of the weights

	haplotype_graph(const std::vector<chaplotype>& haplotypes, const std::vector<int>& conditioning, int max_distinct);
	~haplotype_graph();
	haplotype_graph(const haplotype_graph&) = delete;
	haplotype_graph& operator=(const haplotype_graph&) = delete;

	// ---- counting (main thread, between batches) ----
	void add(const chaplotype& h);
	// h must hold the alleles it was added with; a haplotype that is not
	// counted ends the run.
	void rem(const chaplotype& h);
	int getMaxState() const;
	int nBlocks() const { return static_cast<int>(block_length.size()); }
	int nPieces(int block) const { return static_cast<int>(block_weights[block].size()); }
	// Haplotypes counted now (construction count less rem plus add).
	int nCounted() const { return nb_counted; }
	int pieceAllele(int block, int piece, int offset) const {
		const int words = pieceWords(block_length[block]);
		return static_cast<int>(block_haps[block][static_cast<size_t>(piece) * words + (offset >> 6)] >> (offset & 63) & 1);
	}

	// ---- block cutting ----
	// Grows a block from `start` outward until it holds max_distinct
	// distinct pieces or the chromosome ends; its site count goes to length.
	void extendDistinctHapsR(int start, int& length);
	void extendDistinctHapsL(int& length, int start);

	void clear();
	// Blocks, piece counts and weights on the standard error stream.
	void verbose() const;

	// ---- passes (any thread; only read the graph) ----
	// Posterior table of a haploid or unrelated graph. Throws myException
	// when a layer's total is not a number or below 1e-300, or when no
	// conditioning haplotype is counted.
	void expectation(const genotype_graph* G, const hmm_parameters& P, Table& table) const;
	void expectation(const genotype_graph* G, const hmm_parameters& P, Table& table, haplotype_graph_workspace& W) const;
	// The same for one haplotype slot of a duo or trio graph under its mask.
	void expectation(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, Table& table) const;
	void expectation(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, Table& table,
	                 haplotype_graph_workspace& W) const;
	// The passes on their own, snapshots per segment: F[s] (nodes x pieces
	// at the segment's last site) and Fsum[s]; R[s] at the segment's first
	// site and the reverse sums at site 0.
	void forward(const genotype_graph* G, const hmm_parameters& P, std::vector<std::vector<double>>& F,
	             std::vector<std::vector<double>>& Fsum) const;
	void forward(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, std::vector<std::vector<double>>& F,
	             std::vector<std::vector<double>>& Fsum) const;
	void backward(const genotype_graph* G, const hmm_parameters& P, std::vector<std::vector<double>>& R,
	              std::vector<double>& Rsum0) const;
	void backward(const genotype_graph* G, const hmm_parameters& P, const Mask& mask, std::vector<std::vector<double>>& R,
	              std::vector<double>& Rsum0) const;

private:
	std::vector<int> block_first;                    // [block] first site
	std::vector<std::vector<int>> block_holders;     // [block][piece] counted haplotypes holding it
	std::vector<haplotype_graph_pieces> block_index; // [block] hash lookup of the pieces
	std::vector<uint64_t> piece_buffer;              // [2][words of the longest block] pieces being counted
	int nb_counted;

	// The conditioning haplotypes' alleles over a few hundred sites, word by
	// word, so that growing a block reads one contiguous row per site instead
	// of one scattered byte per haplotype. Filled while blocks are cut.
	struct site_window {
		static constexpr int span = 8;  // words of 64 sites
		int first = 0;                  // first word held
		int count = 0;                  // words held
		std::vector<uint64_t> words;    // [word][conditioning haplotype]
	};
	site_window window;
	// The words of sites 64 x word .. 64 x word + 63 of every conditioning
	// haplotype, loading the window that starts (rightward) or ends there.
	const uint64_t* siteWords(int word, bool rightward);
	void cutBlocks(int d, std::vector<int>& lengths);
	void buildTables(const std::vector<int>& lengths);
	void checkHaplotype(const chaplotype& h, const char* what) const;
	// h's piece of block b into bits; returns its hash.
	uint64_t gatherHashed(int b, const chaplotype& h, uint64_t* bits) const;
	// Counts a piece of block b (registering it when new); its number.
	int countPiece(int b, uint64_t hash, const uint64_t* bits);
	[[noreturn]] void notCounted(int b) const;
	void addConditioning();

	// Lays out the snapshots of G in W (the reverse ones only with keepR)
	// and checks that G (and the table, when given) fits the graph.
	void prepare(const genotype_graph& G, const hmm_parameters& P, const Table* table, bool keepR,
	             haplotype_graph_workspace& W) const;
	void forwardPass(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, haplotype_graph_workspace& W) const;
	// With a table, also fills the middle layers (unnormalised) as their
	// reverse values come up.
	void backwardPass(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, Table* table, bool keepR,
	                  haplotype_graph_workspace& W) const;
	void layer(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, int l, const double* R, Table& table,
	           haplotype_graph_workspace& W) const;
	void finish(const genotype_graph& G, const Mask* mask, Table& table, haplotype_graph_workspace& W) const;
	size_t emissionStride() const { return static_cast<size_t>((std::max(1, getMaxState()) + 7) / 8 * 8); }
	// Emission rows of site c for node alleles 0 and 1, in whole groups of
	// eight (lanes past the pieces hold values, met only by zero weights).
	void emissions(int c, const haplotype_graph_workspace& W, double* e0, double* e1) const;
	void emissionTable(const hmm_parameters& P, haplotype_graph_workspace& W) const;
	// Weights of block b, padded with 0.
	void loadWeights(int b, double* w) const;
	// A pass needs at least one counted haplotype.
	void checkPool(const genotype_graph& G, bool pedigree) const;
};
