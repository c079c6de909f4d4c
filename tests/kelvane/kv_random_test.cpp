// The generator copies against the C library's own generators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "kv_random.h"

namespace {

TEST(KvRandom, DrawsEqualTheSystemGenerators) {
  const long clock = static_cast<long>(std::time(nullptr));
  // -5 is how a negative seed seeds the generators: with its negation.
  for (long seed : {0L, 1L, 7L, 2147483647L, clock, 5L, 4000000000L}) {
    KvRandom copy;
    copy.srand48(seed);
    ::srand48(seed);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(copy.drand48(), ::drand48()) << "seed " << seed << " draw " << i;
    copy.srand(static_cast<uint32_t>(seed));
    ::srand(static_cast<unsigned>(seed));
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(copy.rand(), ::rand()) << "seed " << seed << " draw " << i;
  }
}

TEST(KvRandom, KnownFirstValues) {
  KvRandom copy;
  copy.srand(5);
  // The C library gives these three in this order.
  EXPECT_EQ(copy.rand(), 590011675);
  EXPECT_EQ(copy.rand(), 99788765);
  EXPECT_EQ(copy.rand(), 2131925610);
  // The 48-bit draw is X / 2^48 of the state after one step.
  copy.srand48(0);
  const uint64_t x = (0x5DEECE66DULL * 0x330EULL + 0xB) & ((1ULL << 48) - 1);
  EXPECT_EQ(copy.drand48(), static_cast<double>(x) / 281474976710656.0);
}

// Skipping n draws at once lands where n draws land, for short skips and
// for skips composed of longer ones.
TEST(KvRandom, SkipEqualsTheDraws) {
  for (uint64_t n : {0ULL, 1ULL, 2ULL, 3ULL, 64ULL, 1000ULL, 123457ULL}) {
    KvRandom drawn, skipped;
    drawn.srand48(11);
    skipped.srand48(11);
    for (uint64_t d = 0; d < n; ++d) drawn.drand48();
    skipped.skip48(n);
    EXPECT_EQ(drawn.drand48(), skipped.drand48()) << n;
  }
  const uint64_t big = (1ULL << 47) + 12345;
  KvRandom once, twice;
  once.srand48(3);
  twice.srand48(3);
  once.skip48(big + big + 5);
  twice.skip48(big);
  twice.skip48(5);
  twice.skip48(big);
  EXPECT_EQ(once.drand48(), twice.drand48());
  // The period is 2^48: a skip of 2^48 leaves the generator where it was.
  KvRandom full, none;
  full.srand48(9);
  none.srand48(9);
  full.skip48(1ULL << 48);
  EXPECT_EQ(none.drand48(), full.drand48());
}

}  // namespace
