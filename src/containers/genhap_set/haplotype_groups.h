#pragma once
// The haplotypes of the column copy grouped by their bits over one window
// (the whole bytes the distance compares). In a large cohort the contents
// that differ over a window are far fewer than the haplotypes once the
// phase has settled (they share their ancestry over short stretches), so
// a choice that works out the distance of each content once, and visits
// the haplotypes of a content only while it may still be taken, does less
// work than the cohort's size.
//
// Kept in step with the copy: whoever refreshes haplotypes of the copy
// moves them here too (update). A group's id stays while it has members;
// the id of a group left empty is given to the next new content.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "containers/genhap_set/haplotype_columns.h"

// Runs job(0) .. job(n - 1), each once, on any threads it has, starting
// them in the order of their numbers (a job may wait for lower ones to
// end), and returns once every job has ended (rethrowing a failure).
// Empty: the jobs run in order on the calling thread. runJobs calls it
// (when set) for any n, 0 included.
using job_runner = std::function<void(int n, const std::function<void(int job)>& job)>;
void runJobs(const job_runner& run, int n, const std::function<void(int job)>& job);

class haplotype_groups {
public:
	// Groups every haplotype of C over the window w prepared on C (not
	// empty); each group's first member from haplotype `from` on is kept at
	// hand (firstFrom).
	haplotype_groups(const haplotype_columns& C, const haplotype_columns::window_words& w, int from);

	// The haplotypes of H (those of the copy the groups were made on) have
	// changed: moves each to the group of its content. With `changes` (rows
	// in the order of `haplotypes`), a haplotype none of whose words in the
	// window changed is not looked at.
	void update(const std::vector<chaplotype>& H, const std::vector<int>& haplotypes, const word_changes* changes = nullptr);

	// Group ids are below slots(); the members of a free id are none.
	size_t slots() const { return members_.size(); }
	size_t groups() const { return members_.size() - freeIds.size(); }
	const int32_t* groupOf() const { return group.data(); }
	// Haplotypes of group g, increasing.
	const std::vector<int32_t>& members(int g) const { return members_[static_cast<size_t>(g)]; }
	// The haplotype from which firstFrom counts; firstFrom(g): the index in
	// members(g) of its first member from there on (members(g).size() when
	// none), side by side for all groups so that a choice reaching that
	// haplotype finds where each group goes on without reading its members.
	int from() const { return fromHaplotype; }
	uint32_t firstFrom(int g) const { return first[static_cast<size_t>(g)]; }
	// members(g)[firstFrom(g)], or INT32_MAX when there is none.
	int32_t firstMemberFrom(int g) const { return firstMember[static_cast<size_t>(g)]; }

	// d0[g], d1[g]: the distance of group g's content to o0 and o1 over the
	// window w prepared on the copy for them (the same bits); both are resized to slots() rounded up to a whole tile (free ids: values
	// that mean nothing).
	void distances(const haplotype_columns::window_words& w, std::vector<uint32_t>& d0, std::vector<uint32_t>& d1) const;

	// Memory held, about.
	size_t bytes() const;

private:
	static constexpr int tile = haplotype_columns::tile;
	uint64_t* contentOf(size_t g) { return content.data() + (g / tile) * nWords * tile + g % tile; }
	const uint64_t* contentOf(size_t g) const { return content.data() + (g / tile) * nWords * tile + g % tile; }
	// Whether group g's content is words[0 .. nWords - 1].
	bool holds(int32_t g, const uint64_t* words) const {
		const uint64_t* c = contentOf(static_cast<size_t>(g));
		for (size_t k = 0; k < nWords; k++)
			if (c[k * tile] != words[k]) return false;
		return true;
	}
	// The group of the content words[0 .. nWords - 1], made when none has it.
	int32_t groupFor(const uint64_t* words);
	void findFirstFrom(int32_t g);

	size_t w0, nWords;
	std::vector<uint64_t> mask;                          // [word] the window's bits
	std::vector<int32_t> group;                          // [haplotype]
	std::vector<std::vector<int32_t>> members_;          // [group]
	std::vector<uint64_t> content;                       // [group tile][word][8], as the copy
	std::vector<int32_t> freeIds;
	int fromHaplotype;
	std::vector<uint32_t> first;         // [group]
	std::vector<int32_t> firstMember;    // [group]
	std::unordered_multimap<uint64_t, int32_t> byHash;   // content hash -> group
	size_t memberBytes = 0;                              // memory of the member lists
};

// The groupings of the windows the choices ask for often, made on demand
// (any thread) and kept until clear(). A grouping is kept in step with
// every refresh of the copy, a cost that only pays for a window many
// choices share: it is made at the after-th demand for its window. At most
// max_bytes are held: a window asked for past that has none, and its
// choices read the copy.
class haplotype_group_index {
public:
	explicit haplotype_group_index(size_t max_bytes) : maxBytes(max_bytes) {}
	// The grouping of C over the window w prepared on it, or nullptr (not
	// yet asked for `after` times, or no room). Safe from several threads
	// while nothing updates the index. from: as for haplotype_groups, when
	// the grouping is made.
	const haplotype_groups* find(const haplotype_columns& C, const haplotype_columns::window_words& w, int from, int after);
	// Haplotypes of H, those of the copy, that have changed (main thread,
	// no choice running): the groupings are moved along on the threads of
	// `run`, one grouping per job (run is called even with no grouping, so
	// that it can add jobs of its own).
	void update(const std::vector<chaplotype>& H, const std::vector<int>& haplotypes, const word_changes* changes = nullptr,
	            const job_runner& run = {});
	void clear();

private:
	struct range {
		std::once_flag made;
		std::unique_ptr<haplotype_groups> groups;
	};
	struct asked {
		int times = 0;
		range* wanted = nullptr;   // room taken: made on this demand or an earlier one
	};
	// A window: first word, end word, the mask of the first and of the last.
	struct window_key {
		size_t w0, w1;
		uint64_t first, last;
		bool operator==(const window_key&) const = default;
	};
	struct key_hash {
		size_t operator()(const window_key& k) const;
	};
	// Windows by shard, so that the choices of several threads seldom wait
	// for one another (most windows of a long region are asked for a few
	// times only, by any thread).
	static constexpr size_t shards = 64;
	struct shard {
		std::mutex lock;
		std::unordered_map<window_key, asked, key_hash> windows;
		std::vector<std::unique_ptr<range>> ranges;   // those wanted
	};
	std::unique_ptr<shard[]> shard_ = std::make_unique<shard[]>(shards);
	size_t maxBytes;
	std::atomic<size_t> held{0};   // memory of the groupings made, as last counted
};
