#pragma once
// The haplotype table of the pedigree correction: the phased haplotypes of
// the run's samples copied out of the haplotype set into plain bytes (one
// 0/1 byte per allele, two rows per sample, column l = site l of the
// catalogue), handed to the models by sample name, swapped in place by the
// correction and written back at the end.
//
// Rows are held only for the samples that the correction can touch (the
// members of families with more than one member, see hold()); a sample
// without rows keeps its haplotypes in the set untouched. The rows of a
// sample never move once held: the models keep their addresses between
// passes. Built, corrected and written back on the main thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output/haplotype_writer.h"

class filter_writer;
class genhap_set;

class Haplotypes {
public:
	std::vector<std::string> ids;        // [sample] names; sample j owns rows 2j and 2j + 1
	std::vector<std::string> rsid1;      // [site] "-", the identifier the error report prints
	std::vector<int> positions;          // [site] base-pair position of every catalogue site
	std::map<std::string, int> idlook;   // name -> sample
	int nsnp;                            // sites of the whole catalogue
	int nhap;                            // 2 x graphs
	std::vector<haplotype_index> orderI; // [sample] key = sample number, graph = position in vecG, type = 1

	// Every sample's rows, filled from the set's current haplotypes.
	Haplotypes(filter_writer& writer, genhap_set& GH);
	// Samples, sites and positions only; rows come with hold().
	struct without_rows_t {};
	static constexpr without_rows_t without_rows{};
	Haplotypes(filter_writer& writer, genhap_set& GH, without_rows_t);
	// Prints "deep copying"; the copy has nsnp, nhap and the rows, nothing else.
	Haplotypes(const Haplotypes& other);
	Haplotypes& operator=(const Haplotypes&) = delete;
	~Haplotypes();

	// Allocates and fills the rows of the named samples that have none yet.
	void hold(const genhap_set& GH, const std::vector<std::string>& names);
	bool holds(const std::string& id) const;
	// Element 0 is the sample's first row, element 1 its second.
	unsigned char** getHap(const std::string& id);
	// Copies every held row back into the set, at the sites the output
	// filter keeps; a haploid sample gets its first row back. Returns 0.
	int getVORSKEN2(filter_writer& writer, genhap_set& GH);

private:
	std::vector<std::vector<uint8_t>> block;  // [sample][2 x nsnp]: first row, then second; empty when not held
	std::vector<unsigned char*> rowptr;       // [2 x sample] start of each row, null when not held

	void build(filter_writer& writer, genhap_set& GH);
	void fill(const genhap_set& GH, int j);
};
