#pragma once
// Base-pair positions as the readers read them: the C library's strtol in
// base 10 (leading blanks and a sign accepted, reading stops at the first
// non-digit, 0 when there is no digit), but a value outside the int32
// range is refused instead of wrapping to a wrong or negative position.

#include <cstdint>
#include <string>

// False (out untouched) when the value does not fit in int32.
[[nodiscard]] bool parsePosition(const char* text, int32_t& out);
[[nodiscard]] inline bool parsePosition(const std::string& text, int32_t& out) {
	return parsePosition(text.c_str(), out);
}
