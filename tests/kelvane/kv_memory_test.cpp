// The bytes a run's settings need: a lower bound of what a start really
// sizes, arithmetic that stops at the largest count instead of wrapping, the
// stores bounded by what the data let differ, and the size of the -s file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_jobs.h"
#include "kv_memory.h"
#include "kv_model.h"
#include "kv_sample.h"

namespace {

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
  // The sums kept for drawing pairs: at most 4 Mi doubles, and a vector's
  // growth beside them.
  shape.draws = true;
  EXPECT_GE(kvMemoryNeed(shape).start, need.start + (uint64_t{1} << 25));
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
  EXPECT_EQ(kvCountedStringBytes(8 + 1, 60), need.freqs_run);
  EXPECT_EQ(need.freqs_run, need.freqs_start);
  shape.free_loci = {40};
  need = kvMemoryNeed(shape);
  EXPECT_EQ(kvCountedStringBytes(2 * 1000000 * 10, 60), need.freqs_run);
  EXPECT_EQ(kvCountedStringBytes(2 * 1000000, 60), need.freqs_start);
  // Subpopulations count every draw a second time.
  shape.G = 2;
  EXPECT_EQ(2 * need.freqs_run, kvMemoryNeed(shape).freqs_run);
  // Configurations: none without a heterozygote.
  shape.configurations_per_start = 100;
  shape.hets = {0, 0};
  EXPECT_EQ(0u, kvMemoryNeed(shape).configurations_run);
  shape.hets = {2};
  EXPECT_GT(kvMemoryNeed(shape).configurations_run, 0u);
  EXPECT_EQ(kvMemoryNeed(shape).configurations_run, kvMemoryNeed(shape).configurations_start);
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
