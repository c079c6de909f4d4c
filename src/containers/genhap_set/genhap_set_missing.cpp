#include <cstdint>
#include <utility>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "utils/lfile.h"
#include "utils/putils.h"

namespace {

// A graph's Missing list may be shorter than the catalogue (an identity-only
// graph has none at all): sites it does not cover are not missing.
inline bool isMissing(const genotype_graph& g, size_t l) {
	return l < g.Missing.size() && g.Missing[l];
}

}  // namespace

void genhap_set::initialise() {
	LOG.println("\nInitialise missing data according to MAF");
	const size_t nSites = sites ? static_cast<size_t>(sites->size()) : 0;

	// Allele counts of the called graphs and the graphs to fill, gathered
	// graph by graph (one pass over each graph's flags) rather than
	// site by site over every graph.
	std::vector<int64_t> count0(nSites, 0), count1(nSites, 0);   // [site]
	std::vector<std::vector<int>> toFill(nSites);                 // [site] -> graphs, increasing
	for (int g = 0; g < static_cast<int>(vecG.size()); ++g) {
		if (!vecG[g]) continue;
		const genotype_graph& u = *vecG[g];
		for (size_t l = 0; l < nSites; ++l) {
			if (isMissing(u, l)) {
				toFill[l].push_back(g);
				continue;
			}
			for (int h : indexH[g]) {
				if (vecH[h][static_cast<int>(l)]) ++count1[l];
				else ++count0[l];
			}
		}
	}

	// Draws in site order, then graph order, then slot order: one per
	// haplotype to fill, as the results depend on the stream of draws.
	for (size_t l = 0; l < nSites; ++l) {
		const int64_t total = count0[l] + count1[l];
		const double p = total > 0 ? static_cast<double>(count0[l]) / static_cast<double>(total) : 0.0;
		for (int g : toFill[l]) {
			for (int h : indexH[g]) {
				const double r = putils::getRandom();
				// No called genotype: the frequency is undefined and the
				// allele becomes 1, as the draw can never fall below it.
				vecH[h].set(static_cast<int>(l), !(total > 0 && r <= p));
			}
		}
	}
}
