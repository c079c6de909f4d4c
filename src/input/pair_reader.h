#pragma once
// A site-set file: one window per line, an identifier followed by at least
// two base-pair positions, each resolved to the catalogue index of the one
// site at that position. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

class snp_set;

class pair_reader {
public:
	std::vector<std::string> IDs;                   // [window], file order
	std::vector<std::vector<int32_t>> Indexes;      // [window][k], catalogue indexes
	std::vector<std::string> Origins;               // [window] " at line N of [file]", for the messages

	pair_reader();
	~pair_reader();

	// Appends the file's windows, resolving positions in sites (unchanged,
	// not kept). Every problem in the file ends the run.
	void readPairs(const std::string& file, const snp_set* sites);
	// A repeated window identifier ends the run (naming both lines); then
	// each window's indexes are sorted increasingly.
	void checkAndOrder();
};
