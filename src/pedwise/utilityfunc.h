#pragma once
// Small helpers of the pedigree correction: the first-maximum index that
// both Viterbi decoders rely on for their tie rule, and byte-table helpers
// kept for callers outside the correction (none in vorsken itself).

#include <array>
#include <cstdint>
#include <vector>

// Index of the first greatest element; a later element wins only when
// strictly greater, so ties keep the lowest index and a NaN never wins
// (nor loses its place at index 0). 0 for an empty vector.
int argmax(const std::vector<double>& v);

// The same rule over n ints; 0 when n <= 0.
int which_max(const int* v, int n);

// [byte value][bit]: the bits of each byte value, least significant first,
// one 0/1 per entry.
std::vector<std::array<uint8_t, 8>> uc2hap();

// [byte value][byte value]: number of bits set in i XOR j.
std::vector<std::array<uint8_t, 256>> buildLookup();

// Exchanges the two rows of h at every site of [start, len) where they
// differ; nothing when start >= len. Returns 0.
int unswitch(unsigned char** h, int start, int len);
