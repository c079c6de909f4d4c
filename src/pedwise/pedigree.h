#pragma once
// The pedigree of the correction: every sample's father, mother and sex as
// the sample-file columns "father", "mother" and "sex" give them, the
// families (samples connected through parent links, in both directions)
// and, per family, an order with parents before children.
//
// Built once from the haplotype set's graphs by the correction driver,
// which owns it; read-only afterwards. Main thread only.

#include <map>
#include <set>
#include <string>
#include <vector>

class filter_writer;
class genhap_set;

class individual {
public:
	std::string famid;         // first sample-file column; not used to form families
	std::string id;            // never "0"
	std::string dad;           // "0" when unknown or not a sample of the table
	std::string mum;
	std::string sex;           // "1" male, "2" female, anything else kept as written
	int index = 0;             // position of the sample's graph in vecG
	std::set<std::string> kids;
};

// parent id -> ids of the entries naming it as dad or mum, in id order.
using children_index = std::map<std::string, std::vector<std::string>>;
children_index buildChildrenIndex(const std::map<std::string, individual>& sampleinfo);

// Adds to fam every sample reachable from id through parent and child
// links, filling the kids sets on the way; warns on standard error once per
// child of a parent whose sex does not fit its role.
void buildFam(const std::string& id, std::map<std::string, individual>& sampleinfo, std::set<std::string>& fam);
void buildFam(const std::string& id, std::map<std::string, individual>& sampleinfo, std::set<std::string>& fam,
              const children_index& children);

class pedigree {
public:
	std::map<std::string, individual> sampleinfo;  // id -> sample
	std::vector<std::set<std::string>> families;   // in increasing order of their smallest id

	// The pedigree columns come from header1; ids names the samples to take
	// (the table's). writer and header2 are not needed.
	pedigree(filter_writer& writer, genhap_set& GH, std::string header1, std::string header2, std::vector<std::string>& ids);

	void buildPeds();
	// Appends the family's members to order generation by generation:
	// first those without a parent in the family, then those whose parents
	// are all listed, each generation in id order. Parent links that form a
	// cycle end the run naming the family.
	void orderSamples(std::set<std::string>& members, std::vector<std::string>& order);

private:
	[[noreturn]] void cycleError(const std::set<std::string>& members) const;
};
