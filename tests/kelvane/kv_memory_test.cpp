// The bytes a run's settings need: a lower bound of what a start really
// sizes, arithmetic that stops at the largest count instead of wrapping, the
// stores bounded by what the data let differ, and the size of the -s file.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_escan.h"
#include "kv_freqs.h"
#include "kv_input.h"
#include "kv_jobs.h"
#include "kv_memory.h"
#include "kv_model.h"
#include "kv_sample.h"
#include "kv_subpop.h"
#include "kv_test_model.h"

// The bytes live through operator new in this program, and their peak
// since the last kvPeakFrom(): what a step allocates at most, against what
// the memory check counts for it.
namespace {
std::atomic<int64_t> live_bytes{0}, peak_bytes{0};
}  // namespace

// free() of what malloc() gave, in the operators that replace new and
// delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  void* p = std::malloc(n > 0 ? n : 1);
  if (!p) throw std::bad_alloc();
  const int64_t now = live_bytes += static_cast<int64_t>(malloc_usable_size(p));
  for (int64_t peak = peak_bytes.load(); now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
  }
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

// The live bytes now, the peak starting from them.
int64_t kvPeakFrom() {
  const int64_t now = live_bytes.load();
  peak_bytes = now;
  return now;
}

template <class T>
uint64_t bytesOf(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

// The model, tables and counts of one start, as the run sizes them, are at
// least the estimate and not far above it (a table added to a start and not
// to the estimate shows here).
TEST(KvMemory, StartBytesBoundWhatAStartSizes) {
  for (const auto& [L, K, G] : {std::tuple{50, 20, 0}, std::tuple{7, 60, 2}, std::tuple{300, 3, 1}}) {
    KvModel model;
    kvModelInit(model, L, K, G, std::vector<double>(L, 0.0));
    KvTables tables;
    kvTablesInit(tables, L, K);
    KvCounts counts;
    kvCountsInit(counts, model);
    const uint64_t sized = bytesOf(model.theta) + bytesOf(model.alpha) + bytesOf(model.jump) +
                           bytesOf(model.rate) + bytesOf(model.pair_index) + bytesOf(tables.phi) +
                           bytesOf(tables.beta) + bytesOf(tables.phi_err) + bytesOf(tables.emis) +
                           bytesOf(tables.hf) + bytesOf(tables.hb) + bytesOf(tables.rowsums) + bytesOf(tables.eb) +
                           bytesOf(tables.masked) + bytesOf(tables.gtpost) + bytesOf(counts.E2) +
                           bytesOf(counts.num) + bytesOf(counts.den) + bytesOf(counts.errors) +
                           bytesOf(model.pos) + bytesOf(tables.phi_exp) + bytesOf(tables.logcum) +
                           bytesOf(tables.hf_exp) + bytesOf(tables.hb_exp) + bytesOf(tables.W) + bytesOf(tables.S) +
                           bytesOf(counts.work.A1) + bytesOf(counts.work.A2) + bytesOf(counts.work.A3) +
                           bytesOf(counts.work.post) + bytesOf(counts.work.q);
    const uint64_t estimate = kvStartBytes(L, K, G, 1);
    EXPECT_LE(estimate, sized) << "L " << L << " K " << K;
    EXPECT_GE(estimate, sized * 9 / 10) << "L " << L << " K " << K;
    // The lanes add their own tables.
    EXPECT_GT(kvStartBytes(L, K, G, 4), estimate);
  }
}

TEST(KvMemory, CountsBeyondAnyMachineStopAtTheLargest) {
  EXPECT_EQ(UINT64_MAX, kvSizeAdd(UINT64_MAX - 1, 2));
  EXPECT_EQ(UINT64_MAX, kvSizeMul(uint64_t{1} << 32, uint64_t{1} << 32));
  EXPECT_EQ(0u, kvSizeMul(0, UINT64_MAX));
  EXPECT_EQ(UINT64_MAX, kvStartBytes(60, INT32_MAX, 0, 4));
  EXPECT_EQ(UINT64_MAX, kvStartBytes(INT64_MAX, 2, 0, 1));
  // K = 5000 on 60 loci: the pair tables alone are 6 x 60 x 12.5 million doubles.
  EXPECT_GT(kvStartBytes(60, 5000, 0, 1), uint64_t{36'000'000'000});
  KvMemoryShape shape;
  shape.L = shape.sequence_loci = 60;
  shape.K = 2;
  shape.T = 500;
  shape.freq_pairs_per_start = INT32_MAX;
  shape.free_loci.assign(1000, 60);
  shape.thread_bytes = UINT64_MAX / 3;
  EXPECT_EQ(UINT64_MAX, kvMemoryNeed(shape).total(1024));
}

// The whole process: what each start holds until its commit counts once
// per start in flight (two per thread), the tables once per thread, and the
// allocator's share comes on top.
TEST(KvMemory, StartsInFlightAndTheAllocator) {
  KvMemoryShape shape;
  shape.L = 60;
  shape.K = 100;
  shape.job_data = uint64_t{1} << 20;
  const KvMemoryNeed need = kvMemoryNeed(shape);
  EXPECT_EQ(shape.job_data, need.job);
  EXPECT_GE(need.total(1), need.start + need.job + kvAllocatorSlack(need.start + need.job));
  EXPECT_GE(need.total(4) - need.total(1),
            3 * need.start + static_cast<uint64_t>(kvJobsInFlight(4) - 1) * need.job);
  // The sums kept for drawing pairs: at most 4 Mi doubles, rows of P = 5050.
  shape.draws = true;
  EXPECT_GE(kvMemoryNeed(shape).start, need.start + (uint64_t{1} << 22) / 5050 * 5050 * 8);
}

// The sums a thread keeps for its draws of cluster pairs are at most what
// kvDrawBytes counts, however many rows the draws fill (a pool that grew by
// doubling reached almost twice its rows, with the old block beside), and
// not far below it once the draws fill them.
TEST(KvMemory, DrawSumsBoundWhatTheDrawsAllocate) {
  std::mt19937 rng(7);
  for (const auto& [L, K] : {std::pair{20, 100}, std::pair{20, 30}, std::pair{60, 4}, std::pair{2, 3}}) {
    KvModel model;
    kvRandomTestModel(rng, model, L, K);
    KvData data;
    data.N = 1;
    data.L = L;
    std::string codes(L, 'h');
    for (int64_t m = 0; m < L; m += 3) codes[m] = '0';
    data.codes = {codes};
    data.kind = {'g'};
    KvTables tables;
    kvTablesInit(tables, L, K);
    const KvPassInput in = kvDiploidInput(model, data, 0);
    vFill_bw_fwd(model, in, tables);
    KvRandom draws;
    draws.srand48(3);
    std::vector<int> z(2 * L);
    const int64_t before = kvPeakFrom();
    {
      KvPairDrawSums sums;
      for (int d = 0; d < 400; ++d) vSim_Z_given_data(draws, z, model, in, tables, sums);
    }
    const uint64_t peak = static_cast<uint64_t>(peak_bytes.load() - before);
    EXPECT_LE(peak, kvDrawBytes(L, K)) << "L " << L << " K " << K;
    if (K == 100) {
      EXPECT_GE(peak, kvDrawBytes(L, K) * 9 / 10) << "L " << L << " K " << K;
    }
  }
}

// The -F table: a counted string with its node and buckets (while the table
// grows too) is at most kvCountedStringBytes, and writing the table sorts
// views of its strings, kKvFreqRowBytes each, never copies of them.
TEST(KvMemory, FreqTableAndItsRowsBoundWhatTheyAllocate) {
  const int64_t L = 300;
  const uint64_t n = 20000;
  std::vector<std::string> haps;
  for (uint64_t h = 0; h < n; ++h) {
    std::string hap(L, 'A');
    for (int64_t m = 0; m < 20; ++m)
      if ((h >> m) & 1) hap[m * 7] = 'C';
    haps.push_back(hap);
  }
  KvFreqStore store;
  store.counts.resize(1);
  int64_t before = kvPeakFrom();
  for (uint64_t h = 0; h < n; ++h) store.counts[0][haps[h]] += 1 + static_cast<int64_t>(h % 3);
  EXPECT_LE(static_cast<uint64_t>(peak_bytes.load() - before), kvCountedStringBytes(n, L));
  store.drawn = {static_cast<int64_t>(2 * n)};
  KvData data;
  data.N = 1;
  data.L = L;
  const std::string name = ::testing::TempDir() + "kv_memory_freqs";
  testing::internal::CaptureStderr();
  before = kvPeakFrom();
  kvWriteFreqs(store, data, 0.0f, name);
  const uint64_t peak = static_cast<uint64_t>(peak_bytes.load() - before);
  testing::internal::GetCapturedStderr();
  // The rows, the file's buffer and a few names.
  EXPECT_LE(peak, n * kKvFreqRowBytes + (uint64_t{64} << 10));
  std::remove(name.c_str());
}

// A diploid's drawn haplotypes differ only at its free loci: n of them give
// at most 2^n distinct strings, however many are drawn; many free loci leave
// the draws as the bound.
TEST(KvMemory, StoresBoundedByWhatTheDataLetDiffer) {
  KvMemoryShape shape;
  shape.L = shape.sequence_loci = 60;
  shape.K = 2;
  shape.T = 10;
  shape.freq_pairs_per_start = 1000000;
  shape.free_loci = {3, 0};
  KvMemoryNeed need = kvMemoryNeed(shape);
  // The run's table is sorted for writing: a row of each string more.
  EXPECT_EQ(kvCountedStringBytes(8 + 1, 60) + (8 + 1) * kKvFreqRowBytes, need.freqs_run);
  EXPECT_EQ(kvCountedStringBytes(8 + 1, 60), need.freqs_start);
  shape.free_loci = {40};
  need = kvMemoryNeed(shape);
  EXPECT_EQ(kvCountedStringBytes(2 * 1000000 * 10, 60) + 2 * 1000000 * 10 * kKvFreqRowBytes, need.freqs_run);
  EXPECT_EQ(kvCountedStringBytes(2 * 1000000, 60), need.freqs_start);
  // Subpopulations count every draw a second time.
  shape.G = 2;
  EXPECT_EQ(2 * kvCountedStringBytes(2 * 1000000 * 10, 60) + 2 * 1000000 * 10 * kKvFreqRowBytes,
            kvMemoryNeed(shape).freqs_run);
  // Configurations: none without a heterozygote.
  shape.configurations_per_start = 100;
  shape.hets = {0, 0};
  EXPECT_EQ(0u, kvMemoryNeed(shape).configurations_run);
  shape.hets = {2};
  EXPECT_GT(kvMemoryNeed(shape).configurations_run, 0u);
  EXPECT_EQ(kvMemoryNeed(shape).configurations_run, kvMemoryNeed(shape).configurations_start);
}

// What a start keeps for its -Xu summaries (the rows of every group, with
// -Xh the homozygosity at every locus) and the run's -el ratios are at most
// what the check counts for them, and not far below it.
TEST(KvMemory, SummaryTableAndRatiosBoundWhatTheyAllocate) {
  std::mt19937 rng(5);
  const int64_t L = 40, N = 30;
  const int K = 6;
  KvModel model;
  kvRandomTestModel(rng, model, L, K);
  KvData data;
  data.N = N;
  data.L = L;
  data.codes.assign(N, std::string(L, 'h'));
  data.kind.assign(N, 'g');
  KvTables tables;
  kvTablesInit(tables, L, K);
  KvSummaryGroups groups;
  groups.G = static_cast<int>(N);  // a group per diploid
  groups.sizes.assign(N + 1, 1);
  groups.sizes[0] = N;
  for (int64_t i = 0; i < N; ++i) groups.labels.push_back(static_cast<int>(i + 1));
  for (const auto& [step, homozygosity] : {std::pair{1, true}, std::pair{3, false}}) {
    KvMemoryShape shape;
    shape.L = L;
    shape.K = K;
    shape.summary_groups = groups.G;
    shape.summary_rows = L / step;
    shape.summary_loci = homozygosity ? L : 0;
    const uint64_t counted = kvMemoryNeed(shape).summary;
    const int64_t before = kvPeakFrom();
    {
      KvClusterFreqs table;
      Add_sta_clustfreq(table, groups, step, homozygosity, model, data, tables, -1);
    }
    const uint64_t peak = static_cast<uint64_t>(peak_bytes.load() - before);
    EXPECT_LE(peak, counted) << "step " << step;
    EXPECT_GE(peak, counted * 9 / 10) << "step " << step;
  }
  KvMemoryShape shape;
  shape.L = L;
  shape.scan_starts = 7;
  KvErrorReport report;
  kvErrorReportInit(report, L, 7);
  EXPECT_EQ(bytesOf(report.lr), kvMemoryNeed(shape).scan_table);
}

// The -s file: a heading per sample, whose number grows a digit at 10, 100
// ..., and the rows of L letters.
TEST(KvMemory, SampledFileBytes) {
  for (int64_t samples : {0, 1, 9, 10, 11, 99, 100, 101, 1234}) {
    uint64_t bytes = 0;
    for (int64_t s = 0; s < samples; ++s)
      bytes += kvFormat("> next EM start:  Sample from \"posterior\": %ld\n", static_cast<long>(s)).size() + 3 * 5;
    EXPECT_EQ(bytes, kvSampledBytes(samples, 3, 4)) << samples;
  }
  EXPECT_EQ(UINT64_MAX, kvSampledBytes(INT32_MAX, INT64_MAX / 2, 60));
}

TEST(KvMemory, ShownSizes) {
  EXPECT_EQ("512 bytes", kvShowSize(512));
  EXPECT_EQ("1.5 KiB", kvShowSize(1536));
  EXPECT_EQ("3.0 GiB", kvShowSize(uint64_t{3} << 30));
  EXPECT_EQ("more than 16 EiB", kvShowSize(UINT64_MAX));
}

}  // namespace
