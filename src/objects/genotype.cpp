/*
 * Holds the identity of one phasing unit: the constructor leaves the child without a name or index
 * (-1) and names both parents "0" with index -1 and not main, and each of pushChild, pushFather
 * and pushMother then overwrites all the fields of one member at once, so calling one twice keeps
 * only the last values.
 */
#include "objects/genotype.h"

genotype::genotype(unit_type type, int famID)
	: type(type), famID(famID), name(), index(-1), properties(),
	  fname("0"), fmain(false), findex(-1), fproperties(),
	  mname("0"), mmain(false), mindex(-1), mproperties() {}

void genotype::pushChild(const std::string& name_, int index_, const std::vector<std::string>& properties_) {
	name = name_;
	index = index_;
	properties = properties_;
}

void genotype::pushFather(const std::string& name_, bool main_, int index_, const std::vector<std::string>& properties_) {
	fname = name_;
	fmain = main_;
	findex = index_;
	fproperties = properties_;
}

void genotype::pushMother(const std::string& name_, bool main_, int index_, const std::vector<std::string>& properties_) {
	mname = name_;
	mmain = main_;
	mindex = index_;
	mproperties = properties_;
}
