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

// Shapes the samplers can draw from. The higher the shape, the more often
// GKM2's acceptance test is settled by rounding (on 4 in 10^5 pairs of
// uniforms at 1e12 it decides otherwise than in long double, on 4 in 10^3
// at 1e14, 3 in 10^2 at 1e15): from 1e15 the variance of the draws falls
// short by 1 to 2% and at 2^53 by 17%, the mean 60 standard errors off.
// Up to 2^40 the mean and variance are the shape's. A shape of 0 or less
// is no gamma at all and gives 0 or loops. NaN fails both tests.
constexpr double LARGEST_SHAPE = 1099511627776.0;  // 2^40

bool drawableShape(double n) {
	return n > 0.0 && n <= LARGEST_SHAPE;
}

// A Dirichlet draw refused at its k-th shape would have drawn the gamma
// variates before it: its outputs would hold raw variates and the
// generator would have moved. Every shape is looked at before the first.
void requireDrawableShapes(const double* a, std::size_t k, const char* refusal) {
	if (!std::all_of(a, a + k, drawableShape)) throw std::string(refusal);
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

// The constants of GKM1 and GKM2 for one shape.
struct GkmConstants {
	double shape = 0.0;  // none yet: no shape drawn here is 0
	double c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
};

GkmConstants gkmConstants(double n) {
	GkmConstants k;
	k.shape = n;
	k.c1 = n - 1.0;
	k.c2 = (n - 1.0 / (6.0 * n)) / k.c1;
	k.c3 = 2.0 / k.c1;
	k.c4 = k.c3 + 2.0;
	if (n > 2.5) k.c5 = 1.0 / std::sqrt(n);
	return k;
}

// Cheng and Feast's GKM1 (shape up to 2.5) and GKM2 (above).
double gammaLargeShape(double n) {
	// Runs of one shape are the common case (a Dirichlet row, a sweep over
	// one parameter). The constants are filed with their shape in one
	// assignment, before any uniform is drawn: a draw that throws (no
	// generator) must not leave one shape's constants under another's.
	static GkmConstants cached;
	if (cached.shape != n) cached = gkmConstants(n);
	const GkmConstants& k = cached;
	for (;;) {
		double u1 = rnd();
		const double u2 = rnd();
		if (n > 2.5) {
			u1 = u2 + k.c5 * (1.0 - 1.86 * u1);
			if (!(u1 > 0.0 && u1 < 1.0)) continue;
		}
		const double w = k.c2 * u2 / u1;
		if (k.c3 * u1 + w + 1.0 / w < k.c4 || k.c3 * std::log(u1) - std::log(w) + w < 1.0) return k.c1 * w;
	}
}

// b[i] = exp(logs[i]) / the sum of them, for gamma variates given by their
// logs (logs may be b). Taken relative to the largest log, the variates
// that underflow as plain values (small shapes) keep their ratios. Returns
// the log of the sum; NaN, with b untouched, when every log is -inf (or
// NaN) and there are no proportions to speak of.
double proportionsOfLogs(const double* logs, int k, double* b) {
	double largest = -std::numeric_limits<double>::infinity();
	for (int i = 0; i < k; ++i) largest = std::max(largest, logs[i]);
	if (!std::isfinite(largest)) return std::numeric_limits<double>::quiet_NaN();
	double sum = 0.0;
	for (int i = 0; i < k; ++i) {
		b[i] = std::exp(logs[i] - largest);
		sum += b[i];
	}
	for (int i = 0; i < k; ++i) b[i] /= sum;
	return largest + std::log(sum);
}

// All weight on one component, component i with probability a[i] / the
// sum of a: the Dirichlet draw where even the logs of the gamma variates
// overflow (subnormal shapes). Each log is then -E / a[i] with E
// exponential, and the largest falls to component i with that
// probability, however far below the doubles the overflow put them.
void oneHotDraw(const double* a, int k, double* b) {
	const double scale = *std::max_element(a, a + k);
	double total = 0.0;
	for (int i = 0; i < k; ++i) total += a[i] / scale;
	double left = rnd() * total;
	int chosen = k - 1;
	for (int i = 0; i < k - 1; ++i) {
		left -= a[i] / scale;
		if (left < 0.0) {
			chosen = i;
			break;
		}
	}
	for (int i = 0; i < k; ++i) b[i] = i == chosen ? 1.0 : 0.0;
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
	requireDrawableShapes(a, static_cast<std::size_t>(k), "Invalid shape in LogRGamma!");
	for (int i = 0; i < k; ++i) c[i] = LogRGamma(a[i], 1.0);
	const double logSum = proportionsOfLogs(c, k, b);
	if (!std::isnan(logSum)) {
		for (int i = 0; i < k; ++i) c[i] -= logSum;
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
	requireDrawableShapes(a->data(), a->size(), "Invalid shape in RGamma!");
	double sum = 0.0;
	for (std::size_t i = 0; i < a->size(); ++i) {
		(*b)[i] = RGamma((*a)[i], 1.0);
		sum += (*b)[i];
	}
	if (sum > 0.0) {
		for (double& x : *b) x /= sum;
		return;
	}
	// Every variate underflowed to 0, as at shapes near 0 most do: the
	// draw is made again in logs, where they keep their ratios.
	const int k = static_cast<int>(a->size());
	for (int i = 0; i < k; ++i) (*b)[i] = LogRGamma((*a)[i], 1.0);
	if (std::isnan(proportionsOfLogs(b->data(), k, b->data()))) oneHotDraw(a->data(), k, b->data());
}

}  // namespace bwyn
