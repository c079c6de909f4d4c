#include <algorithm>
#include <utility>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"

void genhap_set::subsetHaplotypes_random(const std::vector<bool>& input, int K, std::vector<bool>& selected, putils::stream& rng) const {
	sizeSelection(input, selected);
	std::vector<int> candidates;
	for (int i = 0; i < static_cast<int>(input.size()); ++i)
		if (input[i] && !selected[i]) candidates.push_back(i);
	// The first `take` places of a Fisher-Yates shuffle: a uniform choice
	// of `take` distinct candidates. draw() stays below 1, so the index
	// stays below n.
	const int n = static_cast<int>(candidates.size());
	const int take = std::min(std::max(K, 0), n);
	for (int p = 0; p < take; ++p) {
		const int q = p + static_cast<int>(rng.draw() * (n - p));
		std::swap(candidates[p], candidates[q]);
		selected[candidates[p]] = true;
	}
}
