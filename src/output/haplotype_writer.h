#pragma once
// Writes the haplotypes of a haplotype set for the samples and sites that
// pass the output filter: HAPS/SAMPLE pairs, phased VCF and reference
// panels (haplotypes, legend, sample). The constructor fixes the output
// columns (one per written individual, in the individuals' input order)
// and which two graph slots give each column's alleles; every layout
// shares them.
//
// Refers to the filter and the haplotype set, which outlive it; owns its
// texts and columns. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

class filter_writer;
class genhap_set;
class genotype_graph;
class ofile;

// One output column: an individual of a graph and how its alleles are read.
struct haplotype_index {
	int32_t key;    // order number of the individual (index, findex or mindex): the sort key
	int32_t graph;  // position in vecG
	int32_t type;   // 0 to 7: which individual of the graph, which two slots
};

bool compare_haplotype_index(const haplotype_index& a, const haplotype_index& b);

class haplotype_writer {
public:
	filter_writer& filter;
	genhap_set& GH;
	std::string header;
	std::string types;
	bool no_children;
	std::vector<haplotype_index> columns;  // [column] sorted by key

	haplotype_writer(filter_writer& filter, genhap_set& GH, std::string header, std::string types, bool no_children);
	~haplotype_writer();

	void writeHaplotypeHap(const std::string& haps, const std::string& sample);
	void writeHaplotypeVcf(const std::string& file);
	void writeHaplotypeRef(const std::string& haps, const std::string& legend, const std::string& sample);

private:
	// The sample-file row of a column (first property, name, further ones).
	std::string sampleRow(const haplotype_index& c) const;
	const std::string& columnName(const haplotype_index& c) const;
	// Catalogue positions of the sites the filter keeps, in catalogue order.
	std::vector<int> writtenSites() const;
	// [column][2] the packed bytes of the two haplotypes a column shows.
	std::vector<const uint8_t*> alleleSources() const;
	void writeSampleFile(const std::string& sample, bool withTypes);
};
