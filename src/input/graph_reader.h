#pragma once
// Reads binary graph files: versions 2.1 and 2.2 from one file, and
// version 2.0 from three (binary graphs, text site list, text sample
// list). Graph files come from other runs and other people, so every
// graph is validated after its record is read; any fault throws
// myException with a message naming the file and the graph or the line.
//
// Owns the site catalogue and the graphs it reads until a mode takes them
// (take_sites, take_graphs): the converting mode moves the graphs into its
// genhap_set and keeps the catalogue for the run. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class genotype_graph;
class snp_set;

class graph_reader {
public:
	std::string header1;                   // "ID_1 ID_2 missing" unless a v2.1/v2.2 file gives one
	std::string header2;                   // "0 0 0" likewise
	std::vector<std::unique_ptr<genotype_graph>> graphs;   // [graph] file order
	std::unique_ptr<snp_set> sites;                        // null once taken

	graph_reader();
	~graph_reader();
	graph_reader(const graph_reader&) = delete;
	graph_reader& operator=(const graph_reader&) = delete;

	// Hand what was read over; the reader holds none of it afterwards.
	[[nodiscard]] std::unique_ptr<snp_set> take_sites();
	[[nodiscard]] std::vector<std::unique_ptr<genotype_graph>> take_graphs();

	// Every failure throws myException naming the file and the record or
	// line; what was read so far is freed, leaving no graph and no site.
	void readBinaryGraph(const std::string& file);
	void readBinaryGraph20(const std::string& graphFile, const std::string& siteFile, const std::string& sampleFile);

	// Why a graph read from a record cannot be used over nSites sites, or
	// empty when it can: type, segment and layer tables, node numbers,
	// haplotype bits, flags, weights and links between layers.
	static std::string checkGraph(const genotype_graph& g, int nSites);

private:
	void readBinaryGraphFile(const std::string& file);
	void readBinaryGraph20Files(const std::string& graphFile, const std::string& siteFile, const std::string& sampleFile);
	void discard();
};
