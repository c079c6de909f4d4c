// The two text reports of the pedigree models: recombination posteriors per
// parent-child pair, and probable genotyping errors of children. Numbers
// use the stream defaults (6 significant digits, shorter of fixed and
// exponent notation).

#include <fstream>
#include <iostream>

#include "pedwise/pedhap.h"

// Families are walked in orderSamples order, so parents come before their children. Each row is
// the child's id, a space, the parent's id, a tab, then one value per site, each followed by a
// space. A child with both parents gets the father's row and then the mother's.
int pedhap::recombinationMap(const std::string& filename) {
	std::ofstream out(filename);
	out << "PARENT CHILD";
	for (int i = 0; i < nsnp; ++i) out << " " << haps->positions[i];
	out << "\n";
	std::cout << "Calculating recombination map and writing to " << filename << std::endl;
	std::vector<std::string> order;
	// orderSamples gives the same order that buildPeds already checked for cycles when it formed
	// the families.
	for (std::set<std::string>& fam : ped->families) {
		order.clear();
		ped->orderSamples(fam, order);
		for (const std::string& id : order) {
			const individual& ind = member(id, "recombinationMap");
			const std::string& dad = ind.dad;
			const std::string& mum = ind.mum;
			// Neither parent is among the table's samples: a founder gets no row.
			if (dad == "0" && mum == "0") continue;
			std::cout << "Mapping recombination for: " << id << " - " << dad << " - " << mum << std::endl;
			if (dad != "0" && mum != "0") {
				trio->setHaps(haps->getHap(dad), haps->getHap(mum), haps->getHap(id));
				trio->estimateRecombination();
				out << id << " " << dad << "\t";
				for (int i = 0; i < nsnp; ++i) out << trio->recomb_father[i] << " ";
				out << "\n";
				out << id << " " << mum << "\t";
				for (int i = 0; i < nsnp; ++i) out << trio->recomb_mother[i] << " ";
				out << "\n";
			} else {
				const std::string& parent = dad != "0" ? dad : mum;
				// The third argument is "1" when the known parent is the father and "2" when it is
				// the mother.
				duo->setHaps(haps->getHap(parent), haps->getHap(id), dad != "0" ? "1" : "2");
				duo->estimateRecombination();
				out << id << " " << parent << "\t";
				for (int i = 0; i < nsnp; ++i) out << duo->recomb[i] << " ";
				out << "\n";
			}
		}
	}
	return 0;
}

// Every member is logged, but founders get no rows. A child's rows list each site whose error
// probability is strictly above 0.1, so a site at exactly 0.1 is left out.
int pedhap::genotypingError(const std::string& filename) {
	std::ofstream out(filename);
	std::cout << "Writing probable genotype errors to " << filename << std::endl;
	out << "ID\tfather\tmother\tRSID1\tPOS\tPROB_ERROR\n";
	std::vector<std::string> order;
	for (std::set<std::string>& fam : ped->families) {
		order.clear();
		ped->orderSamples(fam, order);
		for (const std::string& id : order) {
			const individual& ind = member(id, "genotypingError");
			const std::string& dad = ind.dad;
			const std::string& mum = ind.mum;
			std::cout << "Detecting errors for: " << id << " - " << dad << " - " << mum << std::endl;
			// Points at the error_site vector of the model just run. It is read before the loop
			// moves on to the next member.
			const std::vector<double>* errors = nullptr;
			if (dad != "0" && mum != "0") {
				trio->setHaps(haps->getHap(dad), haps->getHap(mum), haps->getHap(id));
				trio->EM(100);
				errors = &trio->error_site;
			} else if (dad != "0" || mum != "0") {
				const std::string& parent = dad != "0" ? dad : mum;
				duo->setHaps(haps->getHap(parent), haps->getHap(id), dad != "0" ? "1" : "2");
				duo->EM(100);
				errors = &duo->error_site;
			}
			if (errors == nullptr) continue;
			for (int i = 0; i < nsnp; ++i)
				if ((*errors)[i] > 0.1)
					out << id << "\t" << dad << "\t" << mum << "\t" << haps->rsid1[i] << "\t" << haps->positions[i] << "\t"
					    << (*errors)[i] << "\n";
		}
	}
	return 0;
}
