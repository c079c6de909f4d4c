#pragma once
// Writes a per-site, per-individual table of values as text: one line per
// site that the output filter keeps, one column per graph whose individual
// it keeps, in graph order. Knows nothing of what the values mean.
// Refers to the filter, the haplotype set and the table, which outlive it.
// Main thread only.

#include <string>
#include <vector>

class filter_writer;
class genhap_set;

class prob_writer {
public:
	filter_writer& filter;
	genhap_set& GH;
	std::vector<std::vector<float>>& probabilities;  // [graph][site of the catalogue]

	prob_writer(filter_writer& filter, genhap_set& GH, std::vector<std::vector<float>>& probabilities);
	~prob_writer();

	// The table must have one row per graph and one entry per site in every
	// row; any other shape ends the run before the file is opened.
	void writeProbabilities(const std::string& file);
};
