// The order of the expected counts when the units of one E-step (a group of
// diploids in the lanes, one diploid, one haplotype) run on several threads.
// A unit's passes read only the model; its counts are added into sums every
// unit shares. Unit u adds its terms of locus m only once unit u - 1 has
// added its own there, so every sum gets its terms in unit order, as in one
// pass over the units, whatever thread runs which unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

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
  std::atomic<int64_t> added{0};
  std::atomic<int> sleepers{0};  // threads asleep in added.wait: only they need a system call to wake
  bool downward = false;         // set before any thread starts

  // Stores the new count, and wakes whoever sleeps on it (seq_cst: either
  // the sleeper sees the count or the count's writer sees the sleeper).
  void set(int64_t count) {
    added.store(count, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0) added.notify_all();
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

  void wait(int64_t m) const {
    if (!previous_) return;
    const int64_t need = previous_->downward ? L_ - m : m + 1;
    const int64_t seen = previous_->added.load(std::memory_order_acquire);
    if (seen < need) waitFor(need, seen);
  }
  // Whether wait(m) would return at once.
  bool ready(int64_t m) const {
    if (!previous_) return true;
    const int64_t need = previous_->downward ? L_ - m : m + 1;
    return previous_->added.load(std::memory_order_acquire) >= need;
  }
  void added() {
    if (own_) own_->set(own_->added.load(std::memory_order_relaxed) + 1);
  }

 private:
  void waitFor(int64_t need, int64_t seen) const {
    // The previous unit is usually close ahead, a locus taking microseconds:
    // spin, then let other threads run, then sleep until it moves (waking a
    // sleeper costs the previous unit a system call at every locus).
    for (int spin = 0; spin < 4096 && seen >= 0 && seen < need; ++spin) {
      kvSpinPause();
      seen = previous_->added.load(std::memory_order_acquire);
    }
    for (int round = 0; round < 8 && seen >= 0 && seen < need; ++round) {
      std::this_thread::yield();
      seen = previous_->added.load(std::memory_order_acquire);
    }
    KvUnitProgress& progress = *previous_;
    while (seen >= 0 && seen < need) {
      progress.sleepers.fetch_add(1, std::memory_order_seq_cst);
      seen = progress.added.load(std::memory_order_seq_cst);
      if (seen >= 0 && seen < need) progress.added.wait(seen, std::memory_order_seq_cst);
      progress.sleepers.fetch_sub(1, std::memory_order_seq_cst);
      seen = progress.added.load(std::memory_order_acquire);
    }
    if (seen < 0) throw KvTurnLost();
  }

  KvUnitProgress* previous_ = nullptr;  // the previous unit's, read (and its sleepers counted) only
  KvUnitProgress* own_ = nullptr;
  int64_t L_ = 0;
};
