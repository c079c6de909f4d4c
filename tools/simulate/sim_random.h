#pragma once
// The simulator's own random generator (xoshiro256**, seeded through
// splitmix64) with the few draws it needs. The standard library's
// distributions are implementation-defined, so a cohort made from one seed
// would differ between standard libraries; these draws are the same
// everywhere.
//
// One object per random stream; not shared between threads.

#include <cstdint>

namespace vksim {

class sim_random {
public:
	// Streams made from one seed and different `stream` numbers are
	// independent, so changing how many draws one part of the simulation
	// takes leaves the others unchanged.
	sim_random(uint64_t seed, uint64_t stream);

	uint64_t next();
	// Uniform in [0, 1), 53 bits.
	double uniform();
	// Uniform integer in [0, n); n > 0.
	uint64_t below(uint64_t n);
	bool bernoulli(double p) { return uniform() < p; }
	// Exponential waiting distance with the given rate (> 0).
	double exponential(double rate);
	// Standard normal (Box-Muller).
	double normal();
	// Poisson count with the given mean (0 .. 100), by multiplying uniforms.
	uint64_t poisson(double mean);

private:
	uint64_t state[4];
};

}
