/*
 * Applies a sample_site_filter's lists and window to single samples and sites; each check marks
 * the list entries it met.
 */
#include "containers/sample_site_filter.h"

#include <cmath>

void sample_site_filter::initialise(int32_t from_, int32_t to_) {
	from = from_;
	to = to_;
}

void sample_site_filter::initialise(double from_, double to_) {
	from = windowBound(from_);
	to = windowBound(to_);
}

// For example, 3.9 gives 3, -3.9 gives -3, and 1e12 gives 2^31.
int64_t sample_site_filter::windowBound(double value) {
	if (std::isnan(value)) return 0;
	constexpr int64_t lowest = std::numeric_limits<int32_t>::min(), highest = int64_t{std::numeric_limits<int32_t>::max()} + 1;
	const double t = std::trunc(value);
	if (t <= static_cast<double>(lowest)) return lowest;
	if (t >= static_cast<double>(highest)) return highest;
	return static_cast<int64_t>(t);
}

bool sample_site_filter::checkInd(const std::string& name) {
	const auto excluded = indExclude.find(name), included = indInclude.find(name);
	// An include entry is marked even when the exclude list then rejects the name.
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
	// Only sites that pass the lists are counted as lying beyond the window; the lower bound is
	// checked last.
	if (bp >= to) {
		if (beyond_window++ == 0) first_beyond = bp;
		return false;
	}
	return from <= bp;
}
