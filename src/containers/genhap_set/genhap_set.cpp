#include "containers/genhap_set/genhap_set.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "containers/snp_set.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Slots of a unit: the graph type for the four known types. Anything else
// gets no haplotype rather than up to 255 of them.
int slotCount(const genotype_graph& g) {
	return g.known() ? g.slots() : 0;
}

// Roles in which a unit names an individual, in the order the relative
// lists are built: as its father, as its mother, as its own individual.
enum class role : int { father = 0, mother = 1, own = 2 };

// Slots of unit h that copy the individual named in the given role.
std::array<int, 2> roleSlots(const genotype_graph& h, role r, int& count) {
	count = 2;
	switch (r) {
	case role::father: return {0, 1};
	case role::mother: return h.type == unit_type::duo ? std::array<int, 2>{0, 1} : std::array<int, 2>{2, 3};
	case role::own:
		switch (h.type) {
		case unit_type::haploid: count = 1; return {0, 0};
		case unit_type::unrelated: return {0, 1};
		case unit_type::duo: return {0, 2};
		default: return {0, 3};
		}
	}
	count = 0;
	return {0, 0};
}

// One occurrence of a name in a unit, ordered as the all-pairs scan meets
// them: by unit, then by which of the three names of g matched, then role.
struct occurrence {
	int graph;
	int name;   // 0 father, 1 mother, 2 own name of the unit being listed
	role r;
	bool operator<(const occurrence& o) const {
		if (graph != o.graph) return graph < o.graph;
		if (name != o.name) return name < o.name;
		return static_cast<int>(r) < static_cast<int>(o.r);
	}
};

}  // namespace

genhap_set::genhap_set() : sites(nullptr), nFounder(0), nReference(0) {}

genhap_set::~genhap_set() = default;

void genhap_set::initialise(std::vector<std::unique_ptr<genotype_graph>> graphs, snp_set* sites_) {
	sites = sites_;
	const int nG = static_cast<int>(graphs.size());
	const unsigned nSites = sites ? static_cast<unsigned>(sites->size()) : 0u;
	const size_t first = vecG.size();
	vecG.reserve(first + graphs.size());
	for (auto& g : graphs) vecG.push_back(std::move(g));

	size_t nHap = vecH.size();
	for (size_t g = first; g < vecG.size(); ++g) nHap += static_cast<size_t>(vecG[g] ? slotCount(*vecG[g]) : 0);
	vecH.reserve(nHap);
	for (int g = 0; g < nG; ++g) {
		const int gi = static_cast<int>(first) + g;
		indexH.emplace_back();
		const int slots = vecG[gi] ? slotCount(*vecG[gi]) : 0;
		for (int k = 0; k < slots; ++k) {
			vecH.emplace_back(nSites);
			indexG.push_back(gi);
			indexH.back().push_back(static_cast<int>(vecH.size()) - 1);
		}
	}

	// Families through a map instead of comparing every pair of units.
	std::unordered_map<int32_t, std::vector<int>> members;
	for (int g = 0; g < static_cast<int>(vecG.size()); ++g)
		if (vecG[g]) members[vecG[g]->famID].push_back(g);
	for (int g = static_cast<int>(first); g < static_cast<int>(vecG.size()); ++g)
		familyG.push_back(vecG[g] ? members[vecG[g]->famID] : std::vector<int>{g});

	// Where every name occurs, as father, mother or own individual of a
	// unit; "0" stands for no parent and is never looked up.
	std::unordered_map<std::string_view, std::vector<occurrence>> byName;
	for (int h = 0; h < static_cast<int>(vecG.size()); ++h) {
		if (!vecG[h]) continue;
		const genotype_graph& u = *vecG[h];
		byName[u.fname].push_back({h, 0, role::father});
		byName[u.mname].push_back({h, 0, role::mother});
		byName[u.name].push_back({h, 0, role::own});
	}
	std::vector<occurrence> found;
	for (int g = static_cast<int>(first); g < static_cast<int>(vecG.size()); ++g) {
		relativeH.emplace_back();
		if (!vecG[g]) continue;
		const genotype_graph& u = *vecG[g];
		const std::string* names[3] = {&u.fname, &u.mname, &u.name};
		found.clear();
		for (int x = 0; x < 3; ++x) {
			if (*names[x] == "0") continue;
			auto it = byName.find(*names[x]);
			if (it == byName.end()) continue;
			for (occurrence o : it->second) {
				o.name = x;
				found.push_back(o);
			}
		}
		std::sort(found.begin(), found.end());
		for (const occurrence& o : found) {
			int count = 0;
			const std::array<int, 2> s = roleSlots(*vecG[o.graph], o.r, count);
			// A unit without the slots of the role (a mother named in an
			// unrelated unit) holds no copy of that individual.
			for (int k = 0; k < count; ++k)
				if (s[k] < static_cast<int>(indexH[o.graph].size())) relativeH.back().push_back(indexH[o.graph][s[k]]);
		}
	}

	for (int g = static_cast<int>(first); g < static_cast<int>(vecG.size()); ++g) {
		if (!vecG[g]) continue;
		const genotype_graph& u = *vecG[g];
		switch (slotCount(u)) {
		case 1:
			founderH.push_back(true);
			nFounder += 1;
			break;
		case 2:
			founderH.insert(founderH.end(), {true, true});
			nFounder += 2;
			break;
		case 3: {
			const bool parentMain = u.fmain ? true : u.mmain;
			founderH.insert(founderH.end(), {parentMain, parentMain, true});
			nFounder += parentMain ? 3 : 1;
			break;
		}
		case 4:
			founderH.insert(founderH.end(), {u.fmain, u.fmain, u.mmain, u.mmain});
			nFounder += (u.fmain ? 2 : 0) + (u.mmain ? 2 : 0);
			break;
		default: break;
		}
	}
	referenceH.assign(founderH.size(), false);
}

void genhap_set::summarise() const {
	int64_t transitions = 0, segments = 0, scaffolded = 0;
	int64_t byType[5] = {0, 0, 0, 0, 0};
	for (const auto& g : vecG) {
		if (!g) continue;
		for (uint32_t c : g->probsC) transitions += c;
		segments += static_cast<int64_t>(g->HapsC.size());
		if (g->known()) ++byType[g->slots()];
		if (g->scaffolded) ++scaffolded;
	}
	const int64_t nGraphs = static_cast<int64_t>(vecG.size());
	if (segments > 0) {
		const int64_t nSites = sites ? sites->size() : 0;
		const int64_t perSegment = nSites * nGraphs / segments;
		LOG.println("  * " + sutils::long2str(nGraphs) + " graphs / " + sutils::long2str(segments) + " segments / ~" +
		            sutils::long2str(perSegment) + " SNPs per segment / " + sutils::long2str(transitions) + " transitions");
		LOG.println("  * " + sutils::long2str(byType[1]) + " haploids / " + sutils::long2str(byType[2]) + " unrelateds / " +
		            sutils::long2str(byType[3]) + " duos / " + sutils::long2str(byType[4]) + " trios");
	}
	if (scaffolded > 0) LOG.println("  * " + sutils::long2str(scaffolded) + " individuals are scaffolded");
	if (nFounder > 0) LOG.println("  * " + sutils::int2str(nFounder) + " founder haplotypes");
	if (nReference > 0) LOG.println("  * " + sutils::int2str(nReference) + " reference haplotypes");
}
