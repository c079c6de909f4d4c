// Options of the calling mode: its own group, the refused inputs, the
// scaffold files and the mode lines.

#include "modes/caller/caller.h"
#include "modes/vorsken/vorsken_options.h"
#include "modes/vorsken/file_guard.h"

#include <string>

#include "utils/futils.h"
#include "utils/lfile.h"

namespace bpo = boost::program_options;

// Runs the phasing mode's declarations first, then adds one group holding the calling mode's
// single option; multitoken lets --input-scaffold take several words, which guardInputs later
// checks as haplotype/sample pairs.
void caller::declare_options() {
	phaser::declare_options();
	// The title carries ANSI colour codes; in Boost's options_description, 80 is the line length
	// and 40 the minimum width kept for descriptions.
	bpo::options_description opt_calling("\033[33mGenotype Calling options\033[0m", 80, 40);
	opt_calling.add_options()
		("input-scaffold", bpo::value<std::vector<std::string>>()->multitoken(), "Scaffold of phased haplotypes in HAPS/SAMPLE format");
	option_groups.add(opt_calling);
}

void caller::read_settings() {
	phaser::read_settings();
	calling.input_scaffold = optionTexts("input-scaffold");
}

// Only GEN input is accepted, because it is the one format here that brings the genotype
// probabilities this mode keeps; LOG.error ends the run.
void caller::check_options() {
	phaser::check_options();
	if (!settings.input_ped.empty() || !settings.input_bed.empty() || !settings.input_vcf.empty())
		LOG.error("Genotype likelihoods have to be specified via --input-gen (use lakmora program!)");
	if (settings.chrX) LOG.error("Calling for chrX data is not yet supported");
}

// With no scaffold this returns at once. An odd count ends the run: three words give "(3 files
// given)" and one gives "(1 file given)".
void caller::guardInputs(file_guard& guard) {
	const std::vector<std::string>& files = calling.input_scaffold;
	if (files.empty()) return;
	// Checked with the other inputs, before any output is created, so that
	// an output named like a scaffold file cannot empty it.
	if (files.size() % 2 != 0)
		LOG.error("Incorrect number of arguments given to --input-phased-scaffold (it must be a multiple of 2): --input-scaffold takes pairs of "
		          "files, each a HAPS file then its SAMPLE file (" + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + " given)");
	// Every file must exist, and is then registered so that the guard can refuse an output with
	// the same name.
	for (const std::string& f : files) {
		if (!futils::isFile(f)) LOG.error(f + file_guard::cannot_open);
		guard.addInput(f, "input-scaffold");
	}
}

// Each line states one choice the run made; the title is printed twice, plain through printlnL and
// coloured through printlnC.
void caller::verbose_mode() {
	vorsken::verbose_mode();
	LOG.printlnL("\nMODE -call : GENOTYPE CALLING");
	LOG.printlnC("\nMODE \033[33m-call\033[0m : GENOTYPE CALLING");
	LOG.println("  * Autosome (chr1 ... chr22)");
	LOG.println(settings.graph_model ? "  * Graph-based model (VORSKEN v1)" : "  * Window-based model (VORSKEN v2)");
	LOG.println(!settings.input_ref.empty() ? "  * Reference panel of haplotypes used" : "  * No reference panel used");
	LOG.println(settings.no_mcmc ? "  * No Gibbs sampling" : "  * Gibbs sampling");
	LOG.println(!calling.input_scaffold.empty() ? "  * Scaffold of haplotypes used" : "  * No scaffold of haplotypes used");
}
