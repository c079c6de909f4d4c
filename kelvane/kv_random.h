// kelvane's one random generator object: the 48-bit linear congruential
// generator that gives every draw of the run, and the additive-feedback
// generator that fills the table of start seeds. Both are copied here so the
// results never depend on the C library (the additive one differs between
// libraries). There is no program-wide generator: the run owns one, every
// random start and every fit of the K choice gets its own copy, and each
// function that draws takes the generator it draws from.
#pragma once

#include <cstdint>

class KvRandom {
 public:
  // The 48-bit generator: X := (0x5DEECE66D X + 11) mod 2^48, draw = X / 2^48.
  void srand48(int64_t seed);
  double drand48();
  // Moves the 48-bit generator on by n draws at once, as n drand48() calls
  // would.
  void skip48(uint64_t n);
  // The additive-feedback generator: 31 words seeded by the 16807 LCG,
  // r[i] = r[i-31] + r[i-3], 310 outputs dropped, result r >> 1.
  void srand(uint32_t seed);
  int32_t rand();

  bool operator==(const KvRandom&) const = default;

 private:
  uint64_t x48_ = 0x1234ABCD330EULL;
  int32_t table_[31] = {};
  int front_ = 3, rear_ = 0;
};
