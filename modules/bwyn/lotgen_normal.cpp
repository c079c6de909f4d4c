#include "lotgen.h"
#include "lotgen_tables.h"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace bwyn {

namespace {

// Width of the normal tail interval i of algorithm FL (the published table
// up to i = 31). A uniform within 2^-31 of 1/2 walks further out than the
// table reaches; those widths are the same quantile differences, computed
// once, so the index never leaves the table.
double tailWidth(std::size_t i) {
	static const std::array<double, 64> widths = [] {
		std::array<double, 64> w{};  // [i - 1], i = 1..64
		for (std::size_t k = 0; k < w.size(); ++k) {
			if (k < lotgen_tables::fl_d.size()) {
				w[k] = lotgen_tables::fl_d[k];
			} else {
				const double upper = std::ldexp(1.0, -static_cast<int>(k + 1));
				w[k] = gsl_cdf_ugaussian_Qinv(upper / 2) - gsl_cdf_ugaussian_Qinv(upper);
			}
		}
		return w;
	}();
	return widths[std::min(i, widths.size()) - 1];
}

}  // namespace

double sexpo() {
	using lotgen_tables::sa_q;
	double a = 0.0;
	double u = rnd();
	for (;;) {
		u += u;
		if (u > 1.0) break;
		a += sa_q[0];
	}
	u -= 1.0;
	if (u <= sa_q[0]) return a + u;
	double umin = rnd();
	std::size_t i = 0;
	do {
		const double ustar = rnd();
		if (ustar < umin) umin = ustar;
		++i;
	} while (i + 1 < sa_q.size() && u > sa_q[i]);
	return a + umin * sa_q[0];
}

double RExpon(double av) {
	// A negative mean gave negative draws, an infinite one inf.
	if (!(av >= 0.0 && std::isfinite(av))) throw std::string("Invalid mean in RExpon!");
	return av * sexpo();
}

double genexp(double av) {
	return RExpon(av);
}

double snorm() {
	using namespace lotgen_tables;
	double u = rnd();
	const double s = u > 0.5 ? 1.0 : 0.0;
	u += u - s;
	u *= 32.0;
	std::size_t i = static_cast<std::size_t>(u);
	if (i == 32) i = 31;
	double aa;
	double w;
	if (i != 0) {
		// Centre: interval i between a[i-1] and a[i].
		double ustar = u - static_cast<double>(i);
		aa = fl_a[i - 1];
		for (;;) {
			if (ustar > fl_t[i - 1]) {
				w = (ustar - fl_t[i - 1]) * fl_h[i - 1];
				break;
			}
			u = rnd();
			w = u * (fl_a[i] - aa);
			double tt = (0.5 * w + aa) * w;
			bool accepted = false;
			for (;;) {
				if (ustar > tt) {
					accepted = true;
					break;
				}
				u = rnd();
				if (ustar < u) break;
				tt = u;
				ustar = rnd();
			}
			if (accepted) break;
			ustar = rnd();
		}
	} else {
		// Tail beyond a[31], each doubling of u one interval further out.
		i = 6;
		aa = fl_a[31];
		for (;;) {
			u += u;
			if (u >= 1.0) break;
			aa += tailWidth(i);
			++i;
		}
		u -= 1.0;
		for (;;) {
			w = u * tailWidth(i);
			double tt = (0.5 * w + aa) * w;
			bool accepted = false;
			for (;;) {
				const double ustar = rnd();
				if (ustar > tt) {
					accepted = true;
					break;
				}
				u = rnd();
				if (ustar < u) break;
				tt = u;
			}
			if (accepted) break;
			u = rnd();
		}
	}
	const double y = aa + w;
	return s == 1.0 ? -y : y;
}

double RNormal(double mu, double sd) {
	return snorm() * sd + mu;
}

}  // namespace bwyn
