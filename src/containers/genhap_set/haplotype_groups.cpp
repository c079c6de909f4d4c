/*
 * Groups haplotypes by their masked bits over one window, so that each distinct content gets an id
 * and its distance is worked out once. The contents sit in a tiled array laid out like the column
 * copy, so distancesIn serves them too. A hash multimap finds a content's id, and sorted member
 * lists with first-from positions let a choice walk each group's haplotypes. update moves changed
 * haplotypes between groups in batches and frees the ids of groups left empty.
 * haplotype_group_index counts the demands for each window under a per-shard mutex, and builds a
 * grouping once a window is asked for `after` times and the memory budget allows.
 */
#include "containers/genhap_set/haplotype_groups.h"

#include <algorithm>

namespace {

uint64_t hashWords(const uint64_t* words, size_t n) {
	uint64_t h = 0x243F6A8885A308D3ULL;
	for (size_t k = 0; k < n; k++) {
		// Each word is mixed in by xor, multiply and shift-xor. Equal contents always hash alike,
		// and holds settles collisions.
		h ^= words[k];
		h *= 0x9E3779B97F4A7C15ULL;
		h ^= h >> 29;
	}
	return h;
}

// Memory of a member list: a block carries the allocator's overhead (about
// 16 bytes).
size_t listBytes(const std::vector<int32_t>& m) {
	// An empty list counts only its vector object.
	return sizeof(m) + (m.capacity() > 0 ? 16 + m.capacity() * sizeof(int32_t) : 0);
}

}  // namespace

void runJobs(const job_runner& run, int n, const std::function<void(int job)>& job) {
	if (run) run(n, job);
	else
		for (int i = 0; i < n; i++) job(i);
}

haplotype_groups::haplotype_groups(const haplotype_columns& C, const haplotype_columns::window_words& w, int from)
	: w0(w.w0), nWords(w.w1 - w.w0), mask(w.mask), fromHaplotype(from) {
	const int nHap = C.haplotypes();
	group.resize(static_cast<size_t>(nHap));
	std::vector<uint64_t> words(nWords);
	for (int h = 0; h < nHap; h++) {
		for (size_t k = 0; k < nWords; k++) words[k] = C.word(h, w0 + k) & mask[k];
		const int32_t g = groupFor(words.data());
		group[static_cast<size_t>(h)] = g;
		// Haplotypes arrive in increasing order, so each member list is sorted, which lower_bound
		// and the merges in update rely on.
		members_[static_cast<size_t>(g)].push_back(h);
	}
	for (int32_t g = 0; g < static_cast<int32_t>(members_.size()); g++) findFirstFrom(g);
	memberBytes = 0;
	for (const std::vector<int32_t>& m : members_) memberBytes += listBytes(m);
}

void haplotype_groups::findFirstFrom(int32_t g) {
	const size_t n = members_.size();
	if (first.size() < n) {
		first.resize(n);
		firstMember.resize(n);
	}
	const std::vector<int32_t>& m = members_[static_cast<size_t>(g)];
	// Example: members {2, 5, 9} with from = 4 give first = 1 and firstMember = 5; with from = 10
	// they give 3 and INT32_MAX.
	const auto it = std::lower_bound(m.begin(), m.end(), fromHaplotype);
	first[static_cast<size_t>(g)] = static_cast<uint32_t>(it - m.begin());
	firstMember[static_cast<size_t>(g)] = it == m.end() ? INT32_MAX : *it;
}

int32_t haplotype_groups::groupFor(const uint64_t* words) {
	const uint64_t key = hashWords(words, nWords);
	for (auto [it, end] = byHash.equal_range(key); it != end; ++it)
		if (holds(it->second, words)) return it->second;
	int32_t g;
	if (!freeIds.empty()) {
		// A freed id is reused, and its old content slot is overwritten below.
		g = freeIds.back();
		freeIds.pop_back();
	} else {
		g = static_cast<int32_t>(members_.size());
		members_.emplace_back();
		memberBytes += listBytes(members_.back());
		const size_t tiles = (members_.size() + tile - 1) / tile;
		// Content grows by whole zero-filled tiles, so the kernels can read any lane of the last
		// tile.
		if (content.size() < tiles * nWords * tile) content.resize(tiles * nWords * tile, 0);
	}
	uint64_t* c = contentOf(static_cast<size_t>(g));
	for (size_t k = 0; k < nWords; k++) c[k * tile] = words[k];
	byHash.emplace(key, g);
	return g;
}

void haplotype_groups::update(const std::vector<chaplotype>& H, const std::vector<int>& haplotypes, const word_changes* changes) {
	struct move {
		int32_t h, from, to;
	};
	std::vector<move> moves;
	std::vector<uint64_t> words(nWords);
	for (size_t i = 0; i < haplotypes.size(); i++) {
		// Skipped when none of the window's words of row i changed.
		if (changes && !changes->any(i, w0, w0 + nWords)) continue;
		const int h = haplotypes[i];
		const size_t x = static_cast<size_t>(h);
		const int32_t old = group[x];
		for (size_t k = 0; k < nWords; k++) words[k] = H[x].word(w0 + k) & mask[k];
		// The same masked content keeps the same group, so there is no move.
		if (holds(old, words.data())) continue;
		group[x] = groupFor(words.data());
		moves.push_back({h, old, group[x]});
	}
	if (moves.empty()) return;
	// Each group's members change in one pass: out of the groups left, then
	// into the groups joined (a common content loses and gains many
	// haplotypes in one batch).
	auto runs = [&](auto groupOfMove, auto apply) {
		// Sorting by group, then haplotype, makes each run's haplotypes increasing, matching the
		// member lists.
		std::sort(moves.begin(), moves.end(), [&](const move& a, const move& b) {
			return groupOfMove(a) != groupOfMove(b) ? groupOfMove(a) < groupOfMove(b) : a.h < b.h;
		});
		for (size_t r = 0, e; r < moves.size(); r = e) {
			for (e = r + 1; e < moves.size() && groupOfMove(moves[e]) == groupOfMove(moves[r]);) e++;
			std::vector<int32_t>& m = members_[static_cast<size_t>(groupOfMove(moves[r]))];
			// The list's memory is recounted around each change, since its capacity may change.
			memberBytes -= listBytes(m);
			apply(m, r, e);
			memberBytes += listBytes(m);
		}
	};
	runs([](const move& m) { return m.from; },
	     [&](std::vector<int32_t>& m, size_t r, size_t e) {
		     size_t out = 0;
		     for (const int32_t y : m)
			     if (r < e && y == moves[r].h) r++;
			     else m[out++] = y;
		     m.resize(out);
	     });
	runs([](const move& m) { return m.to; },
	     [&](std::vector<int32_t>& m, size_t r, size_t e) {
		     const std::ptrdiff_t mid = static_cast<std::ptrdiff_t>(m.size());
		     for (; r < e; r++) m.push_back(moves[r].h);
		     // The appended run is sorted, so merging keeps the list increasing.
		     std::inplace_merge(m.begin(), m.begin() + mid, m.end());
	     });
	std::vector<int32_t> touched;
	for (const move& m : moves) {
		touched.push_back(m.from);
		touched.push_back(m.to);
	}
	std::sort(touched.begin(), touched.end());
	touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
	for (const int32_t g : touched) {
		// First-from is recomputed for every group that lost or gained haplotypes, new groups
		// included.
		findFirstFrom(g);
		if (!members_[static_cast<size_t>(g)].empty()) continue;
		// The content has no haplotype left: its id is free.
		const uint64_t* c = contentOf(static_cast<size_t>(g));
		for (size_t k = 0; k < nWords; k++) words[k] = c[k * tile];
		// Several groups may share a hash, so only the entry with this id is erased.
		for (auto [it, end] = byHash.equal_range(hashWords(words.data(), nWords)); it != end; ++it)
			if (it->second == g) {
				byHash.erase(it);
				break;
			}
		freeIds.push_back(g);
	}
}

void haplotype_groups::distances(const haplotype_columns::window_words& w, std::vector<uint32_t>& d0, std::vector<uint32_t>& d1) const {
	const size_t nTiles = (members_.size() + tile - 1) / tile;
	d0.resize(nTiles * tile);
	d1.resize(nTiles * tile);
	// The content's word 0 is window word w0, hence first = w0. Free ids get values that mean
	// nothing.
	haplotype_columns::distancesIn(content.data(), nWords, nTiles, w0, w, d0.data(), d1.data());
}

size_t haplotype_groups::bytes() const {
	// A hash node carries the allocator's overhead too.
	return group.size() * sizeof(int32_t) + content.size() * sizeof(uint64_t) + byHash.size() * 48 + byHash.bucket_count() * 8 +
	       first.size() * (sizeof(uint32_t) + sizeof(int32_t)) + memberBytes;
}

size_t haplotype_group_index::key_hash::operator()(const window_key& k) const {
	// Window words between the first and the last have full masks, so the bounds and the two edge
	// masks identify the window.
	const uint64_t words[4] = {k.w0, k.w1, k.first, k.last};
	return static_cast<size_t>(hashWords(words, 4));
}

const haplotype_groups* haplotype_group_index::find(const haplotype_columns& C, const haplotype_columns::window_words& w, int from,
                                                    int after) {
	if (w.w0 >= w.w1 || C.empty()) return nullptr;
	const window_key key{w.w0, w.w1, w.mask.front(), w.mask.back()};
	shard& sh = shard_[key_hash{}(key) % shards];
	range* r;
	{
		std::lock_guard<std::mutex> guard(sh.lock);
		// The first demand creates the entry with a count of zero.
		asked& a = sh.windows[key];
		if (!a.wanted) {
			if (++a.times < after) return nullptr;
			// Counted at the most it can take (a group per haplotype) until
			// the next update counts what it holds.
			const size_t most = static_cast<size_t>(C.haplotypes()) * (5 * sizeof(int32_t) + 48 + (w.w1 - w.w0) * sizeof(uint64_t));
			// fetch_add returns the amount held before this charge. If that was already at the
			// limit, the charge is taken back.
			if (held.fetch_add(most) >= maxBytes) {
				held -= most;
				return nullptr;
			}
			// unique_ptr keeps the range at a fixed address while ranges grows.
			a.wanted = sh.ranges.emplace_back(std::make_unique<range>()).get();
		}
		r = a.wanted;
	}
	// The grouping is built outside the shard lock, once: other threads asking for the same window
	// wait in call_once.
	std::call_once(r->made, [&] { r->groups = std::make_unique<haplotype_groups>(C, w, from); });
	return r->groups.get();
}

void haplotype_group_index::update(const std::vector<chaplotype>& H, const std::vector<int>& haplotypes, const word_changes* changes,
                                   const job_runner& run) {
	std::vector<haplotype_groups*> made;
	for (size_t i = 0; i < shards; i++)
		for (const std::unique_ptr<range>& r : shard_[i].ranges)
			if (r->groups) made.push_back(r->groups.get());
	std::vector<size_t> bytes(made.size());
	// Each job writes only its own entry of bytes.
	runJobs(run, static_cast<int>(made.size()), [&](int g) {
		made[static_cast<size_t>(g)]->update(H, haplotypes, changes);
		bytes[static_cast<size_t>(g)] = made[static_cast<size_t>(g)]->bytes();
	});
	size_t total = 0;
	for (const size_t b : bytes) total += b;
	// The measured total replaces the upper-bound charges made by find.
	held = total;
}

void haplotype_group_index::clear() {
	for (size_t i = 0; i < shards; i++) {
		shard_[i].windows.clear();
		shard_[i].ranges.clear();
	}
	held = 0;
}
