// Options of the checking mode: declaration, checks, input file checks and
// the echo of the mode and its parameters.

#include "modes/summarizer/summarizer.h"

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_options.h"
#include "utils/lfile.h"

namespace bpo = boost::program_options;

namespace {

using Strings = std::vector<std::string>;

}

// Base options come first, then this group of input files; the numbers 80 and 40 set the help
// text's line width and the width of its description column.
void summarizer::declare_options() {
	vorsken::declare_options();

	bpo::options_description opt_input("\033[33mInput files options\033[0m", 80, 40);
	opt_input.add_options()
		("input-ped,P", bpo::value<Strings>()->multitoken(), "Unphased genotypes in Plink PED/MAP format.")
		("missing-code", bpo::value<std::string>()->default_value("0"), "Missing data character in PED/MAP format.")
		("input-bed,B", bpo::value<Strings>()->multitoken(), "Unphased genotypes in Plink BED/BIM/FAM format.")
		("noped", "No pedigree information taken into account.")
		("input-gen,G", bpo::value<Strings>()->multitoken(), "Unphased genotypes in Tarsel2 GEN/SAMPLE format.")
		("input-thr", bpo::value<double>()->default_value(0.9, "0.9"), "Probability threshold used to call a genotype in GEN file.")
		("input-vcf,V", bpo::value<std::string>(), "Unphased genotypes in VCF format.")
		("input-map,M", bpo::value<std::string>(), "Genetic map in HapMap format.")
		("input-ref,R", bpo::value<Strings>()->multitoken(), "Reference set of haplotypes in Tarsel2 format.")
		("chrX,X", "Input data are from chromosome X non autosomal region.");
	option_groups.add(opt_input);
}

void summarizer::read_settings() {
	vorsken::read_settings();
	// The shared input settings are read from the parsed options in one step; noped is a bare
	// flag, so it is true only when given.
	settings.input = genotype_input_settings::fromOptions(*this);
	settings.noped = option_values.count("noped") > 0;
}

void summarizer::check_options() {
	vorsken::check_options();
	// Written so that a value that is not a number fails.
	if (!(settings.input.threshold > 0.5 && settings.input.threshold <= 1))
		LOG.error("You must specify a --input-thr value comprised between 0.5 and 1");
}

void summarizer::check_files() {
	vorsken::check_files();

	// checkOneInput runs before the guard, so the files are only looked at once the choice of a
	// single input has been checked.
	genotype_input_settings::checkOneInput(*this);

	file_guard guard;
	genotype_input_settings::guardGenotypeFiles(*this, guard);
	guard.inputFile(*this, "input-map");
	// With no prefix allowed and three suffixes, --input-ref needs exactly three names, each an
	// existing file; when the option is absent, nothing is checked.
	guard.inputFiles(*this, "input-ref", {"", "", ""}, false, "Incorrect number of arguments given to --input-ref (it must be 3 files)");
	// No output is added here, so the check only compares the noted inputs with the log file named
	// from --output-log.
	guard.check();
}

void summarizer::verbose_mode() {
	vorsken::verbose_mode();
	LOG.printlnL("\nMODE -summarise : GENERATING SUMMARY STATISTICS OF THE INPUT DATA");
	// Prints the same header twice, once plain and once with colour codes.
	LOG.printlnC("\nMODE \033[33m-summarise\033[0m : GENERATING SUMMARY STATISTICS OF THE INPUT DATA");
	LOG.println(settings.input.chrX ? "  * Allosome (chrX)" : "  * Autosome (chr1 ... chr22)");
	LOG.println(settings.input.ref.empty() ? "  * No reference panel used" : "  * Reference panel of haplotypes used");
	LOG.println("");
}

void summarizer::verbose_options() {
	vorsken::verbose_options();
	if (settings.noped) LOG.println("  * Pedigree information not taken into account");
}
