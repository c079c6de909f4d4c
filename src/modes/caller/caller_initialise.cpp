// The calling mode's reading: genotype probabilities kept as likelihoods,
// the likelihood form of the data checks, and the scaffolds. The rest of
// the set-up (reference panel, map, graphs, first haplotypes, copying-model
// parameters) is the phasing mode's.

#include "modes/caller/caller.h"

#include <utility>

#include "input/genotype_checker.h"
#include "input/genotype_reader.h"
#include "modes/vorsken/genotype_input.h"

namespace {

using Strings = std::vector<std::string>;

// Uninformative likelihoods: the three genotypes alike.
constexpr float third = 1.0f / 3.0f;

}  // namespace

genotype_input_settings caller::inputSettings() const {
	genotype_input_settings settings = phaser::inputSettings();
	settings.keep_probabilities = true;
	// Accepted with the phasing mode's options, not used by this mode.
	settings.sex.clear();
	return settings;
}

void caller::checkGenotypes(genotype_checker& checker) {
	genotype_reader& panel = checker.GR;
	// The panel's table is dropped with the panel: take it, do not copy it.
	GLs = std::move(panel.Probs);
	panel.Probs.clear();
	if (settings.noped) checker.resetPedigrees();
	if (settings.pedwise) {
		// As in the phasing mode: the correction of the final step works on
		// unrelated units only, so the families are dropped here, after the
		// genotypes of their Mendel errors are made missing.
		const std::vector<std::vector<bool>> before = panel.Missing;
		checker.wipeMendelErrors();
		checker.resetPedigrees();
		// A wiped genotype kept its hard call as likelihoods, which would
		// impose the erroneous call again: it now counts as unknown.
		for (size_t s = 0; s < panel.Missing.size() && s < GLs.size(); s++)
			for (size_t q = 0; q < panel.Missing[s].size() && 3 * q + 2 < GLs[s].size(); q++)
				if (panel.Missing[s][q] && !before[s][q]) GLs[s][3 * q] = GLs[s][3 * q + 1] = GLs[s][3 * q + 2] = third;
	}
	checker.checkLikelihoodData();
	// Word pairs: haplotype file, then its sample file.
	const Strings& v = calling.input_scaffold;
	for (size_t k = 0; k + 1 < v.size(); k += 2) panel.readScaffoldTarsel(v[k], v[k + 1]);
}
