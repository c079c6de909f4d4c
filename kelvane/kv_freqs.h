// kelvane's sample haplotype-frequency table (-F): every start draws F/T
// complete haplotype pairs per diploid from its fitted model, for the whole
// sample and again for each subpopulation under the subpopulation's own
// weights; after the last start the drawn haplotypes are counted and listed
// with their frequencies and standard errors in "_freqs".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kv_model.h"
#include "kv_random.h"

struct KvData;

// Drawn haplotypes per group (0 the whole sample, 1..G the subpopulations),
// counted as they are drawn: the table needs only each distinct string and
// its count, not every copy.
struct KvFreqStore {
  int64_t per_start = 0;                                          // pairs per diploid and start
  std::vector<std::unordered_map<std::string, int64_t>> counts;   // [G + 1]
  std::vector<int64_t> drawn;                                     // [G + 1] haplotypes drawn
};

// F haplotypes per diploid over the run: 5000 when F is below T, then
// rounded down to a multiple of T.
int kvFreqsPerRun(int F, int T);
void kvFreqsInit(KvFreqStore& store, const KvData& data, int F, int T);

// One start's draws (the diploids of group 0 under the group-0 weights and
// jumps, those of group g under their own).
void kvDrawFreqHaplotypes(KvRandom& rng, KvFreqStore& store, const KvModel& model, const KvData& data, KvTables& tables,
                          int error_code, bool zero_one);

// Adds one start's counts to the run's.
void kvAddFreqs(KvFreqStore& run, const KvFreqStore& start);

// One group's rows: distinct haplotypes by decreasing count, equal counts
// in ascending byte order; views of the strings of `counts` (kKvFreqRowBytes
// each, kv_memory.h).
std::vector<std::pair<std::string_view, int64_t>> kvFreqRows(const std::unordered_map<std::string, int64_t>& counts);

// "_freqs": the table of every group with diploids, rows while the
// frequency exceeds `threshold`.
void kvWriteFreqs(const KvFreqStore& store, const KvData& data, float threshold, const std::string& name);
