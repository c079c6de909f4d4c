// The order of the expected counts when the units of one E-step (a group of
// diploids in the lanes, one diploid, one haplotype) run on several threads.
// A unit's passes read only the model; its counts are added into sums every
// unit shares. Unit u adds its terms of locus m only once unit u - 1 has
// added its own there, so every sum gets its terms in unit order, as in one
// pass over the units, whatever thread runs which unit.
#pragma once

#include <atomic>
#include <cstdint>

inline void kvSpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How far one unit's count additions went: the loci it has added, counted
// in the order it adds them (downward for the lanes, upward otherwise), or
// kLost once the unit stopped. Written by the thread running the unit, read
// by the thread running the next one.
struct alignas(64) KvUnitProgress {
  static constexpr int64_t kLost = -1;
  static constexpr int64_t kNobody = INT64_MAX;
  std::atomic<int64_t> added{0};
  // The count the next unit's thread sleeps for (kNobody when it does not
  // sleep): only reaching it costs the writer a system call.
  std::atomic<int64_t> wanted{kNobody};
  bool downward = false;  // set before any thread starts

  // Stores the new count, and wakes the next unit's thread when it sleeps
  // for this count (seq_cst: either the sleeper sees the count or the
  // count's writer sees the sleeper).
  void set(int64_t count) {
    added.store(count, std::memory_order_seq_cst);
    const int64_t want = wanted.load(std::memory_order_seq_cst);
    if (want != kNobody && (count >= want || count == kLost)) added.notify_all();
  }
  // The unit stopped: the next one stops at its first wait.
  void lose() { set(kLost); }
};

// Raised by KvCountTurn::wait when the previous unit stopped; the unit then
// stops too, the fault being the previous unit's.
struct KvTurnLost {};

// One unit's turn at the counts: wait(m) before it adds its terms of locus
// m, added() after. A default turn (a unit alone, or one diploid added
// outside an E-step) waits for nothing and tells nobody.
class KvCountTurn {
 public:
  KvCountTurn() = default;
  KvCountTurn(KvUnitProgress* previous, KvUnitProgress* own, int64_t L)
      : previous_(previous), own_(own), L_(L) {}

  void wait(int64_t m) const { waitRange(m, m); }
  // Waits until the previous unit has added every locus from `low` to `high`.
  void waitRange(int64_t high, int64_t low) const {
    if (!previous_) return;
    const int64_t need = needed(high, low);
    const int64_t seen = previous_->added.load(std::memory_order_acquire);
    if (seen < need) waitFor(need, seen);
  }
  // Whether wait(m) would return at once.
  bool ready(int64_t m) const {
    return !previous_ || previous_->added.load(std::memory_order_acquire) >= needed(m, m);
  }
  void added() {
    if (own_) own_->set(own_->added.load(std::memory_order_relaxed) + 1);
  }

 private:
  // The count of the previous unit that covers loci low .. high.
  int64_t needed(int64_t high, int64_t low) const { return previous_->downward ? L_ - low : high + 1; }
  void waitFor(int64_t need, int64_t seen) const {
    // A short spin for a previous unit a locus ahead, then sleep until it
    // has added what is needed: a busy machine needs the processor for the
    // thread that runs the previous unit.
    for (int spin = 0; spin < 256 && seen >= 0 && seen < need; ++spin) {
      kvSpinPause();
      seen = previous_->added.load(std::memory_order_acquire);
    }
    KvUnitProgress& progress = *previous_;
    if (seen >= 0 && seen < need) {
      progress.wanted.store(need, std::memory_order_seq_cst);
      for (seen = progress.added.load(std::memory_order_seq_cst); seen >= 0 && seen < need;
           seen = progress.added.load(std::memory_order_seq_cst))
        progress.added.wait(seen, std::memory_order_seq_cst);
      progress.wanted.store(KvUnitProgress::kNobody, std::memory_order_seq_cst);
    }
    if (seen < 0) throw KvTurnLost();
  }

  KvUnitProgress* previous_ = nullptr;  // the previous unit's: read, and told what this one sleeps for
  KvUnitProgress* own_ = nullptr;
  int64_t L_ = 0;
};
