#pragma once
// A simulated recombination map: a grid of positions with a rate per
// interval (log-normal around the mean, with hotspots) and the cumulative
// genetic position, as written to the three-column map file.

#include <cstdint>
#include <vector>

namespace vksim {

class sim_random;

struct genetic_map {
	std::vector<int64_t> position;   // [points], increasing; first 0, last past the chromosome
	std::vector<double> rate;        // [points], cM/Mb of the interval that starts at the point; 0 at the last
	std::vector<double> cm;          // [points], cumulative, non-decreasing

	// Linear interpolation between grid points (the grid covers every site).
	[[nodiscard]] double centimorgan(int64_t bp) const;
};

// Grid of about one point per 10 kb over [0, length_bp + 1], scaled so the
// whole map has mean_rate cM per Mb.
[[nodiscard]] genetic_map make_genetic_map(int64_t length_bp, double mean_rate, sim_random& rng);

}
