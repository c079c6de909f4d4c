#pragma once
// What a filter keeps: sample and site include and exclude lists and a
// position window [from, to). The input filter (input/filter_reader) adds
// the group lists and reads the list files; the output filter
// (output/filter_writer) is a copy of the input filter's lists with a
// window of its own. An exclusion always wins over an inclusion; a site
// include list never widens the window. Every check marks the list
// entries it meets, so that the input side can warn about entries that met
// nothing. Owned by the mode; filled and queried on the main thread only.

#include <cstdint>
#include <limits>
#include <map>
#include <string>

class sample_site_filter {
public:
	// Only the presence of a key filters; its flag records whether a check
	// met it.
	std::map<std::string, bool> indExclude;
	std::map<std::string, bool> indInclude;
	std::map<int32_t, bool> snpExclude;
	std::map<int32_t, bool> snpInclude;
	// 64 bits: an exclusive bound one past the largest position (2^31 - 1)
	// is what keeps a site at that position.
	int64_t from = 0;                   // inclusive
	int64_t to = int64_t{1} << 31;      // exclusive
	// Sites that the lists kept but that lie at or beyond `to`: how many,
	// and the first position met; for the warning of a default window.
	int64_t beyond_window = 0;
	int32_t first_beyond = 0;

	// Window [from, to).
	void initialise(int32_t from, int32_t to);
	// The window options arrive as doubles; a float would round positions
	// above 2^24, and a cast of an out-of-range double to int is undefined.
	void initialise(double from, double to);
	// Truncates toward zero and keeps the value within [-2^31, 2^31]
	// (not-a-number gives 0): from one below the smallest position to one
	// past the largest.
	static int64_t windowBound(double value);

	// The checks mark the entries they meet.
	bool checkInd(const std::string& name);
	bool checkSnp(int32_t bp);
};
