#pragma once
// The input filter: sample, site and reference-group include and exclude
// lists and the input position window, applied by the readers while they
// read so that what is filtered out never enters memory. An exclusion
// always wins over an inclusion; a site include list never widens the
// window. Owned by the mode; filled and queried on the main thread only.

#include <cstdint>
#include <map>
#include <string>

class filter_reader {
public:
	// Only the presence of a key matters; the flag is never read.
	std::map<std::string, bool> indExclude;
	std::map<std::string, bool> indInclude;
	std::map<int32_t, bool> snpExclude;
	std::map<int32_t, bool> snpInclude;
	std::map<std::string, bool> grpInclude;
	std::map<std::string, bool> grpExclude;
	int32_t from;   // inclusive
	int32_t to;     // exclusive
	// Whether a site of another file with the two alleles swapped matches
	// (snp::strand): true unless the alleles are known to be aligned on the
	// reference genome (--aligned). The readers that match sites read it.
	bool flippable = false;

	filter_reader();
	~filter_reader();

	// Window [from, to).
	void initialise(int from, int to);
	// The window options arrive as doubles; a float would round positions
	// above 2^24, and a cast of an out-of-range double to int is undefined.
	void initialise(double from, double to);
	// Truncates toward zero and keeps the value within the int32 range
	// (not-a-number gives 0).
	static int32_t windowBound(double value);

	void readIndIncludeList(const std::string& file);
	void readIndExcludeList(const std::string& file);
	void readSnpIncludeList(const std::string& file);
	void readSnpExcludeList(const std::string& file);
	void readGrpIncludeList(const std::string& file);
	void readGrpExcludeList(const std::string& file);

	bool checkInd(const std::string& name) const;
	bool checkSnp(int bp) const;
	bool checkGrp(const std::string& population, const std::string& group) const;
};
