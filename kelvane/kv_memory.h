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
  // Pairs of haplotypes drawn from a start's tables (-H >= 0, -F, the
  // association tests): each thread keeps sums of pairs for its draws.
  bool draws = false;
  // Beside the tables: what each start (or fit) holds from its preparation
  // to its commit (a start's model, genotype probabilities, phase tallies
  // and error sums; a fit's masking pattern and imputed window), and what the
  // run sizes once beside the stores below (the accumulators of the starts;
  // the probabilities a K-choice candidate sums and the window it imputes).
  uint64_t job_data = 0, run_data = 0;
  // -el: the diploids whose passes the error scan of a start keeps, and the
  // starts whose ratios the run keeps at every one of the L loci (0: no
  // scan).
  int64_t scan_diploids = 0, scan_starts = 0;
  // -Xu: the summary groups (beside the whole sample), the loci of their
  // cluster frequencies (every -Xzi-th) and of their homozygosity (-Xh; 0
  // without), which a start keeps while it writes them (0: no summaries).
  int64_t summary_groups = 0, summary_rows = 0, summary_loci = 0;
  // The association tests (-c): traits, tested loci, permuted phenotype
  // rows of each trait (-Xc) and the diploids of a row.
  int64_t traits = 0, tested_loci = 0, permutations = 0, diploids = 0;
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
  uint64_t start = 0;                 // what a thread running a start (or fit), or helping one, sizes: the
                                      // model, tables, counts and E-step workspace, and the sums of its draws
  uint64_t thread = 0;                // the stack and the malloc arena of a thread beyond the first
  uint64_t job = 0;                   // what a start (or fit) holds until its commit (job_data)
  uint64_t run = 0;                   // what the run sizes once (run_data)
  uint64_t freqs_start = 0;           // one start's -F table
  uint64_t freqs_run = 0;             // the run's -F table
  uint64_t configurations_start = 0;  // one start's -i tallies
  uint64_t configurations_run = 0;    // the run's -i tallies
  uint64_t scan = 0;                  // a start's -el scan: the passes it keeps, per thread
  uint64_t scan_table = 0;            // the run's -el ratios: a column per start and their sum, per locus
  uint64_t summary = 0;               // a start's -Xu table, per thread
  uint64_t tests_start = 0;           // a start's count tables of the tests (per thread) and statistics (per start)
  uint64_t tests_run = 0;             // the traits' permuted rows and statistics
  // The whole process beyond what it holds already, with `threads` threads
  // running starts (or fits) or helping them and kvJobsInFlight(threads)
  // starts held until their commit, and what the allocator keeps beside
  // (kvAllocatorSlack).
  uint64_t total(int threads) const;
};

// What the allocator takes beyond `bytes` asked for: the headers and page
// ends of every block, what it keeps of blocks freed, the old block beside
// the new one while a vector grows, and the small vectors and strings no
// estimate lists.
uint64_t kvAllocatorSlack(uint64_t bytes);

// The address space a thread takes before it sizes anything: its stack and
// the arena its allocations come from.
uint64_t kvThreadBytes();
// The stack of a thread alone.
uint64_t kvStackBytes();

// The bytes of one start (or fit) with L loci and K clusters: the model
// (theta, alpha, the jumps, the K x K pair index), the forward and backward
// tables of the K (K + 1) / 2 cluster pairs, the expected counts and the
// E-step's lane workspace.
uint64_t kvStartBytes(int64_t L, int64_t K, int G, int lanes);
// The bytes of the model of a start with L loci and K clusters alone (what
// a start holds from its end to its commit).
uint64_t kvModelBytes(int64_t L, int64_t K, int G);
// The bytes a thread keeps for its draws of cluster pairs from tables of L
// loci and K clusters: the running sums it reuses (at most 4 Mi doubles,
// sized once to what they can hold) and their index.
uint64_t kvDrawBytes(int64_t L, int64_t K);
// The bytes of a string of `length` characters and of `count` such strings.
uint64_t kvStringBytes(int64_t length, uint64_t count = 1);
// The bytes of a table of `entries` distinct strings of `length` bytes
// counted in a hash map.
uint64_t kvCountedStringBytes(uint64_t entries, int64_t length);
// The bytes of a row of the -F table as it is sorted for writing (a view of
// its counted string and the count).
inline constexpr uint64_t kKvFreqRowBytes = 24;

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
