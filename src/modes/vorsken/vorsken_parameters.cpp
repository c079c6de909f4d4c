// The options every mode has: declaration, parsing (with the information
// options and the opening of the log), checks, file checks and echo.

#include "modes/vorsken/vorsken_options.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_version.h"
#include "objects/snp.h"
#include "utils/putils.h"
#include "utils/futils.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace bpo = boost::program_options;

namespace {

// The window bounds are read as doubles: a float would move any position
// above 2^24 to its nearest representable neighbour.
void checkWindowBound(const vorsken& mode, const char* name, double value) {
	const int64_t past = filter_reader::windowBound(std::numeric_limits<double>::infinity());
	if (value > static_cast<double>(past) && mode.given(name))
		LOG.warning(std::string("--") + name + " is above " + std::to_string(past) + ", one past the largest position, and is used as " + std::to_string(past));
}

std::string boundText(double value) { return std::to_string(filter_reader::windowBound(value)); }

}

void vorsken::declare_options() {
	bpo::options_description opt_base("\033[33mBasic options\033[0m", 80, 40);
	opt_base.add_options()
		("help,H", "Produce help message.")
		("licence", "Produce licence description.")
		("version", "Produce version number.")
		("source", "Produce source file version details.")
		("seed", bpo::value<int>()->default_value(defaultSeed()), "Seed of the random number generator.")
		("aligned", "Ref allele is aligned on the reference genome")
		("thread,T", bpo::value<int>()->default_value(1), "Number of thread used for phasing.")
		("output-log,L", bpo::value<std::string>()->default_value(default_log_name), "Log file containing a copy of the screen output.");

	bpo::options_description opt_subset("\033[33mSubsetting options\033[0m", 80, 40);
	opt_subset.add_options()
		("exclude-snp", bpo::value<std::string>(), "List of positions to exclude in input/output files.")
		("include-snp", bpo::value<std::string>(), "List of positions to include in input/output files.")
		("exclude-ind", bpo::value<std::string>(), "List of samples to exclude in input/output files.")
		("include-ind", bpo::value<std::string>(), "List of samples to include in input/output files.")
		("exclude-grp", bpo::value<std::string>(), "List of populations to exclude in input files. Works only on the reference panel of haplotypes.")
		("include-grp", bpo::value<std::string>(), "List of populations to include in input files. Works only on the reference panel of haplotypes.")
		("input-from", bpo::value<double>()->default_value(0, "0"), "First physical position to consider in input files.")
		("input-to", bpo::value<double>()->default_value(1e9, "1e9"), "Last physical position to consider in input file.")
		("output-from", bpo::value<double>()->default_value(0, "0"), "First physical position to output.")
		("output-to", bpo::value<double>()->default_value(1e9, "1e9"), "Last physical position to output.");

	option_groups.add(opt_base).add(opt_subset);
}

std::string vorsken::optionText(const char* name) const {
	return option_values.count(name) ? option_values[name].as<std::string>() : std::string();
}

std::vector<std::string> vorsken::optionTexts(const char* name) const {
	return option_values.count(name) ? option_values[name].as<std::vector<std::string>>() : std::vector<std::string>();
}

void vorsken::read_settings() {
	common.seed = option_values["seed"].as<int>();
	common.threads = option_values["thread"].as<int>();
	common.aligned = option_values.count("aligned") > 0;
	common.input_from = option_values["input-from"].as<double>();
	common.input_to = option_values["input-to"].as<double>();
	common.output_from = option_values["output-from"].as<double>();
	common.output_to = option_values["output-to"].as<double>();
	common.exclude_snp = optionText("exclude-snp");
	common.include_snp = optionText("include-snp");
	common.exclude_ind = optionText("exclude-ind");
	common.include_ind = optionText("include-ind");
	common.exclude_grp = optionText("exclude-grp");
	common.include_grp = optionText("include-grp");
}

void vorsken::check_options() {
	read_settings();
	if (common.seed < 0) LOG.error("Random number generator needs a positive seed value");

	if (common.threads < 1) LOG.error("You must use at least 1 thread");
	if (common.threads > 50) LOG.warning("High number of thread, check parameters");

	// Written so that a bound that is not a number fails too.
	const double in_from = common.input_from, in_to = common.input_to;
	if (!(in_from >= 0 && in_to > 0 && in_from < in_to))
		LOG.error("The input window coordinates are incorrect (must have --input-from >= 0 & --input-to > 0 & --input-from < input-to");
	const double out_from = common.output_from, out_to = common.output_to;
	if (!(out_from >= 0 && out_to > 0 && out_from < out_to))
		LOG.error("The output window coordinates are incorrect (must have --output-from >= 0 & --output-to > 0 & --output-from < output-to");
	checkWindowBound(*this, "input-from", in_from);
	checkWindowBound(*this, "input-to", in_to);
	checkWindowBound(*this, "output-from", out_from);
	checkWindowBound(*this, "output-to", out_to);

}

void vorsken::check_files() {
	file_guard::outputOptions(*this);
	for (const char* name : {"exclude-snp", "include-snp", "exclude-ind", "include-ind", "exclude-grp", "include-grp"}) {
		if (!option_values.count(name)) continue;
		const std::string file = option_values[name].as<std::string>();
		if (!futils::isFile(file)) LOG.error("[" + file + "] is impossible to open, check file existence or reading permissions");
	}
}

void vorsken::verbose_mode() {
	const std::string date = sutils::date2str(&START_DATE, "%d/%m/%Y %H:%M:%S");
	LOG.printlnL(std::string("Version : ") + release());
	LOG.printlnL("Date    : " + date);
	LOG.printlnC("  * Date    : " + date);
	LOG.printlnC("  * LOGfile : [" + LOG.name() + "]");
}

void vorsken::verbose_options() {
	LOG.println("\nParameters :");
	LOG.println("  * Seed : " + sutils::int2str(option_values["seed"].as<int>()));
	if (given("input-from") || given("input-to"))
		LOG.println("  * Input  window: [" + boundText(option_values["input-from"].as<double>()) + " -> " +
		            boundText(option_values["input-to"].as<double>()) + "[");
	if (given("output-from") || given("output-to"))
		LOG.println("  * Output window: [" + boundText(option_values["output-from"].as<double>()) + " -> " +
		            boundText(option_values["output-to"].as<double>()) + "[");
	LOG.println("  * Parallelisation: " + sutils::int2str(option_values["thread"].as<int>()) + " threads");
	if (!common.aligned) LOG.println("  * Ref allele is NOT aligned on the reference genome");
	else LOG.println("  * Ref allele is aligned on the reference genome");
}

bool vorsken::writes_reports() const { return false; }

bool vorsken::given(const char* name) const {
	const auto it = option_values.find(name);
	return it != option_values.end() && !it->second.defaulted();
}

void vorsken::parse_command_line(std::vector<std::string>& arguments, std::string display_name) {
	try {
		const bpo::parsed_options parsed = bpo::command_line_parser(arguments).options(option_groups).run();
		// A word that belongs to no option (a second file after a one-file
		// option, a stray word) would be dropped without a word: refuse it.
		for (const bpo::option& o : parsed.options)
			if (o.position_key >= 0 || o.string_key.empty())
				throw std::invalid_argument("the word [" + (o.value.empty() ? std::string() : o.value[0]) +
				                            "] belongs to no option (a one-file option takes one file; options begin with --)");
		bpo::store(parsed, option_values);
		bpo::notify(option_values);
	} catch (const std::exception& e) {
		// A refused command line is a failure: the status says so, and
		// standard error too when standard output goes to a file.
		lfile::alert(display_name + " mode : " + e.what());
		std::exit(1);
	}

	// The screen text of a run is held until its files are checked: an
	// output written to standard output takes that stream, and the text
	// goes elsewhere (the information options write no output).
	if (option_values.count("help") || option_values.count("version") || option_values.count("source") || option_values.count("licence"))
		std::cout << banner();
	else {
		LOG.holdScreen();
		LOG.printC(banner());
	}

	if (option_values.count("help")) {
		std::ostringstream help;
		help << option_groups;
		std::cout << lfile::forScreen(help.str()) << std::endl;
		lfile::endAfterScreen();
	}
	if (option_values.count("version")) {
		std::cout << std::endl;
		lfile::endAfterScreen();
	}
	if (option_values.count("source")) {
		std::cerr << std::endl << "Files:" << std::endl << VORSKEN_REVISION << std::endl;
		lfile::endAfterScreen();
	}
	if (option_values.count("licence")) {
		printLicence();
		lfile::endAfterScreen();
	}

	std::string name = "vorsken_" + sutils::date2str(&START_DATE, "%d%m%Y_%Hh%Mm%Ss") + "_" + putils::getRandomID() + ".log";
	if (given("output-log")) name = option_values["output-log"].as<std::string>();
	// Held until every input and output is known (openLog), so that a log
	// that is one of them is refused before it is truncated.
	LOG.hold(name);
	// Every output is noted before anything can refuse the run: the refusal
	// keeps out of a stream that carries one.
	file_guard::noteOutputs(*this, LOG.name(), writes_reports());
	if (given("output-log")) file_guard::outputName("output-log", name);
	if (!file_guard::nameFits(LOG.name()) || !futils::canWrite(LOG.name())) file_guard::refuseLog(name);

	LOG.printlnL("Mode    : " + display_name);
	LOG.printL("Options :");
	for (const std::string& a : arguments) LOG.printL(" " + a);
	LOG.printlnL("");
}
