/*
 * Implements the generator's state update and the draws built on it. The constructor mixes seed
 * and stream through splitmix64 to fill the four state words, next advances them, and every other
 * draw is derived from next, most of them through uniform.
 */
#include "sim_random.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace vksim {

namespace {

uint64_t splitmix64(uint64_t& x) {
	uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
	return z ^ (z >> 31);
}

}

sim_random::sim_random(uint64_t seed, uint64_t stream) {
	uint64_t x = seed ^ (0xD1B54A32D192ED03ULL * (stream + 1));
	for (uint64_t& s : state) s = splitmix64(x);
}

uint64_t sim_random::next() {
	const uint64_t result = std::rotl(state[1] * 5, 7) * 9;
	const uint64_t t = state[1] << 17;
	state[2] ^= state[0];
	state[3] ^= state[1];
	state[1] ^= state[2];
	state[0] ^= state[3];
	state[2] ^= t;
	state[3] = std::rotl(state[3], 45);
	return result;
}

// Keeps the top 53 bits scaled by 2^-53, so the largest result is 1 - 2^-53 and 1.0 never occurs.
double sim_random::uniform() {
	return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

uint64_t sim_random::below(uint64_t n) {
	// Rejection keeps every value equally likely.
	const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
	uint64_t x;
	do x = next(); while (x >= limit);
	return x % n;
}

double sim_random::exponential(double rate) {
	// Since uniform() < 1, log1p(-u) stays finite.
	return -std::log1p(-uniform()) / rate;
}

uint64_t sim_random::poisson(double mean) {
	const double limit = std::exp(-mean);
	uint64_t k = 0;
	for (double p = uniform(); p > limit; p *= uniform()) ++k;
	return k;
}

double sim_random::normal() {
	// The value 1 - uniform() lies in (0, 1], so log never sees zero.
	const double u1 = 1.0 - uniform();
	const double u2 = uniform();
	return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}
