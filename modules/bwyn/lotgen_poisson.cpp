#include "lotgen.h"
#include "lotgen_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace bwyn {

namespace {

// Constants of the Poisson sampler, kept between calls: they depend only
// on the mean, and repeated draws usually share one.
struct PoissonCache {
	// Mean of 10 or more: s, d and the immediate-acceptance bound are set
	// up for muprev, the hat constants for muold.
	double muprev = 0.0;
	// No mean matches muold before the first set-up: a first mean of 0,
	// taken for one already set up, found p0 = 0 and drew without end.
	double muold = std::numeric_limits<double>::quiet_NaN();
	double s = 0.0, d = 0.0;
	long bound = 0;
	double omega = 0.0, b1 = 0.0, b2 = 0.0, c = 0.0, c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
	// Mean below 10 (also keyed by muold): the table of cumulative
	// probabilities, of which the first tableLength entries are built. Its
	// length is kept apart from the bound above: sharing one counter let a
	// large mean leave a length far past the table's end.
	long m = 0;
	long tableLength = 0;
	double p = 0.0, q = 0.0, p0 = 0.0;
	std::array<double, 35> pp{};  // [k - 1]: P(X <= k), k = 1..35
};

PoissonCache& cache() {
	static PoissonCache c;
	return c;
}

struct StepF {
	double px, py, fx, fy;
};

// Step F of the algorithm: the log Poisson and discrete-normal quantities
// of candidate k.
StepF stepF(const PoissonCache& pc, double mu, long k, double fk, double difmuk) {
	static constexpr double a0 = -0.5, a1 = 0.3333333, a2 = -0.2500068, a3 = 0.2000118,
		a4 = -0.1661269, a5 = 0.1421878, a6 = -0.1384794, a7 = 0.1250060;
	StepF f{};
	if (k < 10) {
		// Candidates are never negative for a mean of 10 or more.
		f.px = -mu;
		f.py = std::pow(mu, static_cast<double>(k)) / lotgen_tables::pd_fact[static_cast<std::size_t>(k)];
	} else {
		double del = 8.333333E-2 / fk;
		del -= 4.8 * del * del * del;
		const double v = difmuk / fk;
		if (std::fabs(v) <= 0.25)
			f.px = fk * v * v * (((((((a7 * v + a6) * v + a5) * v + a4) * v + a3) * v + a2) * v + a1) * v + a0) - del;
		else
			f.px = fk * std::log(1.0 + v) - difmuk - del;
		f.py = 0.3989423 / std::sqrt(fk);
	}
	const double x = (0.5 - difmuk) / pc.s;
	const double xx = x * x;
	f.fx = -0.5 * xx;
	f.fy = pc.omega * (((pc.c3 * xx + pc.c2) * xx + pc.c1) * xx + pc.c0);
	return f;
}

long largeMean(PoissonCache& pc, double mu) {
	if (mu != pc.muprev) {
		pc.muprev = mu;
		pc.s = std::sqrt(mu);
		pc.d = 6.0 * mu * mu;
		pc.bound = static_cast<long>(mu - 1.1484);
	}
	// Step N: normal sample; steps I and S: immediate and squeeze acceptance.
	const double g = mu + pc.s * snorm();
	long k = 0;
	double fk = 0.0, difmuk = 0.0, u = 0.0;
	if (g >= 0.0) {
		k = static_cast<long>(g);
		if (k >= pc.bound) return k;
		fk = static_cast<double>(k);
		difmuk = mu - fk;
		u = rnd();
		if (pc.d * u >= difmuk * difmuk * difmuk) return k;
	}
	// Step P: constants of the hat and of the discrete normal.
	if (mu != pc.muold) {
		pc.muold = mu;
		pc.omega = 0.3989423 / pc.s;
		pc.b1 = 4.166667E-2 / mu;
		pc.b2 = 0.3 * pc.b1 * pc.b1;
		pc.c3 = 0.1428571 * pc.b1 * pc.b2;
		pc.c2 = pc.b2 - 15.0 * pc.c3;
		pc.c1 = pc.b1 - 6.0 * pc.b2 + 45.0 * pc.c3;
		pc.c0 = 1.0 - pc.b1 + 3.0 * pc.b2 - 15.0 * pc.c3;
		pc.c = 0.1069 / mu;
	}
	if (g >= 0.0) {
		// Step Q: quotient acceptance.
		const StepF f = stepF(pc, mu, k, fk, difmuk);
		if (f.fy - u * f.fy <= f.py * std::exp(f.px - f.fx)) return k;
	}
	// Step E: double-exponential hat; step H: hat acceptance.
	for (;;) {
		const double e = sexpo();
		u = rnd();
		u += u - 1.0;
		const double t = 1.8 + fsign(e, u);
		if (t <= -0.6744) continue;
		k = static_cast<long>(mu + pc.s * t);
		fk = static_cast<double>(k);
		difmuk = mu - fk;
		const StepF f = stepF(pc, mu, k, fk, difmuk);
		if (pc.c * std::fabs(u) > f.py * std::exp(f.px + e) - f.fy * std::exp(f.fx + e)) continue;
		return k;
	}
}

long smallMean(PoissonCache& pc, double mu) {
	pc.muprev = 0.0;
	if (mu != pc.muold) {
		pc.muold = mu;
		pc.m = std::max(1L, static_cast<long>(mu));
		pc.tableLength = 0;
		pc.p = std::exp(-mu);
		pc.q = pc.p0 = pc.p;
	}
	const long tableSize = static_cast<long>(pc.pp.size());
	for (;;) {
		// Step U: inversion of a uniform.
		const double u = rnd();
		if (u <= pc.p0) return 0;
		// Step T: search the table built so far (0.458 is P(X <= 9) at mean 10).
		if (pc.tableLength > 0) {
			const long first = u > 0.458 ? std::min(pc.tableLength, pc.m) : 1;
			for (long k = first; k <= pc.tableLength; ++k)
				if (u <= pc.pp[static_cast<std::size_t>(k - 1)]) return k;
			if (pc.tableLength == tableSize) continue;
		}
		// Step C: extend the table.
		for (long k = pc.tableLength + 1; k <= tableSize; ++k) {
			pc.p = pc.p * mu / static_cast<double>(k);
			pc.q += pc.p;
			pc.pp[static_cast<std::size_t>(k - 1)] = pc.q;
			if (u <= pc.q) {
				pc.tableLength = k;
				return k;
			}
		}
		pc.tableLength = tableSize;
	}
}

}  // namespace

long RPoisson(double mu) {
	// A NaN mean would never match its cache and never end the table
	// search; a mean beyond the range of long has no representable draw; a
	// negative one drew 0 as if it were a mean.
	if (!(mu >= 0.0 && mu <= 1e18)) throw std::string("Invalid mean in RPoisson!");
	PoissonCache& pc = cache();
	// The large-mean shortcut is keyed by muprev, which the small-mean path
	// resets to 0: test the mean first, or a mean of 0 would take it.
	if (mu >= 10.0) return largeMean(pc, mu);
	return smallMean(pc, mu);
}

long ignpoi(double mean) {
	return RPoisson(mean);
}

}  // namespace bwyn
