// Cutting the sites into blocks of at most max_distinct distinct pieces.

#include <algorithm>

#include "models/haplotype_graph.h"
#include "utils/lfile.h"

namespace {

// The classes of identical haplotypes over the sites visited so far, split
// one site at a time. Class numbers stay below the class count, so a split
// needs only a table of twice that size.
class class_splitter {
public:
	explicit class_splitter(int n) : cls(n, 0), classes(1) {}

	// Splits by the bit `bit` of each haplotype's word; returns the count.
	int split(const uint64_t* words, int bit) {
		next.assign(2 * static_cast<size_t>(classes), -1);
		int count = 0;
		for (size_t i = 0; i < cls.size(); i++) {
			const int key = 2 * cls[i] + static_cast<int>(words[i] >> bit & 1);
			if (next[key] < 0) next[key] = count++;
			cls[i] = next[key];
		}
		classes = count;
		return count;
	}

private:
	std::vector<int32_t> cls;   // [haplotype] class
	std::vector<int32_t> next;  // [2 x classes] new class of (class, allele)
	int classes;
};

}  // namespace

const uint64_t* haplotype_graph::siteWords(int word, bool rightward) {
	site_window& W = window;
	if (word < W.first || word >= W.first + W.count) {
		const int total = (nb_snp + 63) / 64;
		W.first = rightward ? word : std::max(0, word - site_window::span + 1);
		W.count = std::min(site_window::span, total - W.first);
		const int first = W.first * 64;
		const int length = std::min(nb_snp - first, W.count * 64);
		const size_t N = conditioning.size();
		W.words.resize(static_cast<size_t>(W.count) * N);
		uint64_t buffer[site_window::span];
		for (size_t i = 0; i < N; i++) {
			gatherPiece(haplotypes[conditioning[i]], first, length, buffer);
			for (int w = 0; w < W.count; w++) W.words[w * N + i] = buffer[w];
		}
	}
	return W.words.data() + static_cast<size_t>(word - W.first) * conditioning.size();
}

void haplotype_graph::extendDistinctHapsR(int start, int& length) {
	length = 0;
	class_splitter classes(nb_cond);
	for (int site = std::max(start, 0); site < nb_snp; site++) {
		const int distinct = classes.split(siteWords(site >> 6, true), site & 63);
		length++;
		if (distinct >= max_distinct) {
			// The site that overshoots opens the next block.
			if (distinct > max_distinct) length--;
			return;
		}
	}
}

void haplotype_graph::extendDistinctHapsL(int& length, int start) {
	length = 0;
	class_splitter classes(nb_cond);
	for (int site = std::min(start, nb_snp - 1); site >= 0; site--) {
		const int distinct = classes.split(siteWords(site >> 6, false), site & 63);
		length++;
		if (distinct >= max_distinct) {
			if (distinct > max_distinct) length--;
			return;
		}
	}
}

// Blocks grow rightward from d + 1 and leftward from d, so the cut points
// move with the random start d from one iteration to the next. With one
// site d is -1 and the leftward block is empty.
void haplotype_graph::cutBlocks(int d, std::vector<int>& lengths) {
	std::vector<int> right, left;
	int L = 0;
	int start = d + 1;
	do {
		extendDistinctHapsR(start, L);
		right.push_back(L);
		start += L;
	} while (start < nb_snp);
	int end = d;
	do {
		extendDistinctHapsL(L, end);
		left.push_back(L);
		end -= L;
	} while (end >= 0);
	lengths.assign(left.rbegin(), left.rend());
	lengths.insert(lengths.end(), right.begin(), right.end());

	int tot = 0;
	for (const int l : lengths) tot += l;
	if (tot != nb_snp) throw myException("Assertion failed in the graph copying model: tot == nb_snp");

	// Short end blocks carry few sites for a full set of states; both are
	// judged against the mean of the list as cut.
	const double mean = static_cast<double>(nb_snp) / static_cast<double>(lengths.size());
	if (lengths.size() >= 3 && lengths.front() < mean) {
		lengths[1] += lengths[0];
		lengths.erase(lengths.begin());
	}
	if (lengths.size() >= 3 && lengths.back() < mean) {
		lengths[lengths.size() - 2] += lengths.back();
		lengths.pop_back();
	}
}

void haplotype_graph::buildTables(const std::vector<int>& lengths) {
	const size_t B = lengths.size();
	block_length = lengths;
	block_haps.assign(B, {});
	block_weights.assign(B, {});
	block_holders.assign(B, {});
	block_index.assign(B, haplotype_graph_pieces());
	block_transitions.assign(B > 0 ? B - 1 : 0, sparse_matrix());
	block_first.assign(B, 0);
	site_block.clear();
	site_offset.clear();
	site_block.reserve(nb_snp);
	site_offset.reserve(nb_snp);
	int longest = 0;
	for (size_t b = 0; b < B; b++) {
		block_first[b] = static_cast<int>(site_block.size());
		for (int o = 0; o < lengths[b]; o++) {
			site_block.push_back(static_cast<int>(b));
			site_offset.push_back(o);
		}
		longest = std::max(longest, lengths[b]);
	}
	piece_buffer.assign(2 * static_cast<size_t>(std::max(1, pieceWords(longest))), 0);
}
