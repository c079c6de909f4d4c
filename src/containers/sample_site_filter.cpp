#include "containers/sample_site_filter.h"

#include <cmath>

void sample_site_filter::initialise(int32_t from_, int32_t to_) {
	from = from_;
	to = to_;
}

void sample_site_filter::initialise(double from_, double to_) { initialise(windowBound(from_), windowBound(to_)); }

int32_t sample_site_filter::windowBound(double value) {
	if (std::isnan(value)) return 0;
	const double t = std::trunc(value);
	if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
	if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
	return static_cast<int32_t>(t);
}

bool sample_site_filter::checkInd(const std::string& name) {
	const auto excluded = indExclude.find(name), included = indInclude.find(name);
	if (included != indInclude.end()) included->second = true;
	if (excluded != indExclude.end()) {
		excluded->second = true;
		return false;
	}
	return indInclude.empty() || included != indInclude.end();
}

bool sample_site_filter::checkSnp(int32_t bp) {
	const auto excluded = snpExclude.find(bp), included = snpInclude.find(bp);
	if (included != snpInclude.end()) included->second = true;
	if (excluded != snpExclude.end()) {
		excluded->second = true;
		return false;
	}
	if (!snpInclude.empty() && included == snpInclude.end()) return false;
	return from <= bp && bp < to;
}
