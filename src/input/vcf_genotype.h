#pragma once
// The decoder of a VCF GT value, shared by the VCF reader and its fuzz
// target.

#include <cstdint>
#include <string_view>

// Genotype bits of a GT value: 1 G0, 2 G1, 4 Missing; NOT_A_GENOTYPE for
// anything that is no genotype of a bi-allelic site.
constexpr uint8_t NOT_A_GENOTYPE = 8;
[[nodiscard]] uint8_t decodeGT(std::string_view gt);
