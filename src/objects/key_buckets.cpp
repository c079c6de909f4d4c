/*
 * Packs each key with its position, sorts, then splits the sorted run into buckets found by binary
 * search over their distinct keys.
 */
#include "objects/key_buckets.h"

#include <algorithm>

void key_buckets::group() {
	const size_t n = scratch_.size();
	// Sorting the packed values orders them by key, then by position, which keeps each bucket's
	// members ascending.
	std::sort(scratch_.begin(), scratch_.end());
	keys_.clear();
	start_.clear();
	members_.resize(n);
	for (size_t i = 0; i < n; i++) {
		const uint32_t key = static_cast<uint32_t>(scratch_[i] >> 32);
		if (keys_.empty() || keys_.back() != key) {
			keys_.push_back(key);
			start_.push_back(static_cast<uint32_t>(i));
		}
		members_[i] = static_cast<uint32_t>(scratch_[i] & 0xFFFFFFFFu);
	}
	// The closing start n lets members() take the last bucket's end as start_[bucket + 1].
	start_.push_back(static_cast<uint32_t>(n));
}

int key_buckets::find(uint32_t key) const {
	const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
	if (it == keys_.end() || *it != key) return -1;
	return static_cast<int>(it - keys_.begin());
}
