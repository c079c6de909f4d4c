// kelvane's memory: the bytes a run's settings need, worked out from the
// counts before anything is sized by them, and the bytes the process can be
// given. Counts that only set how much is drawn or written (-U, -s, -H, -F)
// need no memory of their own beyond the stores below: their draws are
// written or counted as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Byte counts that stop at UINT64_MAX instead of wrapping: a need that large
// is refused like any other beyond the machine.
uint64_t kvSizeAdd(uint64_t a, uint64_t b);
uint64_t kvSizeMul(uint64_t a, uint64_t b);

// What a run's memory depends on.
struct KvMemoryShape {
  int64_t L = 0;                // loci of a start (of a fit's window while K is chosen)
  int64_t K = 0;                // clusters
  int G = 0;                    // subpopulation groups (0: none)
  int lanes = 1;                // diploids per pass of the E-step (kvLaneWidth, 1 without the lanes)
  int64_t sequence_loci = 0;    // loci of a drawn haplotype: every locus of the data
  int T = 1;                    // random starts
  uint64_t thread_bytes = 0;    // the address space of a thread of its own (kvThreadBytes)
  // -F: haplotype pairs each diploid draws per start, in each group it
  // belongs to (the whole sample, and its subpopulation when there are
  // several); for each diploid the loci its drawn haplotypes may differ at
  // (not observed homozygous; every locus with the error model).
  int64_t freq_pairs_per_start = 0;
  std::vector<int64_t> free_loci;
  // -i: configurations each diploid draws per start (H); for each diploid
  // its heterozygotes, whose phases make a configuration.
  int64_t configurations_per_start = 0;
  std::vector<int64_t> hets;
};

// The bytes a run needs at most, by what sizes them.
struct KvMemoryNeed {
  uint64_t start = 0;                 // one start's (or fit's) model, tables, counts and E-step workspace
  uint64_t thread = 0;                // the stack and the malloc arena of a thread beyond the first
  uint64_t freqs_start = 0;           // one start's -F table
  uint64_t freqs_run = 0;             // the run's -F table
  uint64_t configurations_start = 0;  // one start's -i tallies
  uint64_t configurations_run = 0;    // the run's -i tallies
  // With `threads` starts (or fits, or helpers with their own tables) side
  // by side.
  uint64_t total(int threads) const;
  // What each of them sizes: a start's tables and stores.
  uint64_t per_thread() const;
};

// The address space a thread takes before it sizes anything: its stack and
// the arena its allocations come from.
uint64_t kvThreadBytes();

// The bytes of one start (or fit) with L loci and K clusters: the model
// (theta, alpha, the jumps, the K x K pair index), the forward and backward
// tables of the K (K + 1) / 2 cluster pairs, the expected counts and the
// E-step's lane workspace.
uint64_t kvStartBytes(int64_t L, int64_t K, int G, int lanes);
// The bytes of a table of `entries` distinct strings of `length` bytes
// counted in a hash map.
uint64_t kvCountedStringBytes(uint64_t entries, int64_t length);

KvMemoryNeed kvMemoryNeed(const KvMemoryShape& shape);

// What the process can be given: the smaller of the physical memory and
// what its address-space and data-segment limits (ulimit -v, ulimit -d)
// leave beside what it already uses; `what` names which one.
struct KvMemoryLimit {
  uint64_t bytes = UINT64_MAX;
  std::string what;
};
KvMemoryLimit kvMemoryLimit();

// A byte count for messages: "512 bytes", "3.4 MiB", "41.9 GiB", and
// "more than 16 EiB" for a count that stopped at UINT64_MAX.
std::string kvShowSize(uint64_t bytes);
