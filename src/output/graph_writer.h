#pragma once
// Writes the run's sites, sample header lines and genotype graphs as a
// binary graph file of version 2.2. A failed write ends the run: a full
// disk never leaves a truncated graph file behind a zero exit status.
// Refers to the haplotype set, which must outlive it. Main thread only.

#include <string>

class genhap_set;

class graph_writer {
public:
	std::string header1;
	std::string header2;
	genhap_set& GH;

	graph_writer(genhap_set& GH, std::string header1, std::string header2);
	~graph_writer();

	void writeBinaryGraph(const std::string& file);
};
