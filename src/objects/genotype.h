#pragma once
// Identity of one phasing unit: a haploid or unrelated individual, or a
// child with one (duo) or both (trio) of its parents. Written once by the
// graph builder stage or the graph file reader, read by everyone after;
// no locking, no virtual operations.

#include <cstdint>
#include <string>
#include <vector>

class genotype {
public:
	uint8_t type;       // 1 haploid, 2 unrelated, 3 duo, 4 trio; 255 while unknown
	int32_t famID;      // -1 while unknown
	std::string name;   // the child's name for duos and trios
	int32_t index;      // order number of the individual; -1 while unset
	std::vector<std::string> properties;

	std::string fname;  // "0" when there is no father
	bool fmain;         // the father's slots count as founder haplotypes here
	int32_t findex;
	std::vector<std::string> fproperties;

	std::string mname;
	bool mmain;
	int32_t mindex;
	std::vector<std::string> mproperties;

	genotype(int type, int famID);

	void pushChild(const std::string& name, int index, const std::vector<std::string>& properties);
	void pushFather(const std::string& name, bool main, int index, const std::vector<std::string>& properties);
	void pushMother(const std::string& name, bool main, int index, const std::vector<std::string>& properties);
};
