#pragma once
// A reference panel of known haplotypes (sample, legend and haplotypes
// files) mapped onto the sites of the main panel's catalogue: two bit
// vectors per kept reference sample over the main sites. Before the
// haplotypes are read, every main site must have a compatible reference
// site and no legend site may fit several main sites; otherwise the strand
// report and an exclusion list are written and the run stops.
//
// Owns its legend catalogue `Sref`; `S` belongs to the genotype panel.
// Built, filled and read on the main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/snp_set.h"
#include "input/filter_reader.h"

class alignment_problem {
public:
	std::string type;       // "Missing", "Strand" or "Multiple"
	int32_t pos;
	std::string main_id;
	std::string main_A;
	std::string main_B;
	bool main_flippable;
	std::string ref_id;
	std::string ref_A;
	std::string ref_B;
	bool ref_flippable;

	alignment_problem(std::string type, int32_t pos, std::string main_id, std::string main_A, std::string main_B, bool main_flippable,
		std::string ref_id, std::string ref_A, std::string ref_B, bool ref_flippable);

	// One strand-report row without its line end.
	std::string toString() const;
};

class reference_reader {
public:
	filter_reader& filter;
	snp_set* S;                                 // main panel sites; not owned
	// The run needs the sexes (--chrX): a sex code other than 1 or 2 (or
	// 0, -9, NA for unknown) is refused rather than read as female.
	bool chrX = false;
	std::unique_ptr<snp_set> Sref;              // legend sites, legend order
	std::vector<std::string> IDs;               // [kept sample]
	std::vector<bool> Sex;                      // [kept sample], true = male
	std::vector<alignment_problem> problems;
	std::vector<std::vector<bool>> H0;          // [kept sample][main site], 1 = main a1
	std::vector<std::vector<bool>> H1;          // [kept sample][main site]

	reference_reader(filter_reader& filter, snp_set* S);
	~reference_reader();
	reference_reader(const reference_reader&) = delete;
	reference_reader& operator=(const reference_reader&) = delete;

	// Returns only when the panel is aligned; every format error and any
	// alignment problem ends the run.
	void readReferenceTarsel(const std::string& haps, const std::string& legend, const std::string& sample);
	// Appends a sample whose labels pass the group filter.
	bool putInd(const std::string& name, const std::string& population, const std::string& group);
	// Fills `problems`; writes the two reports and stops when any, naming
	// the legend file, the line and the site of the first few problems.
	void checkConsistency();
	bool empty() const { return IDs.empty(); }

private:
	// [legend line] legend sites that fit several main sites at their
	// position; they map onto none, and checkConsistency reports them.
	std::vector<bool> multiple;
	// Where the legend's sites come from, for the messages: the file, the
	// file line of each legend site (by its index in Sref) and the position
	// the header line would hold were it a site line (-1 when it is none).
	std::string legend_file;
	std::vector<int> legend_lines;
	int32_t header_position = -1;
	// One line of the message for a problem: the site and where it is.
	std::string describe(const alignment_problem& p) const;
};
