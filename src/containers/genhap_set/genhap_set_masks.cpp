#include "containers/genhap_set/genhap_set.h"

#include <algorithm>

// The exclusion masks: what an individual may never be conditioned on; and
// the most states a picking call may keep.

int64_t genhap_set::statesKept(int64_t share) const {
	return std::clamp<int64_t>(share, 0, static_cast<int64_t>(vecH.size()));
}

void genhap_set::subsetHaplotypes_thread(std::vector<bool>& mask, const std::vector<int>& jobs) const {
	for (int g : jobs) {
		if (g < 0) continue;
		for (int h : indexH[g]) mask[h] = false;
	}
}

void genhap_set::subsetHaplotypes_relatives(std::vector<bool>& mask, int ind) const {
	if (ind < 0) return;
	for (int g : familyG[ind])
		for (int h : indexH[g]) mask[h] = false;
}

void genhap_set::subsetHaplotypes_relatives_old(std::vector<bool>& mask, int ind) const {
	if (ind < 0) return;
	for (int h : relativeH[ind]) mask[h] = false;
}
