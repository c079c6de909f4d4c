// Reading the pedigree out of the run: the pedigree columns of the sample
// header and every graph's property strings.

#include <unordered_set>

#include "containers/genhap_set/genhap_set.h"
#include "pedwise/pedigree.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

// Keeps only samples named in ids, but every graph is checked. A graph outside ids can still end
// the run for being missing, for a duo or trio type, for a missing column or for the name 0.
pedigree::pedigree(filter_writer&, genhap_set& GH, std::string header1, std::string, std::vector<std::string>& ids) {
	// Column k of the header is property k - 1: the properties are the first
	// sample-file column followed by the columns from the third on.
	std::vector<std::string> tokens;
	sutils::tokenize(header1, tokens);
	int dadidx = -1, mumidx = -1, sexidx = -1;
	int counter = -1;
	// With tokens A B father, father gets index 1 because counter starts at -1. A name written
	// twice keeps its later index.
	for (const std::string& t : tokens) {
		if (t == "father") dadidx = counter;
		if (t == "mother") mumidx = counter;
		if (t == "sex") sexidx = counter;
		++counter;
	}

	const std::unordered_set<std::string> known(ids.begin(), ids.end());
	static const std::string missing("0");
	for (int g = 0; g < static_cast<int>(GH.vecG.size()); ++g) {
		const genotype_graph* G = GH.vecG[g].get();
		if (G == nullptr) throw myException("Pedigree correction: genotype graph " + sutils::int2str(g) + " is missing");
		if (G->type == unit_type::duo || G->type == unit_type::trio)
			throw myException("Pedigree correction needs graphs built without pedigree links, but [" + G->name + "] is phased as a " +
			          (G->type == unit_type::duo ? "duo" : "trio"));
		const int nprop = static_cast<int>(G->properties.size());
		const std::pair<int, const char*> columns[3] = {{dadidx, "father"}, {mumidx, "mother"}, {sexidx, "sex"}};
		for (const auto& [idx, column] : columns) {
			// A pedigree column absent from the header is reported at the first graph. With no
			// graphs at all, nothing is refused.
			if (idx < 0)
				throw myException(std::string("Pedigree correction needs a column named [") + column +
				          "] in the sample file header [" + header1 + "]");
			if (idx >= nprop)
				throw myException(std::string("Pedigree correction: sample [") + G->name + "] has no value in column [" + column +
				          "] of the sample file");
		}
		individual ind;
		ind.famid = nprop > 0 ? G->properties[0] : std::string();
		ind.id = G->name;
		ind.dad = G->properties[dadidx];
		ind.mum = G->properties[mumidx];
		ind.sex = G->properties[sexidx];
		ind.index = g;
		if (ind.id == "0")
			throw myException("Pedigree correction: a sample is named [0], which is reserved for missing parents");
		// A parent not among ids becomes 0, so it is treated as unknown even when its own graph
		// exists.
		if (!known.count(ind.dad)) ind.dad = missing;
		if (!known.count(ind.mum)) ind.mum = missing;
		// Two graphs with the same name leave the later one in sampleinfo.
		if (known.count(ind.id)) sampleinfo[ind.id] = std::move(ind);
	}
	// Forms the families and ends the run if any of them has a parent cycle.
	buildPeds();
}
