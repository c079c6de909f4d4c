#include <algorithm>
#include <cmath>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "pedwise/hmm_duo.h"

geneticMap::geneticMap(const genhap_set& set) : nsnp(0) {
	const snp_set* S = set.sites;
	nsnp = S ? S->size() : 0;
	bp.resize(static_cast<size_t>(nsnp));
	cm.resize(static_cast<size_t>(nsnp));
	for (int i = 0; i < nsnp; ++i) {
		const snp* s = S->getByIndex(i);
		bp[i] = static_cast<double>(s->bp);
		cm[i] = s->cm;
	}
}

geneticMap::geneticMap() : nsnp(2), bp{0.0, 1000000000.0}, cm{0.0, 1190.0} {}

int geneticMap::firstAbove(double x, bool sorted) const {
	if (sorted) return static_cast<int>(std::upper_bound(bp.begin(), bp.begin() + nsnp, x) - bp.begin());
	int i = 0;
	while (i < nsnp && !(bp[i] > x)) ++i;
	return i;
}

double geneticMap::interpolate(int position) const { return interpolateAt(static_cast<double>(position), false); }

double geneticMap::interpolateAt(double x, bool sorted) const {
	if (nsnp == 0) return -1.0;
	if (nsnp == 1) return cm[0];
	int lo, hi;
	const int i = firstAbove(x, sorted);
	if (i == nsnp) {
		lo = nsnp - 2;
		hi = nsnp - 1;
		// Two last points at one position: no slope to extrapolate with.
		if (!(bp[hi] > bp[lo])) return cm[hi];
	} else if (i == 0) {
		// Below the first point: mirror the upper end with the slope of the
		// first interval, taken from the last point at the first position.
		hi = 1;
		while (hi < nsnp && !(bp[hi] > bp[0])) ++hi;
		if (hi == nsnp) return cm[0];
		lo = hi - 1;
		if (!(bp[hi] > bp[lo])) return cm[0];
	} else {
		lo = i - 1;
		hi = i;
	}
	return cm[lo] + (cm[hi] - cm[lo]) / (bp[hi] - bp[lo]) * (x - bp[lo]);
}

int geneticMap::interpolate(const std::vector<int>& positions, std::vector<double>& out) const {
	// One check of the order, then a bisection per position instead of a
	// scan from the first point.
	const bool sorted = std::is_sorted(bp.begin(), bp.begin() + nsnp);
	out.resize(positions.size());
	for (size_t i = 0; i < positions.size(); ++i) out[i] = interpolateAt(static_cast<double>(positions[i]), sorted);
	return 0;
}

sex_specific_table buildSexSpecificTable(const std::vector<int>& positions, const geneticMap& map) {
	sex_specific_table t;
	const size_t n = positions.size();
	map.interpolate(positions, t.cm);
	t.norec_male.assign(n, 0.0);
	t.rho_male.assign(n, 0.0);
	t.norec_female.assign(n, 0.0);
	t.rho_female.assign(n, 0.0);
	if (n == 0) return t;
	// The distance the sites span, not the last site's absolute position:
	// a map that does not start at 0 (or no map, all -1) must not shift the
	// expected number of recombinations.
	const double span = std::max(0.0, t.cm[n - 1] - t.cm[0]);
	t.length_male = span * pedwise_male_factor / 100.0;
	t.length_female = span * pedwise_female_factor / 100.0;
	for (size_t j = 0; j + 1 < n; ++j) {
		double d = (t.cm[j + 1] - t.cm[j]) / 100.0;
		if (d < 0.0) d = 0.0;  // a map running backwards would give negative probabilities
		t.norec_male[j] = std::exp(-pedwise_male_factor * d);
		t.rho_male[j] = 1.0 - t.norec_male[j];
		t.norec_female[j] = std::exp(-pedwise_female_factor * d);
		t.rho_female[j] = 1.0 - t.norec_female[j];
	}
	return t;
}

double clampRate(double rate) {
	if (!(rate > 0.0)) return 0.0;
	return rate > 0.5 ? 0.5 : rate;
}
