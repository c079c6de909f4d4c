#include "lotgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bwyn {

namespace {

constexpr double E = 2.71828182;
constexpr double INVERSE_E = 0.3678794423162496;

// Shapes the samplers can draw from. Above 2^53 the constants of GKM2
// lose their meaning in double precision (c4 rounds to 2, so the quick
// acceptance never holds, and the other test holds only by rounding ever
// more rarely, never from about 5e17 on); a shape of 0 or less is no
// gamma at all and gives 0 or loops. NaN fails both tests.
constexpr double LARGEST_SHAPE = 9007199254740992.0;  // 2^53

bool drawableShape(double n) {
	return n > 0.0 && n <= LARGEST_SHAPE;
}

// Ahrens and Dieter's GS, shape below 1.
double gammaSmallShape(double n) {
	const double b = (n + E) * INVERSE_E;
	for (;;) {
		const double p = b * rnd();
		if (p > 1.0) {
			const double x = -std::log((b - p) / n);
			if ((n - 1.0) * std::log(x) >= std::log(rnd())) return x;
		} else {
			const double x = std::exp(std::log(p) / n);
			if (x <= -std::log(rnd())) return x;
		}
	}
}

// Shape 1 by comparison of uniforms: a falling run of odd length accepts
// u0, an even one moves to the next unit interval.
double gammaShapeOne() {
	for (double k = 0.0;; k += 1.0) {
		const double u0 = rnd();
		double previous = u0;
		for (long j = 1;; ++j) {
			const double uj = rnd();
			const bool odd = (j % 2) == 1;
			if (odd ? previous < uj : previous <= uj) {
				if (odd) return k + u0;
				break;
			}
			previous = uj;
		}
	}
}

// Cheng and Feast's GKM1 (shape up to 2.5) and GKM2 (above).
double gammaLargeShape(double n) {
	static double lastShape = 0.0;
	static double c1, c2, c3, c4, c5;
	if (n != lastShape) {
		c1 = n - 1.0;
		c2 = (n - 1.0 / (6.0 * n)) / c1;
		c3 = 2.0 / c1;
		c4 = c3 + 2.0;
		if (n > 2.5) c5 = 1.0 / std::sqrt(n);
	}
	for (;;) {
		double u1 = rnd();
		const double u2 = rnd();
		if (n > 2.5) {
			u1 = u2 + c5 * (1.0 - 1.86 * u1);
			if (!(u1 > 0.0 && u1 < 1.0)) continue;
		}
		const double w = c2 * u2 / u1;
		if (c3 * u1 + w + 1.0 / w < c4 || c3 * std::log(u1) - std::log(w) + w < 1.0) {
			lastShape = n;
			return c1 * w;
		}
	}
}

}  // namespace

double RGamma(double n, double lambda) {
	if (!drawableShape(n)) throw std::string("Invalid shape in RGamma!");
	// A rate of 0 gives inf, a negative one negative "gamma" draws.
	if (!(lambda > 0.0 && std::isfinite(lambda))) throw std::string("Invalid rate in RGamma!");
	if (n < 1.0) return gammaSmallShape(n) / lambda;
	if (n == 1.0) return gammaShapeOne() / lambda;
	return gammaLargeShape(n) / lambda;
}

double LogRGamma(double n, double lambda) {
	if (lambda != 1.0) {
		std::printf("lambda=%e!\n", lambda);
		std::exit(-1);
	}
	if (!drawableShape(n)) throw std::string("Invalid shape in LogRGamma!");
	if (n >= 1.0) return std::log(RGamma(n, 1.0));
	// GS in log space: the gamma variate itself underflows for small shapes.
	for (;;) {
		const double u = rnd();
		const double s = rnd();
		const double t = rnd();
		if (E / (n + E) >= u) {
			const double y = std::log(s) / n;
			if (std::log(t) + (n - 1.0) * y <= (n - 1.0) * y - std::exp(y)) return y;
		} else {
			const double e = 1.0 - std::log(s);
			const double y = std::log(e);
			if (std::log(t) - e <= (n - 1.0) * y - e) return y;
		}
	}
}

void LogRDirichlet(const double* a, int k, double* b, double* c) {
	if (k <= 0) return;
	double largest = -std::numeric_limits<double>::infinity();
	for (int i = 0; i < k; ++i) {
		c[i] = LogRGamma(a[i], 1.0);
		largest = std::max(largest, c[i]);
	}
	if (std::isfinite(largest)) {
		// Normalised on the largest log: the plain sum of small-shape gamma
		// variates underflows, which gave a uniform vector instead of a draw.
		double sum = 0.0;
		for (int i = 0; i < k; ++i) {
			b[i] = std::exp(c[i] - largest);
			sum += b[i];
		}
		const double logSum = largest + std::log(sum);
		for (int i = 0; i < k; ++i) {
			c[i] -= logSum;
			b[i] /= sum;
		}
		return;
	}
	// Every log is -inf (or NaN): no proportions to speak of.
	for (int i = 0; i < k; ++i) {
		b[i] = 1.0 / k;
		c[i] = std::log(1.0 / k);
	}
}

void RDirichlet(const std::vector<double>* a, std::vector<double>* b) {
	if (a->size() != b->size()) throw std::string("Invalid a and b sizes in RDirichlet!");
	if (a->empty()) return;
	double sum = 0.0;
	for (std::size_t i = 0; i < a->size(); ++i) {
		(*b)[i] = RGamma((*a)[i], 1.0);
		sum += (*b)[i];
	}
	// All variates underflowed to 0: dividing would give NaN proportions.
	if (!(sum > 0.0)) throw std::string("Zero sum in RDirichlet!");
	for (double& x : *b) x /= sum;
}

}  // namespace bwyn
