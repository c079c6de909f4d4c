#pragma once
// The input filter: sample, site and reference-group include and exclude
// lists and the input position window, applied by the readers while they
// read so that what is filtered out never enters memory. An exclusion
// always wins over an inclusion; a site include list never widens the
// window. Owned by the mode; filled and queried on the main thread only.
//
// Every check marks the list entries it meets, so that once the inputs are
// read the mode can warn about entries that matched nothing in the data
// (a misspelt name, a position of another build): such a list filters
// nothing, or everything, without a word otherwise.

#include <cstdint>
#include <map>
#include <string>

class filter_reader {
public:
	// Only the presence of a key filters; its flag records whether a check
	// met it (set by the checks, read by the warnings below).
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
	// The files each list was read from (names joined by ", "), for the
	// messages; empty when the list was not read from a file.
	std::string indExcludeFile, indIncludeFile, snpExcludeFile, snpIncludeFile, grpIncludeFile, grpExcludeFile;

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

	// The checks mark the entries they meet (above).
	bool checkInd(const std::string& name);
	bool checkSnp(int bp);
	bool checkGrp(const std::string& population, const std::string& group);

	// One warning per sample or site list (per group list) holding entries
	// that no check met, naming how many and the first few; the arguments
	// name the data they were checked against ("[file]"). Each list warns
	// once per run.
	void warnUnmatched(const std::string& samples, const std::string& sites);
	void warnUnmatchedGroups(const std::string& panel);
	// Why nothing is left of the `count` samples (sites) that `input`
	// ("[file]") held: it held none, or which lists (and the window) removed
	// them; for the message that stops the run.
	std::string removedAllSamples(int64_t count, const std::string& input) const;
	std::string removedAllSites(int64_t count, const std::string& input) const;

private:
	bool samplesWarned = false, sitesWarned = false, groupsWarned = false;
};
