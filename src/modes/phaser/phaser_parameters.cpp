// Options of the phasing mode: declaration, checks, input and output file
// checks, and the echo of the mode and its parameters.

#include "modes/phaser/phaser.h"
#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/genotype_input.h"
#include "modes/vorsken/vorsken_options.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "utils/futils.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace bpo = boost::program_options;

namespace {

using Strings = std::vector<std::string>;

}

// The base mode's options are declared first. The four groups built here are added to
// option_groups at the end.
void phaser::declare_options() {
	vorsken::declare_options();

	// The escape codes colour the title in an ANSI terminal. In boost options_description, 80 is
	// the line length and 40 the minimum width kept for descriptions.
	bpo::options_description opt_input("\033[33mInput files options\033[0m", 80, 40);
	opt_input.add_options()
		("input-ped,P", bpo::value<Strings>()->multitoken(), "Unphased genotypes in PED/MAP format.")
		("missing-code", bpo::value<std::string>()->default_value("0"), "Missing data character in PED/MAP format.")
		("input-bed,B", bpo::value<Strings>()->multitoken(), "Unphased genotypes in BED/BIM/FAM format.")
		("noped", "No pedigree information taken into account.")
		("pedwise", "Phase pedigrees using the pedWise algorithm.")
		("input-gen,G", bpo::value<Strings>()->multitoken(), "Unphased genotypes in GEN/SAMPLE format.")
		("input-thr", bpo::value<double>()->default_value(0.9, "0.9"), "Probability threshold used to call genotypes in GEN file.")
		("input-vcf,V", bpo::value<std::string>(), "Unphased genotypes in VCF format.")
		("input-map,M", bpo::value<std::string>(), "Genetic map in HapMap format.")
		("input-ref,R", bpo::value<Strings>()->multitoken(), "Reference set of haplotypes in HAPS/SAMPLE format.")
		("input-init", bpo::value<Strings>()->multitoken(), "Phased haplotypes in HAPS/SAMPLE format used for initialisation.")
		("input-sex", bpo::value<std::string>(), "Sex of the samples.")
		("missing-maf", "MAF based initialisation of missing genotypes prior to phasing")
		("chrX,X", "Unphased genotypes are from chromosome X non autosomal region.");

	bpo::options_description opt_mcmc("\033[33mMCMC options\033[0m", 80, 40);
	opt_mcmc.add_options()
		("burn", bpo::value<int>()->default_value(7), "Number of burn-in MCMC iterations.")
		("prune", bpo::value<int>()->default_value(8), "Number of pruning MCMC iterations.")
		("main", bpo::value<int>()->default_value(20), "Number of main MCMC iterations.")
		("run", bpo::value<int>()->default_value(1), "Number of pruning stages")
		("no-mcmc", "No MCMC iteration (just phase given the reference panel haplotypes).");

	bpo::options_description opt_model("\033[33mModel options\033[0m", 80, 40);
	opt_model.add_options()
		("states,S", bpo::value<int>()->default_value(100), "Number of hidden states used for phasing (selected using Hamming distance minimisation).")
		("states-random", bpo::value<int>()->default_value(0), "Number of hidden states used for phasing (selected at random).")
		("states-pmatch", bpo::value<int>()->default_value(0), "Number of hidden states used for phasing (selected using perfect match maximisation).")
		("states-cov", bpo::value<int>()->default_value(0), "Number of hidden states used for phasing (selected using perfect match that maximise coverage of the region).")
		("window,W", bpo::value<double>()->default_value(2, "2"), "Mean size of the windows in which conditioning haplotypes are defined.")
		("model-version1", "Use the graphical model to represent the conditioning haplotypes (as in VORSKEN v1).")
		("effective-size", bpo::value<int>()->default_value(15000), "Effective size of the population.")
		("rho", bpo::value<double>()->default_value(0.0004, "0.0004"), "Constant recombination rate.");

	bpo::options_description opt_output("\033[33mOutput file options\033[0m", 80, 40);
	opt_output.add_options()
		("output-max,O", bpo::value<Strings>()->multitoken(), "Phased haplotypes in HAPS/SAMPLE format.")
		("output-graph", bpo::value<std::string>(), "Phased haplotype graphs in binary format (v2.2).");

	// Every group is added, so all of these options are parsed whichever model or input is chosen.
	option_groups.add(opt_input).add(opt_mcmc).add(opt_model).add(opt_output);
}

// The window model conditions on the sum of the four selections, for example 100 + 0 + 10 + 0 =
// 110. The graph model uses --states alone. The 64-bit result keeps the sum of four ints from
// overflowing before check_options compares it with the int limit.
int64_t phaser::conditioningStates() const {
	const int64_t states = settings.states;
	if (settings.graph_model) return states;
	return states + settings.states_pmatch + settings.states_random + settings.states_cov;
}

// Each option name is paired with its value. check_options uses the pairs to refuse negative
// counts, and read_files_and_initialise uses them to warn about counts above what a window can
// choose from.
std::vector<std::pair<const char*, int>> phaser::stateCounts() const {
	return {{"states", settings.states}, {"states-pmatch", settings.states_pmatch}, {"states-random", settings.states_random}, {"states-cov", settings.states_cov}};
}

// Flags are set by their mere presence through count. Options declared with a default always have
// an entry, so their as<> reads find a value even when the option is not given.
void phaser::read_settings() {
	vorsken::read_settings();
	phaser_settings& s = settings;
	s.input_ped = optionTexts("input-ped");
	s.input_bed = optionTexts("input-bed");
	s.input_gen = optionTexts("input-gen");
	s.input_vcf = optionText("input-vcf");
	s.missing_code = option_values["missing-code"].as<std::string>();
	s.input_thr = option_values["input-thr"].as<double>();
	s.input_map = optionText("input-map");
	s.input_sex = optionText("input-sex");
	s.input_ref = optionTexts("input-ref");
	s.input_init = optionTexts("input-init");
	s.noped = option_values.count("noped") > 0;
	s.pedwise = option_values.count("pedwise") > 0;
	s.missing_maf = option_values.count("missing-maf") > 0;
	s.chrX = option_values.count("chrX") > 0;
	s.burn = option_values["burn"].as<int>();
	s.prune = option_values["prune"].as<int>();
	s.main = option_values["main"].as<int>();
	s.run = option_values["run"].as<int>();
	s.no_mcmc = option_values.count("no-mcmc") > 0;
	s.states = option_values["states"].as<int>();
	s.states_random = option_values["states-random"].as<int>();
	s.states_pmatch = option_values["states-pmatch"].as<int>();
	s.states_cov = option_values["states-cov"].as<int>();
	s.window = option_values["window"].as<double>();
	// graph_model is set by --model-version1, not by an option of its own name.
	s.graph_model = option_values.count("model-version1") > 0;
	s.effective_size = option_values["effective-size"].as<int>();
	s.rho = option_values["rho"].as<double>();
	s.output_max = optionTexts("output-max");
	s.output_graph = optionText("output-graph");
}

// Each range check below is guarded by given(), so it applies only to the options given() reports.
// The defaults pass through without these checks.
void phaser::check_options() {
	vorsken::check_options();
	const phaser_settings& s = settings;

	// Both flags change how checkGenotypes treats the pedigrees, so only one of them may be set.
	if (s.noped && s.pedwise) LOG.error("The --noped and --pedwise options are incompatible with one another.");
	// Zero burn-in iterations is allowed, and phaseMcmc then skips burn-in. Pruning, main and run
	// each need at least one.
	if (given("burn") && s.burn < 0) LOG.error("You must use at least 0 burn-in iteration");
	if (given("prune") && s.prune < 1) LOG.error("You must use at least 1 pruning iteration");
	if (given("main") && s.main < 1) LOG.error("You must use at least 1 main iteration");
	if (given("run") && s.run < 1) LOG.error("You must use at least 1 run of pruning iterations");
	// Without MCMC the first pass always runs the graph model, whose blocks
	// need as many distinct pieces as --states: fewer than 10 never closes a block.
	if ((s.graph_model || s.no_mcmc) && s.states <= 9) LOG.error("You must use at least 10 conditioning states for phasing");
	// Only the sum is checked below: a negative count would pass as a
	// smaller one and show as "-90 R" in the log.
	for (const auto& [name, value] : stateCounts())
		if (given(name) && value < 0)
			LOG.error(std::string("You must use at least 0 conditioning haplotypes with --") + name + " (found " + sutils::int2str(value) + ")");
	// The sum is checked only for the window model and only when some count is given. For example,
	// --states 3 alone gives K = 3 and is refused, while --states 3 --states-random 2 gives 5 and
	// is accepted.
	if (!s.graph_model && (given("states") || given("states-pmatch") || given("states-random") || given("states-cov"))) {
		const int64_t K = conditioningStates();
		if (K <= 4) LOG.error("You must use at least 5 conditioning haplotypes for phasing");
		// K is 64-bit, so the sum of four int counts is exact here. Above the int limit it could
		// not pass through the int casts in read_files_and_initialise.
		if (K > std::numeric_limits<int>::max())
			LOG.error("You must use at most 2147483647 conditioning haplotypes for phasing (the sum of --states, --states-pmatch, --states-random and --states-cov is " +
			          std::to_string(K) + ")");
	}
	// The range checks are written so that a value that is not a number fails.
	if (given("window") && !(s.window >= 0.1)) LOG.error("You must specify a window size of at least 0.1 Mb");
	// Both values are checked whether or not a map is given, although read_files_and_initialise
	// uses --effective-size only with --input-map and --rho only without it.
	if (given("effective-size") && s.effective_size <= 0) LOG.error("You must specify a positive effective size");
	// A NaN fails this test, as it does the test on the window.
	if (given("rho") && !(s.rho > 0 && s.rho < 1)) LOG.error("You must specify a rho value comprised between 0 and 1");
	// The threshold must be above 0.5 and at most 1, so 0.5 is refused and 1 is accepted.
	if (given("input-thr") && !(s.input_thr > 0.5 && s.input_thr <= 1))
		LOG.error("You must specify a --input-thr value comprised between 0.5 and 1");
	// With --no-mcmc the conditioning pool is the reference haplotypes alone, so a panel is
	// required.
	if (s.no_mcmc && s.input_ref.empty())
		LOG.error("To get rid of the MCMC scheme, you must specify a reference panel of haplotypes via --input-ref");
}

void phaser::check_files() {
	vorsken::check_files();

	genotype_input_settings::checkOneInput(*this);
	// A run that writes nothing is refused before any file is read.
	if (!option_values.count("output-max") && !option_values.count("output-graph"))
		LOG.error("You must specify at least one output file with --output-max and/or --output-graph");

	// The guard collects input and output files and checks them all at once in guard.check.
	file_guard guard;
	genotype_input_settings::guardGenotypeFiles(*this, guard);
	guard.inputFile(*this, "input-map");
	guard.inputFile(*this, "input-sex");
	// As the messages say, --input-ref must name three files and --input-init two.
	guard.inputFiles(*this, "input-ref", {"", "", ""}, false, "Incorrect number of arguments given to --input-ref (it must be 3 files)");
	guard.inputFiles(*this, "input-init", {".haps", ".sample"}, true, "Incorrect number of arguments given to --input-init (it must be 2 files)");
	// Each list filter that is set adds its one file as an input under its option name.
	for (const char* o : {"exclude-snp", "include-snp", "exclude-ind", "include-ind", "exclude-grp", "include-grp"})
		if (option_values.count(o)) guard.addInput(option_values[o].as<std::string>(), o);
	// guardInputs is a hook, empty here, called after the inputs above and before the outputs are
	// added.
	guardInputs(guard);

	if (option_values.count("output-max")) {
		const Strings values = option_values["output-max"].as<Strings>();
		// One value is a prefix for .haps and .sample, as in write_files_and_finalise. Two values
		// are used as given. Any other count ends the run.
		if (values.size() == 1) {
			guard.addOutput(values[0] + ".haps", values[0] + ".haps is impossible to create, check writing permissions");
			guard.addOutput(values[0] + ".sample", values[0] + ".sample is impossible to create, check writing permissions");
		} else if (values.size() == 2) {
			guard.addOutput(values[0]);
			guard.addOutput(values[1]);
		} else LOG.error("Incorrect number of arguments given to --output-max");
	}
	if (option_values.count("output-graph")) guard.addOutput(option_values["output-graph"].as<std::string>());
	guard.check();

	// The pedigree correction runs only inside the --output-max branch of
	// write_files_and_finalise.
	if (option_values.count("pedwise") && !option_values.count("output-max"))
		LOG.warning("--pedwise corrects only the haplotypes written with --output-max: the graph file is written without pedigree correction");
}

// This is the hook called from check_files. It adds nothing in this class.
void phaser::guardInputs(file_guard&) {}

void phaser::verbose_mode() {
	vorsken::verbose_mode();
	// The same line goes through printlnL without colour codes and through printlnC with them.
	LOG.printlnL("\nMODE -phase : PHASING GENOTYPE DATA");
	LOG.printlnC("\nMODE \033[33m-phase\033[0m : PHASING GENOTYPE DATA");
	LOG.println(settings.chrX ? "  * Allosome (chrX)" : "  * Autosome (chr1 ... chr22)");
	LOG.println(settings.graph_model ? "  * Graph-based model (VORSKEN v1)" : "  * Window-based model (VORSKEN v2)");
	if (!settings.input_ref.empty()) LOG.println("  * Reference panel of haplotypes used");
	LOG.println(settings.no_mcmc ? "  * No MCMC iteration" : "  * MCMC iteration");
	if (settings.pedwise) LOG.println("  * pedWise is used to refine family haplotypes");
}

void phaser::verbose_options() {
	vorsken::verbose_options();
	if (settings.no_mcmc) LOG.println("  * No MCMC");
	else {
		// The counts are widened to 64 bits so that B + R × P + M cannot overflow. The defaults
		// give 7 + 1 × 8 + 20 = 35.
		const int64_t B = settings.burn, P = settings.prune;
		const int64_t M = settings.main, R = settings.run;
		LOG.println("  * MCMC: " + std::to_string(B + R * P + M) + " iterations [" + std::to_string(B) + " B + " + std::to_string(R) +
		            " runs of " + std::to_string(P) + " P + " + std::to_string(M) + " M]");
	}
	LOG.print("  * Model: ");
	// The graph model prints --states alone. The window model prints the total and its four parts.
	if (settings.graph_model) LOG.print(sutils::int2str(settings.states) + " states per segment ");
	else
		LOG.print(std::to_string(conditioningStates()) + " states per window [" + sutils::int2str(settings.states) + " H + " +
		          sutils::int2str(settings.states_pmatch) + " PM + " + sutils::int2str(settings.states_random) +
		          " R + " + sutils::int2str(settings.states_cov) + " COV ] / Windows of ~" +
		          sutils::double2str(settings.window, 1) + " Mb ");
	// Ne is shown when a map is given and rho otherwise, matching which of the two initialises the
	// model parameters.
	if (!settings.input_map.empty()) LOG.println("/ Ne = " + sutils::int2str(settings.effective_size));
	else LOG.println("/ rho = " + sutils::double2str(settings.rho, 5));
	// These lines appear only for the flags that change the data handling.
	if (settings.noped) LOG.println("  * Pedigree information not taken into account");
	if (settings.missing_maf) LOG.println("  * Missing genotypes initialised according to MAF");
}
