#pragma once
// The transitions of one graph layer grouped by a configuration key, so that
// the transitions linked to a given one are found by one lookup instead of
// a scan of the whole neighbouring layer. Within a bucket the members stay
// in ascending layer order, so sums over a bucket add in the same order as
// a scan of the layer would. One object is reused across the layers of a
// call; it belongs to the calling thread.

#include <cstdint>
#include <span>
#include <vector>

class key_buckets {
public:
	// keys[i] is the key of the layer's i-th transition.
	void build(std::span<const uint32_t> keys) {
		build(static_cast<uint32_t>(keys.size()), [&](uint32_t i) { return keys[i]; });
	}
	// key(i) gives the key of the layer's i-th transition.
	template <class KeyFn>
	void build(uint32_t n, KeyFn&& key) {
		scratch_.resize(n);
		for (uint32_t i = 0; i < n; i++) scratch_[i] = (static_cast<uint64_t>(key(i)) << 32) | i;
		group();
	}
	// Bucket holding `key`, or -1.
	int find(uint32_t key) const;
	std::span<const uint32_t> members(int bucket) const {
		return {members_.data() + start_[bucket], start_[bucket + 1] - start_[bucket]};
	}
	int size() const { return static_cast<int>(keys_.size()); }

private:
	void group();

	std::vector<uint64_t> scratch_;  // [transition] key << 32 | position
	std::vector<uint32_t> keys_;     // [bucket] distinct keys, ascending
	std::vector<uint32_t> start_;    // [bucket + 1] first member of each bucket
	std::vector<uint32_t> members_;  // [transition] layer positions, bucket by bucket
};
