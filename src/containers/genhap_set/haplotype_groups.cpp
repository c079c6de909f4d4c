#include "containers/genhap_set/haplotype_groups.h"

#include <algorithm>
#include <climits>

namespace {

uint64_t hashWords(const uint64_t* words, size_t n) {
	uint64_t h = 0x243F6A8885A308D3ULL;
	for (size_t k = 0; k < n; k++) {
		h ^= words[k];
		h *= 0x9E3779B97F4A7C15ULL;
		h ^= h >> 29;
	}
	return h;
}

}  // namespace

haplotype_groups::haplotype_groups(const haplotype_columns& C, const haplotype_columns::window_words& w, int from)
	: w0(w.w0), nWords(w.w1 - w.w0), mask(w.mask), fromHaplotype(from) {
	const int nHap = C.haplotypes();
	group.resize(static_cast<size_t>(nHap));
	std::vector<uint64_t> words(nWords);
	for (int h = 0; h < nHap; h++) {
		for (size_t k = 0; k < nWords; k++) words[k] = C.word(h, w0 + k) & mask[k];
		const int32_t g = groupFor(words.data());
		group[static_cast<size_t>(h)] = g;
		members_[static_cast<size_t>(g)].push_back(h);
	}
	for (int32_t g = 0; g < static_cast<int32_t>(members_.size()); g++) findFirstFrom(g);
}

void haplotype_groups::findFirstFrom(int32_t g) {
	const size_t n = members_.size();
	if (first.size() < n) {
		first.resize(n);
		firstMember.resize(n);
	}
	const std::vector<int32_t>& m = members_[static_cast<size_t>(g)];
	const auto it = std::lower_bound(m.begin(), m.end(), fromHaplotype);
	first[static_cast<size_t>(g)] = static_cast<uint32_t>(it - m.begin());
	firstMember[static_cast<size_t>(g)] = it == m.end() ? INT32_MAX : *it;
}

int32_t haplotype_groups::groupFor(const uint64_t* words) {
	const uint64_t key = hashWords(words, nWords);
	for (auto [it, end] = byHash.equal_range(key); it != end; ++it) {
		const uint64_t* c = contentOf(static_cast<size_t>(it->second));
		size_t k = 0;
		while (k < nWords && c[k * tile] == words[k]) k++;
		if (k == nWords) return it->second;
	}
	int32_t g;
	if (!freeIds.empty()) {
		g = freeIds.back();
		freeIds.pop_back();
	} else {
		g = static_cast<int32_t>(members_.size());
		members_.emplace_back();
		const size_t tiles = (members_.size() + tile - 1) / tile;
		if (content.size() < tiles * nWords * tile) content.resize(tiles * nWords * tile, 0);
	}
	uint64_t* c = contentOf(static_cast<size_t>(g));
	for (size_t k = 0; k < nWords; k++) c[k * tile] = words[k];
	byHash.emplace(key, g);
	return g;
}

void haplotype_groups::update(const haplotype_columns& C, int h) {
	const size_t x = static_cast<size_t>(h);
	const int32_t old = group[x];
	const uint64_t* c = contentOf(static_cast<size_t>(old));
	thread_local std::vector<uint64_t> words;
	words.resize(nWords);
	bool same = true;
	for (size_t k = 0; k < nWords; k++) {
		words[k] = C.word(h, w0 + k) & mask[k];
		same = same && words[k] == c[k * tile];
	}
	if (same) return;
	std::vector<int32_t>& from = members_[static_cast<size_t>(old)];
	from.erase(std::lower_bound(from.begin(), from.end(), h));
	if (from.empty()) {
		// The content has no haplotype left: its id is free.
		std::vector<uint64_t> oldWords(nWords);
		for (size_t k = 0; k < nWords; k++) oldWords[k] = c[k * tile];
		for (auto [it, end] = byHash.equal_range(hashWords(oldWords.data(), nWords)); it != end; ++it)
			if (it->second == old) {
				byHash.erase(it);
				break;
			}
		freeIds.push_back(old);
	}
	const int32_t g = groupFor(words.data());
	std::vector<int32_t>& to = members_[static_cast<size_t>(g)];
	to.insert(std::upper_bound(to.begin(), to.end(), h), h);
	group[x] = g;
	findFirstFrom(old);
	findFirstFrom(g);
}

void haplotype_groups::distances(const haplotype_columns::window_words& w, std::vector<uint32_t>& d0, std::vector<uint32_t>& d1) const {
	const size_t nTiles = (members_.size() + tile - 1) / tile;
	d0.resize(nTiles * tile);
	d1.resize(nTiles * tile);
	haplotype_columns::distancesIn(content.data(), nWords, nTiles, w0, w, d0.data(), d1.data());
}

size_t haplotype_groups::bytes() const {
	size_t n = group.size() * sizeof(int32_t) + content.size() * sizeof(uint64_t) + byHash.size() * 32 +
	           first.size() * (sizeof(uint32_t) + sizeof(int32_t));
	for (const std::vector<int32_t>& m : members_) n += sizeof(m) + m.capacity() * sizeof(int32_t);
	return n;
}

const haplotype_groups* haplotype_group_index::find(const haplotype_columns& C, const haplotype_columns::window_words& w, int from) {
	if (w.w0 >= w.w1 || C.empty()) return nullptr;
	range* r;
	{
		std::lock_guard<std::mutex> guard(lock);
		const auto key = std::make_tuple(w.w0, w.w1, w.mask.front(), w.mask.back());
		auto it = ranges.find(key);
		if (it == ranges.end()) {
			if (held >= maxBytes) return nullptr;
			// Counted at the most it can take (a group per haplotype) until
			// the next update counts what it holds.
			const size_t nHap = static_cast<size_t>(C.haplotypes());
			held += nHap * (5 * sizeof(int32_t) + 32 + (w.w1 - w.w0) * sizeof(uint64_t));
			it = ranges.emplace(key, std::make_unique<range>()).first;
		}
		r = it->second.get();
	}
	std::call_once(r->made, [&] { r->groups = std::make_unique<haplotype_groups>(C, w, from); });
	return r->groups.get();
}

void haplotype_group_index::update(const haplotype_columns& C, const std::vector<int>& haplotypes) {
	held = 0;
	for (auto& [key, r] : ranges) {
		if (!r->groups) continue;
		for (int h : haplotypes) r->groups->update(C, h);
		held += r->groups->bytes();
	}
}

void haplotype_group_index::clear() {
	ranges.clear();
	held = 0;
}
