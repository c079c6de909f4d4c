#pragma once
// The input filter: the sample and site lists and the input position
// window (containers/sample_site_filter.h), the reference-group include and
// exclude lists, and the reading of the list files; applied by the readers
// while they read so that what is filtered out never enters memory. Owned
// by the mode; filled and queried on the main thread only.
//
// Every check marks the list entries it meets, so that once the inputs are
// read the mode can warn about entries that matched nothing in the data
// (a misspelt name, a position of another build): such a list filters
// nothing, or everything, without a word otherwise.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "containers/sample_site_filter.h"

class filter_reader : public sample_site_filter {
public:
	// Only the presence of a key filters; its flag records whether a check
	// met it (set by checkGrp, read by the warnings below).
	std::map<std::string, bool> grpInclude;
	std::map<std::string, bool> grpExclude;
	// Whether a site of another file with the two alleles swapped matches
	// (snp::strand): true unless the alleles are known to be aligned on the
	// reference genome (--aligned). The readers that match sites read it.
	bool flippable = false;
	// The end of the window is the default one (--input-to left out): the
	// sites it leaves out were not asked to be, so they are worth a warning.
	bool window_end_default = false;
	// The files each list was read from (names joined by ", "), for the
	// messages; empty when the list was not read from a file.
	std::string indExcludeFile, indIncludeFile, snpExcludeFile, snpIncludeFile, grpIncludeFile, grpExcludeFile;

	filter_reader();
	~filter_reader();

	void readIndIncludeList(const std::string& file);
	void readIndExcludeList(const std::string& file);
	void readSnpIncludeList(const std::string& file);
	void readSnpExcludeList(const std::string& file);
	void readGrpIncludeList(const std::string& file);
	void readGrpExcludeList(const std::string& file);

	// Marks the entries it meets, as checkInd and checkSnp do.
	bool checkGrp(const std::string& population, const std::string& group);

	// One warning per sample or site list (per group list) holding entries
	// that no check met, naming how many and the first few; the arguments
	// name the data they were checked against ("[file]"). Each list warns
	// once per run.
	void warnUnmatched(const std::string& samples, const std::string& sites);
	void warnUnmatchedGroups(const std::string& panel);
	// One warning when the default end of the window left out sites of
	// `input` ("[file]") since the last call: how many, the first, and the
	// options that keep them. Called by each reader once its sites are in.
	void warnBeyondDefaultWindow(const std::string& input);
	// Why nothing is left of the `count` samples (sites) that `input`
	// ("[file]") held: it held none, or which lists (and the window) removed
	// them; for the message that stops the run.
	std::string removedAllSamples(int64_t count, const std::string& input) const;
	std::string removedAllSites(int64_t count, const std::string& input) const;
	// The check of every mode once an input is read, before anything is
	// written: throws myException "No sample to " + task + ": " and the
	// cause above when the reading kept none of the `seen` samples of
	// `input` (likewise for sites). A list that empties the data is found
	// here, where the data are read, since whatever is written after only
	// sees what the reading kept.
	void requireSamples(const std::string& task, size_t kept, int64_t seen, const std::string& input) const;
	void requireSites(const std::string& task, size_t kept, int64_t seen, const std::string& input) const;

private:
	bool samplesWarned = false, sitesWarned = false, groupsWarned = false;
};
