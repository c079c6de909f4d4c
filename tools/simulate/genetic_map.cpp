/*
 * Builds the simulated recombination map and interpolates genetic positions from it.
 */
#include "genetic_map.h"

#include "sim_random.h"

#include <algorithm>
#include <cmath>

namespace vksim {

// Positions outside the grid clamp to its end values. Inside, upper_bound finds the first point
// past bp, so lo and hi bracket it. E.g. points 0 and 10000 with cm 0 and 0.5 give bp 2500 an f of
// 0.25 and 0.125 cM.
double genetic_map::centimorgan(int64_t bp) const {
	if (bp <= position.front()) return cm.front();
	if (bp >= position.back()) return cm.back();
	const size_t hi = static_cast<size_t>(std::upper_bound(position.begin(), position.end(), bp) - position.begin());
	const size_t lo = hi - 1;
	const double f = static_cast<double>(bp - position[lo]) / static_cast<double>(position[hi] - position[lo]);
	return cm[lo] + f * (cm[hi] - cm[lo]);
}

genetic_map make_genetic_map(int64_t length_bp, double mean_rate, sim_random& rng) {
	const int64_t end = length_bp + 1;
	// One interval per 10 kb, clamped to between 1 and 20000, e.g. length 1,000,000 gives end
	// 1000001 and 100 intervals.
	const int64_t intervals = std::clamp<int64_t>(end / 10000, 1, 20000);
	genetic_map m;
	m.position.resize(static_cast<size_t>(intervals + 1));
	// Integer division spreads the points from 0 up to exactly end.
	for (int64_t i = 0; i <= intervals; ++i) m.position[static_cast<size_t>(i)] = end * i / intervals;
	// Relative intensities: most intervals near the background, about one in
	// twenty a hotspot, as recombination is clustered in real genomes.
	std::vector<double> weight(static_cast<size_t>(intervals));
	double weighted = 0.0;
	for (size_t i = 0; i < weight.size(); ++i) {
		weight[i] = std::exp(0.5 * rng.normal()) * (rng.bernoulli(0.05) ? 20.0 : 1.0);
		weighted += weight[i] * static_cast<double>(m.position[i + 1] - m.position[i]);
	}
	// The scale makes the length-weighted mean of the rates equal mean_rate, so the last cm is
	// mean_rate * end / 1e6.
	const double scale = weighted > 0.0 ? mean_rate * static_cast<double>(end) / weighted : 0.0;
	m.rate.assign(m.position.size(), 0.0);
	m.cm.assign(m.position.size(), 0.0);
	for (size_t i = 0; i < weight.size(); ++i) {
		m.rate[i] = weight[i] * scale;
		// The rate is in cM per Mb and the interval length in bp, hence the division by 1e6.
		m.cm[i + 1] = m.cm[i] + m.rate[i] * static_cast<double>(m.position[i + 1] - m.position[i]) / 1e6;
	}
	return m;
}

}
