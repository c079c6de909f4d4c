#pragma once
// The choice of the next layer to merge in pruneAndMerge, kept apart so the
// order of the scan can be tested on its own.

#include <cstddef>
#include <span>

// Inner layer h (1 .. layers - 2) joins segments h - 1 and h. distinct[h]
// and bytes[h] describe layer h's kept transitions, amb[s] segment s. A
// layer becomes the choice when it has strictly fewer distinct codes than
// the current choice, at most 8, at most byteLimit bytes, and an ambiguity
// sum of at most 21 and at most the choice's. -1 when nothing qualifies.
int chooseMerge(std::span<const int> distinct, std::span<const size_t> bytes, std::span<const int> amb, size_t byteLimit);
