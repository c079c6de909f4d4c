#include <algorithm>
#include <cstdlib>
#include <utility>

#include "containers/genhap_set/genhap_set.h"
#include "containers/genhap_set/selection_queue.h"

void genhap_set::subsetHaplotypes_random(const std::vector<bool>& input, int K, std::vector<bool>& selected) const {
	sizeSelection(input, selected);
	std::vector<int> candidates;
	for (int i = 0; i < static_cast<int>(input.size()); ++i)
		if (input[i] && !selected[i]) candidates.push_back(i);
	// rand() on purpose: this choice never followed --seed, and the draws of
	// the seeded generator must stay those of the other steps.
	const int n = static_cast<int>(candidates.size());
	for (int p = 1; p < n; ++p) std::swap(candidates[p], candidates[std::rand() % (p + 1)]);
	const int take = std::min(std::max(K, 0), n);
	for (int p = 0; p < take; ++p) selected[candidates[p]] = true;
}
