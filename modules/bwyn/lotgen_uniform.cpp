#include "lotgen.h"
#include "lotgen_internal.h"

#include <cstdint>

namespace bwyn {

namespace {

// Uniform on [0, n), 1 <= n <= 2^32. GSL's own draw takes n up to the
// generator's range; the full span of int needs one value more than a
// 32-bit generator's range (and generators of smaller range need more),
// so there the value is built from several raw draws and redrawn when it
// falls in the incomplete top block, which keeps it uniform.
std::uint64_t uniformBelow(std::uint64_t n, const char* caller) {
	gsl_rng* const generator = liveGenerator(caller);
	const unsigned long min = gsl_rng_min(generator);
	const std::uint64_t range = gsl_rng_max(generator) - min;
	if (n <= range) return gsl_rng_uniform_int(generator, n);
	// Here range < n <= 2^32, so span * base stays below 2^64.
	const std::uint64_t base = range + 1;
	for (;;) {
		std::uint64_t value = 0;
		std::uint64_t span = 1;
		while (span < n) {
			value = value * base + (gsl_rng_get(generator) - min);
			span *= base;
		}
		if (value < span - span % n) return value % n;
	}
}

// high - low + 1 overflows int for wide ranges: count in 64 bits.
std::int64_t uniformBetween(int low, int high, const char* caller) {
	if (high < low) throw std::string("Invalid range (high below low) in ") + caller + "!";
	const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
	return static_cast<std::int64_t>(low) + static_cast<std::int64_t>(uniformBelow(n, caller));
}

}  // namespace

int RandomInteger(int low, int high) {
	return static_cast<int>(uniformBetween(low, high, "RandomInteger"));
}

long ignuin(int low, int high) {
	return static_cast<long>(uniformBetween(low, high, "ignuin"));
}

double RandomReal(double low, double high) {
	return low + (high - low) * gsl_rng_uniform(liveGenerator("RandomReal"));
}

double genunf(double low, double high) {
	return RandomReal(low, high);
}

double rnd() {
	double x;
	do {
		x = RandomReal(0.0, 1.0);
	} while (x == 0.0 || x == 1.0);
	return x;
}

double fsign(double num, double sign) {
	if ((sign > 0.0 && num < 0.0) || (sign < 0.0 && num > 0.0)) return -num;
	return num;
}

}  // namespace bwyn
