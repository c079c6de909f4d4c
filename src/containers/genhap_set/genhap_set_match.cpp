#include <algorithm>
#include <cmath>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"

// Conditioning states by length of identical stretches: the longest perfect
// match over the window's whole bytes, and the longest match covering each
// site of the window.

void genhap_set::subsetHaplotypes_pfmatch_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                              std::vector<bool>& selected) const {
	sizeSelection(input, selected);
	const int t = vecG[curr_ind]->slots();
	if (t == 0 || K <= 0) return;
	// At least one state per own haplotype, as in the Hamming selection.
	const size_t maxStates = static_cast<size_t>(statesKept(std::max(1L, std::lround(static_cast<double>(K) / t))));
	selection_queue queue(false);
	const int nHap = static_cast<int>(input.size());
	for (int own : indexH[curr_ind]) {
		const chaplotype& h = vecH[own];
		for (int i = 0; i < nHap; ++i) {
			if (!input[i] || selected[i]) continue;
			// The minimum follows the queue's size against K, not against
			// the per-haplotype share it is cut back to.
			const int minlen = queue.size() < static_cast<size_t>(K) ? 0 : queue.top().distance;
			const int len = vecH[i].perfectmatch(h, from, to, minlen);
			if (len == 0) continue;
			queue.push(i, len);
			if (queue.size() > maxStates) queue.pop();
		}
		queue.flagAndClear(selected);
	}
}

void genhap_set::subsetHaplotypes_pfmatchcov_ALL(const std::vector<bool>& input, int curr_ind, int K, int from, int to,
                                                 std::vector<bool>& selected) const {
	sizeSelection(input, selected);
	if (vecG[curr_ind]->slots() == 0 || K <= 0 || from > to) return;
	const int L = to - from + 1;
	const int nHap = static_cast<int>(input.size());
	const size_t perSiteStates = static_cast<size_t>(statesKept(K));

	// One bounded heap per site of the window, fed candidate by candidate
	// in index order: each heap sees the very pushes and pops of a heap
	// filled site by site from a full candidate-by-site table, without
	// holding that table.
	std::vector<selection_queue> perSite(static_cast<size_t>(L), selection_queue(false));   // [site of window]
	std::vector<int> forward(static_cast<size_t>(L)), backward(static_cast<size_t>(L));     // [site of window]
	std::vector<bool> agree(static_cast<size_t>(L));                                         // [site of window]
	std::vector<int> candidates;

	for (int own : indexH[curr_ind]) {
		const chaplotype& h = vecH[own];
		// The candidates stay fixed for all sites of this own haplotype.
		candidates.clear();
		for (int i = 0; i < nHap; ++i)
			if (input[i] && !selected[i]) candidates.push_back(i);
		for (int i : candidates) {
			const chaplotype& x = vecH[i];
			for (int k = 0; k < L; ++k) agree[k] = x[from + k] == h[from + k];
			// forward[k]: agreement run ending at site k; backward[k]: run
			// starting just after it.
			int run = 0;
			for (int k = 0; k < L; ++k) forward[k] = run = agree[k] ? run + 1 : 0;
			backward[L - 1] = 0;
			for (int k = L - 2; k >= 0; --k) backward[k] = agree[k + 1] ? backward[k + 1] + 1 : 0;
			for (int k = 0; k < L; ++k) {
				selection_queue& q = perSite[k];
				q.push(i, forward[k] + backward[k]);
				if (q.size() > perSiteStates) q.pop();
			}
		}
		// Selected only now, so the sites of this own haplotype all saw the
		// same candidates; the next own haplotype skips them.
		for (selection_queue& q : perSite) q.flagAndClear(selected);
	}
}
