#pragma once
// Identity of one phasing unit: a haploid or unrelated individual, or a
// child with one (duo) or both (trio) of its parents. Written once by the
// graph builder stage or the graph file reader, read by everyone after;
// no locking, no virtual operations.

#include <cstdint>
#include <string>
#include <vector>

// The kind of a phasing unit. Its number is also the count of haplotype
// slots the unit's graph carries (slots()), and the number graph files
// store for it.
enum class unit_type : uint8_t { haploid = 1, unrelated = 2, duo = 3, trio = 4, unknown = 255 };

class genotype {
public:
	unit_type type;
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

	genotype(unit_type type, int famID);

	// Haplotype slots of the unit's graph: 1 to 4, or 255 while unknown.
	int slots() const { return static_cast<int>(type); }
	// One of the four kinds (not unknown, nor a stray number from a file).
	bool known() const { return slots() >= 1 && slots() <= 4; }

	void pushChild(const std::string& name, int index, const std::vector<std::string>& properties);
	void pushFather(const std::string& name, bool main, int index, const std::vector<std::string>& properties);
	void pushMother(const std::string& name, bool main, int index, const std::vector<std::string>& properties);
};
