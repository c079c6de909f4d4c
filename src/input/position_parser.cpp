/*
 * Parses a base-10 position with strtol, refusing values beyond int32 instead of truncating them.
 */
#include "input/position_parser.h"

#include <cerrno>
#include <cstdlib>

bool parsePosition(const char* text, int32_t& out) {
	errno = 0;
	const long value = std::strtol(text, nullptr, 10);
	if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return false;
	out = static_cast<int32_t>(value);
	return true;
}
