#include "lotgen.h"

#include <algorithm>
#include <cmath>

namespace bwyn {

long Binomial(int n, double p) {
	long successes = 0;
	for (int trial = 0; trial < n; ++trial)
		if (rnd() < p) ++successes;
	return successes;
}

long Binomial1(int n, double p) {
	if (!(p > 0.0 && p < 1.0) || n <= 0) return 0;
	const double u = rnd();
	double cumulative = 0.0;
	long up = static_cast<long>(n * p);
	long down = up;
	// Cells in the order mode, mode - 1, mode + 1, mode - 2, ...
	do {
		if (up <= n) {
			cumulative += BinoProb(n, p, static_cast<int>(up));
			if (u <= cumulative) return up;
			++up;
		}
		--down;
		if (down >= 0) {
			cumulative += BinoProb(n, p, static_cast<int>(down));
			if (u <= cumulative) return down;
		}
	} while (up <= n || down > 0);
	// Rounding kept the summed probabilities below u.
	return Binomial(n, p);
}

double BinoProb(int n, double p, int i) {
	if (i < 0 || i > n) return 0.0;
	// The general formula takes 0 * log(0) there.
	if (p == 0.0) return i == 0 ? 1.0 : 0.0;
	if (p == 1.0) return i == n ? 1.0 : 0.0;
	const long m = std::min(i, n - i);
	// The coefficient overflows a double for large n: r e^logscale holds it,
	// with r rescaled into the log whenever it leaves [1e-100, 1e100].
	double r = 1.0;
	double logscale = 0.0;
	for (long j = 2; j <= m; ++j) {
		r /= static_cast<double>(j);
		if (r < 1e-100) {
			logscale += std::log(r);
			r = 1.0;
		}
	}
	for (long j = static_cast<long>(n) - m + 1; j <= n; ++j) {
		r *= static_cast<double>(j);
		if (r > 1e100) {
			logscale += std::log(r);
			r = 1.0;
		}
	}
	return std::exp(logscale + (i * std::log(p) + std::log(r) + (n - i) * std::log(1.0 - p)));
}

}  // namespace bwyn
