#include <string>
#include <string_view>
#include <unordered_map>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

// Haplotypes from outside the graphs: a reference panel appended as
// conditioning-only haplotypes, and phased haplotypes copied into the
// graphs' slots. Works on the readers' plain members so that this layer
// never calls into the readers.

void genhap_set::appendReference(const std::vector<std::vector<bool>>& H0, const std::vector<std::vector<bool>>& H1,
                                 const std::vector<bool>& male, bool haploidAware) {
	vecH.reserve(vecH.size() + H0.size() + H1.size());
	auto append = [this](const std::vector<bool>& flags) {
		vecH.emplace_back(flags);
		founderH.push_back(true);
		referenceH.push_back(true);
		++nReference;
	};
	for (size_t k = 0; k < H0.size(); ++k) {
		append(H0[k]);
		const bool isMale = k < male.size() && male[k];
		if (!(haploidAware && isMale) && k < H1.size()) append(H1[k]);
	}
}

namespace {

// Where a slot's alleles come from: a sample of the file and which of its
// two haplotypes.
struct slotSource {
	int sample;
	bool second;
};

// The file's site for each of its sites in the run's catalogue: -1 when the
// run lacks it; `swapped` when the alleles are the other way round.
struct siteTarget {
	int site;
	bool swapped;
};

bool named(const std::string& s) {
	return !s.empty() && s != "0";
}

}  // namespace

void genhap_set::copyHaplotypes(const std::vector<std::string>& IDs, const snp_set& S,
                                const std::vector<std::vector<bool>>& H0, const std::vector<std::vector<bool>>& H1, bool flippable) {
	LOG.println("\nMapping sites and samples of the haplotype set");
	const int nFileSites = S.size();
	if (H0.size() != IDs.size() || H1.size() != IDs.size())
		throw myException("Haplotype set: " + sutils::int2str(static_cast<int>(IDs.size())) + " samples but " +
		          sutils::int2str(static_cast<int>(H0.size())) + " and " + sutils::int2str(static_cast<int>(H1.size())) +
		          " haplotype lists");
	for (size_t k = 0; k < IDs.size(); ++k)
		if (static_cast<int>(H0[k].size()) != nFileSites || static_cast<int>(H1[k].size()) != nFileSites)
			throw myException("Haplotype set: sample " + IDs[k] + " holds haplotypes of " + sutils::int2str(static_cast<int>(H0[k].size())) +
			          " and " + sutils::int2str(static_cast<int>(H1[k].size())) + " sites for " + sutils::int2str(nFileSites) + " sites");

	// Samples by name, the first of a repeated name winning as in a scan.
	std::unordered_map<std::string_view, int> position;
	position.reserve(IDs.size());
	for (int k = 0; k < static_cast<int>(IDs.size()); ++k) position.emplace(IDs[k], k);
	auto lookup = [&](const std::string& name) {
		auto it = position.find(name);
		if (it == position.end()) throw myException(name + " unfound in the haplotype set!");
		return it->second;
	};

	// [graph][slot] the file's haplotype that each slot copies.
	std::vector<std::vector<slotSource>> sources(vecG.size());
	for (size_t g = 0; g < vecG.size(); ++g) {
		if (!vecG[g]) continue;
		const genotype_graph& u = *vecG[g];
		const int own = lookup(u.name);
		switch (u.type) {
		case unit_type::haploid: sources[g] = {{own, false}}; break;
		case unit_type::unrelated: sources[g] = {{own, false}, {own, true}}; break;
		case unit_type::duo: {
			// The one parent of a duo; a unit without a named parent cannot
			// take its untransmitted haplotype from anywhere.
			const std::string& parent = named(u.fname) ? u.fname : u.mname;
			if (!named(parent)) throw myException("Parent of " + u.name + " unfound in the haplotype set!");
			sources[g] = {{own, false}, {lookup(parent), true}, {own, true}};
			break;
		}
		case unit_type::trio: {
			if (!named(u.fname) || !named(u.mname)) throw myException("Parent of " + u.name + " unfound in the haplotype set!");
			const int father = lookup(u.fname);
			const int mother = lookup(u.mname);
			sources[g] = {{own, false}, {father, true}, {mother, true}, {own, true}};
			break;
		}
		default: break;
		}
	}

	// Sites: by index when the file's catalogue is the run's own, else by
	// position and alleles. Several run sites accepting one file site (same
	// position and alleles) are paired with the file's sites in order
	// instead of leaving them all unwritten.
	std::vector<siteTarget> target(static_cast<size_t>(nFileSites), siteTarget{-1, false});   // [file site]
	const int nRunSites = sites ? sites->size() : 0;
	int paired = 0;
	if (sites == &S) {
		for (int j = 0; j < nFileSites; ++j) target[j] = {j, false};
	} else if (sites) {
		std::vector<bool> taken(static_cast<size_t>(nRunSites), false);   // [run site] paired with a file site
		for (int j = 0; j < nFileSites; ++j) {
			const snp* s = S.getByIndex(j);
			int strand = 0;
			const snp* r = sites->getByRef(s->bp, s->a0, s->a1, strand, flippable);
			if (r) {
				target[j] = {r->idx, strand != 0};
			} else if (strand == -1) {
				auto [it, end] = sites->map_snp.equal_range(s->bp);
				for (; it != end; ++it) {
					const int o = it->second->strand(s->a0, s->a1, flippable);
					const int idx = it->second->idx;
					if ((o == 0 || o == 1) && idx >= 0 && idx < nRunSites && !taken[idx]) {
						taken[idx] = true;
						target[j] = {idx, o != 0};
						++paired;
						break;
					}
				}
			}
		}
	}

	int found = 0, notFound = 0;
	for (int j = 0; j < nFileSites; ++j) {
		const int l = target[j].site;
		if (l < 0 || l >= nRunSites) ++notFound;
		else ++found;
	}
	// Haplotype by haplotype: each file haplotype and each slot is then
	// read and written in order, not one site of every haplotype at a time.
	for (size_t g = 0; g < sources.size(); ++g) {
		for (size_t k = 0; k < sources[g].size(); ++k) {
			const slotSource& src = sources[g][k];
			const std::vector<bool>& from = src.second ? H1[src.sample] : H0[src.sample];
			chaplotype& to = vecH[indexH[g][k]];
			if (sites == &S && static_cast<int>(to.size()) == nFileSites) {
				to = chaplotype(from);  // the file's own catalogue: site j is run site j
				continue;
			}
			for (int j = 0; j < nFileSites; ++j) {
				const int l = target[j].site;
				if (l >= 0 && l < nRunSites) to.set(l, from[j] != target[j].swapped);
			}
		}
	}
	if (paired > 0)
		LOG.warning(sutils::int2str(paired) + " sites of the haplotype set share their position and alleles with other sites; they were paired with the run's sites in file order");
	LOG.println("  * " + sutils::int2str(found) + " sites found");
	LOG.println("  * " + sutils::int2str(notFound) + " sites not found");
}
