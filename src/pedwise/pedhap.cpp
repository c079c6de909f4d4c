#include "pedwise/pedhap.h"

#include <utility>

#include "containers/genhap_set/genhap_set.h"
#include "utils/lfile.h"

pedhap::pedhap(filter_writer& writer, genhap_set& GH, std::string header1, std::string header2) : nsnp(0) {
	haps = std::make_unique<Haplotypes>(writer, GH, Haplotypes::without_rows);
	ped = std::make_unique<pedigree>(writer, GH, std::move(header1), std::move(header2), haps->ids);
	// Only members of families of two or more can be corrected or reported
	// on; everyone else keeps the haplotypes the set holds.
	std::vector<std::string> related;
	for (const std::set<std::string>& fam : ped->families)
		if (fam.size() > 1) related.insert(related.end(), fam.begin(), fam.end());
	haps->hold(GH, related);
	gmap = std::make_unique<geneticMap>(GH);
	duo = std::make_unique<Pedwise>(haps->positions, *gmap);
	trio = std::make_unique<TrioHMM>(haps->positions, *gmap);
	nsnp = static_cast<int>(haps->positions.size());
}

pedhap::~pedhap() = default;

const individual& pedhap::member(const std::string& id, const char* step) const {
	auto it = ped->sampleinfo.find(id);
	if (it == ped->sampleinfo.end()) throw myException(std::string("Pedigree correction (") + step + "): unknown sample [" + id + "]");
	return it->second;
}

int pedhap::correct() {
	std::vector<std::string> order;
	for (std::set<std::string>& fam : ped->families) {
		order.clear();
		ped->orderSamples(fam, order);
		for (const std::string& id : order) {
			const individual& ind = member(id, "correct");
			if (ind.dad != "0" || ind.mum != "0") phase(id);
		}
		for (const std::string& id : order) minRecombinant(id);
	}
	return 0;
}

void pedhap::storeTrioPaths(const std::string& dad, const std::string& mum, const std::string& child) {
	std::vector<uint8_t>& pf = paths[{dad, child}];
	std::vector<uint8_t>& pm = paths[{mum, child}];
	pf.resize(static_cast<size_t>(nsnp), 0);
	pm.resize(static_cast<size_t>(nsnp), 0);
	for (int i = 0; i < nsnp; ++i) trioPathValues(trio->path[i], pf[i], pm[i]);
}

int pedhap::phase(const std::string& child) {
	const individual& ind = member(child, "phase");
	const std::string& dad = ind.dad;
	const std::string& mum = ind.mum;
	if (dad == "0" && mum == "0") throw myException("Pedigree correction (phase): sample [" + child + "] has no known parent");
	if (dad != "0") member(dad, "phase");
	if (mum != "0") member(mum, "phase");
	unsigned char** C = haps->getHap(child);
	const bool both = dad != "0" && mum != "0";
	const std::string& parent = dad != "0" ? dad : mum;

	if (both) {
		unsigned char** F = haps->getHap(dad);
		unsigned char** M = haps->getHap(mum);
		trio->setHaps(F, M, C);
		trio->EM(100);
		trio->viterbi();
		storeTrioPaths(dad, mum, child);
	} else {
		duo->setHaps(haps->getHap(parent), C, dad != "0" ? "1" : "2");
		duo->EM(100);
		duo->viterbi();
		paths[{parent, child}] = duo->path;
	}

	// Put the haplotype inherited from the first known parent in the
	// child's first row wherever the child is heterozygous.
	const std::vector<uint8_t>& p = paths[{parent, child}];
	for (int i = 0; i < nsnp; ++i)
		if ((p[i] & 1) && C[0][i] != C[1][i]) std::swap(C[0][i], C[1][i]);

	if (both) {
		trio->setHaps(haps->getHap(dad), haps->getHap(mum), C);
		trio->EM(100);
		trio->viterbi();
		storeTrioPaths(dad, mum, child);
	} else {
		// The model reads the reordered rows through the stored addresses
		// and starts from the rates of the first pass.
		duo->EM(100);
		duo->viterbi();
		paths[{parent, child}] = duo->path;
	}
	return 0;
}

int pedhap::minRecombinant(const std::string& parent) {
	const individual& ind = member(parent, "minRecombinant");
	if (ind.kids.size() < 2 || ind.dad != "0" || ind.mum != "0") return 0;
	unsigned char** P = haps->getHap(parent);
	std::vector<const std::vector<uint8_t>*> kidPaths;
	for (const std::string& k : ind.kids) {
		auto it = paths.find({parent, k});
		if (it == paths.end())
			throw myException("Pedigree correction (minRecombinant): no inheritance path of [" + k + "] from [" + parent + "]");
		kidPaths.push_back(&it->second);
	}
	// Flipping from l to the end touches only heterozygous sites and never
	// changes which sites are heterozygous, so the flips are applied as a
	// running parity in one pass instead of rewriting the tail each time.
	int last = -1;
	bool flipped = false;
	for (int l = 0; l < nsnp; ++l) {
		if (P[0][l] == P[1][l]) continue;
		if (last >= 0) {
			int changed = 0;
			for (const std::vector<uint8_t>* kp : kidPaths)
				if (((*kp)[last] >> 1) != ((*kp)[l] >> 1)) ++changed;
			// Two or more children switching together point at a switch
			// error in the founder rather than at recombinations.
			if (changed > 1) flipped = !flipped;
		}
		if (flipped) std::swap(P[0][l], P[1][l]);
		last = l;
	}
	return 0;
}
