#include "kv_random.h"

void KvRandom::srand48(int64_t seed) {
  x48_ = ((static_cast<uint64_t>(static_cast<uint32_t>(seed)) << 16) | 0x330EULL);
}

double KvRandom::drand48() {
  x48_ = (0x5DEECE66DULL * x48_ + 0xBULL) & ((1ULL << 48) - 1);
  return static_cast<double>(x48_) / 281474976710656.0;
}

void KvRandom::skip48(uint64_t n) {
  // X -> a X + c applied n times: the maps for the powers of two composed
  // along the bits of n (all of them commute), modulo 2^48.
  constexpr uint64_t kMask = (1ULL << 48) - 1;
  uint64_t a = 0x5DEECE66DULL, c = 0xBULL, times = 1, plus = 0;
  for (; n > 0; n >>= 1) {
    if (n & 1) {
      times = (times * a) & kMask;
      plus = (plus * a + c) & kMask;
    }
    c = ((a + 1) * c) & kMask;
    a = (a * a) & kMask;
  }
  x48_ = (times * x48_ + plus) & kMask;
}

void KvRandom::srand(uint32_t seed) {
  if (seed == 0) seed = 1;
  table_[0] = static_cast<int32_t>(seed);
  int32_t word = static_cast<int32_t>(seed);
  for (int i = 1; i < 31; ++i) {
    // 16807 * word mod (2^31 - 1) without overflow, on the signed word as the
    // seeding has always done (seeds above 2^31 - 1 start negative).
    long hi = word / 127773;
    long lo = word % 127773;
    word = static_cast<int32_t>(16807 * lo - 2836 * hi);
    if (word < 0) word += 2147483647;
    table_[i] = word;
  }
  front_ = 3;
  rear_ = 0;
  for (int i = 0; i < 310; ++i) rand();
}

int32_t KvRandom::rand() {
  uint32_t value = static_cast<uint32_t>(table_[front_]) + static_cast<uint32_t>(table_[rear_]);
  table_[front_] = static_cast<int32_t>(value);
  front_ = front_ == 30 ? 0 : front_ + 1;
  rear_ = rear_ == 30 ? 0 : rear_ + 1;
  return static_cast<int32_t>(value >> 1);
}
