// Options of the converting mode: declaration, checks, the input and
// output file checks, and the echo of the mode.

#include "modes/converter/converter.h"

#include <unordered_set>

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_options.h"
#include "utils/futils.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace bpo = boost::program_options;

namespace {

using Strings = std::vector<std::string>;

// The files an option names: one value is a prefix completed with the
// suffixes (the file itself when there are none), else exactly `full`
// names in order; any other count ends the run.
Strings fileNames(const Strings& values, const Strings& suffixes, size_t full, const std::string& count_message) {
	// Three cases. {"out"} with suffixes {".haps", ".sample"} gives {"out.haps", "out.sample"}.
	// {"g"} with no suffixes stays {"g"}. Several words are returned only when there are exactly
	// `full` of them.
	if (values.size() == 1 && suffixes.empty()) return values;
	if (values.size() == 1) {
		Strings names;
		for (const std::string& s : suffixes) names.push_back(values[0] + s);
		return names;
	}
	if (values.size() != full) LOG.error(count_message);
	return values;
}

// Each file must exist; it is then tied to its option name so the guard can report it.
void addInputs(file_guard& guard, const Strings& files, const std::string& option) {
	for (const std::string& f : files) {
		if (!futils::isFile(f)) LOG.error(f + file_guard::cannot_open);
		guard.addInput(f, option);
	}
}

// Outputs are only registered here; the guard checks them all in check_files.
void addOutputs(file_guard& guard, const Strings& files) {
	for (const std::string& f : files) guard.addOutput(f);
}

}

void converter::declare_options() {
	vorsken::declare_options();

	bpo::options_description opt_input("\033[33mInput files options\033[0m");
	opt_input.add_options()
		("input-graph", bpo::value<Strings>()->multitoken(), "Input haplotype graphs in HAPS/SAMPLE format")
		("input-haps", bpo::value<Strings>()->multitoken(), "Input phased haplotypes in HAPS/SAMPLE format")
		("input-sets", bpo::value<std::string>(), "Sets of sites for which haplotype pairs have to be extracted")
		("replicate", bpo::value<int>()->default_value(1000), "Number of haplotype samples generated per individual");

	bpo::options_description opt_output("\033[33mOutput files options\033[0m");
	opt_output.add_options()
		("output-sample", bpo::value<Strings>()->multitoken(), "Output phased haplotypes obtained through sampling in HAPS/SAMPLE format")
		("output-max", bpo::value<Strings>()->multitoken(), "Output phased haplotypes obtained through maximisation in HAPS/SAMPLE format")
		("output-haps", bpo::value<Strings>()->multitoken(), "Output phased haplotypes in HAPS/SAMPLE format")
		("output-vcf", bpo::value<std::string>(), "Output phased haplotypes in VCF format")
		("output-ref", bpo::value<Strings>()->multitoken(), "Output phased haplotypes in Reference format used for imputation");

	option_groups.add(opt_input).add(opt_output);
}

void converter::read_settings() {
	vorsken::read_settings();
	converter_settings& s = settings;
	// Set by whether --input-graph was given, not by its values; readGraphs and the writers branch
	// on it.
	s.graph_input = option_values.count("input-graph") > 0;
	s.input_graph = optionTexts("input-graph");
	s.input_haps = optionTexts("input-haps");
	s.input_sets = optionText("input-sets");
	// The default of 1000 ensures this always has a value.
	s.replicate = option_values["replicate"].as<int>();
	s.output_max = optionTexts("output-max");
	s.output_sample = optionTexts("output-sample");
	s.output_haps = optionTexts("output-haps");
	s.output_ref = optionTexts("output-ref");
	s.output_vcf = optionText("output-vcf");
}

void converter::check_options() {
	vorsken::check_options();
	// Zero is allowed and means no sampling pass.
	if (settings.replicate < 0) LOG.error("You must specify a --replicate value of at least 0");
}

// Returns the first token of each line. Lines without tokens and repeated identifiers are skipped,
// so each identifier appears once, in first-seen order. Skipped lines still count, so error
// messages give the file's real line number.
std::vector<std::string> converter::setIdentifiers(const std::string& file) {
	ifile fd;
	if (!fd.open(file)) LOG.error(file + file_guard::cannot_open);
	Strings ids, tokens;
	std::unordered_set<std::string> seen;
	std::string line;
	for (size_t number = 1; std::getline(fd, line); number++) {
		if (sutils::tokenize(line, tokens) == 0 || !seen.insert(tokens[0]).second) continue;
		// Its tables are named from it: a folder would get hidden files.
		if (file_guard::namesFolder(tokens[0]))
			LOG.error("[" + file + "] line " + std::to_string(number) + " of --input-sets: the set identifier [" + sutils::printable(tokens[0]) +
			          "] names a folder, not a file (its tables would be the hidden files [" + sutils::printable(tokens[0]) +
			          ".pairs.gz] and [" + sutils::printable(tokens[0]) + ".freqs.gz]); give it a name after its last '/'");
		ids.push_back(tokens[0]);
	}
	fd.close();
	return ids;
}

void converter::check_files() {
	vorsken::check_files();
	converter_settings& s = settings;

	const bool graph = option_values.count("input-graph") > 0, haps = option_values.count("input-haps") > 0;
	// Either both inputs or neither ends the run.
	if (graph == haps) LOG.error("You must specify exactly one input file with --input-graph or --input-haps");
	const bool graph_outputs = !s.output_max.empty() || !s.output_sample.empty();
	const bool haps_outputs = !s.output_haps.empty() || !s.output_ref.empty() || option_values.count("output-vcf");
	// Outputs of the other input kind are not acted on, so they are neither
	// created nor emptied: a user's file of that name keeps its content.
	if (graph) {
		if (!graph_outputs && !option_values.count("input-sets"))
			LOG.error("You must specify at least one output file with --output-max, --output-sample or --input-sets");
		if (haps_outputs)
			LOG.warning("Options --output-haps, --output-ref and --output-vcf cannot be used when specifying --input-graph (not created)");
		// Clearing these keeps outputs of the unused kind from reaching the guard or the writers.
		s.output_haps.clear();
		s.output_ref.clear();
		s.output_vcf.clear();
	} else {
		if (!haps_outputs) LOG.error("You must specify at least one output file with --output-haps or --output-ref or --output-vcf");
		if (graph_outputs) LOG.warning("Options --output-max and --output-sample are unused when specifying --input-haps (not created)");
		if (option_values.count("input-sets")) LOG.warning("Option --input-sets is unused when specifying --input-haps");
		s.output_max.clear();
		s.output_sample.clear();
		s.input_sets.clear();
	}

	file_guard guard;
	// Filter lists are registered as inputs, so no output may take one of their names.
	for (const char* o : {"exclude-snp", "include-snp", "exclude-ind", "include-ind", "exclude-grp", "include-grp"})
		if (option_values.count(o)) guard.addInput(option_values[o].as<std::string>(), o);
	if (graph) {
		// One name is used as it is; three names are the v2.0 form, which readGraphs picks by that
		// count. Any other count ends the run.
		s.input_graph = fileNames(s.input_graph, {}, 3, "Incorrect number of arguments given to --input-graph");
		addInputs(guard, s.input_graph, "input-graph");
	} else {
		// For example, "panel" becomes panel.haps and panel.sample.
		s.input_haps = fileNames(s.input_haps, {".haps", ".sample"}, 2, "Incorrect number of arguments given to --input-haps(it must be 2 files)");
		addInputs(guard, s.input_haps, "input-haps");
	}
	// A missing set file would otherwise read as a file without sets.
	if (!s.input_sets.empty()) addInputs(guard, {s.input_sets}, "input-sets");

	if (!s.output_max.empty()) {
		s.output_max = fileNames(s.output_max, {".haps", ".sample"}, 2, "Incorrect number of arguments given to --output-max");
		addOutputs(guard, s.output_max);
	}
	if (!s.output_sample.empty()) {
		s.output_sample = fileNames(s.output_sample, {".haps", ".sample"}, 2, "Incorrect number of arguments given to --output-sample");
		addOutputs(guard, s.output_sample);
	}
	if (!s.output_haps.empty()) {
		s.output_haps = fileNames(s.output_haps, {".haps", ".sample"}, 2, "Incorrect number of arguments given to --output-haps (it must be 2 files)");
		addOutputs(guard, s.output_haps);
	}
	if (!s.output_ref.empty()) {
		// A single prefix gains three suffixes, one for each Reference file.
		s.output_ref = fileNames(s.output_ref, {".haplotypes", ".legend", ".samples"}, 3,
		                         "Incorrect number of arguments given to --output-ref (it must be 3 files)");
		addOutputs(guard, s.output_ref);
	}
	if (!s.output_vcf.empty()) addOutputs(guard, {s.output_vcf});
	// The tables' files are known from the set identifiers: checked with
	// the other outputs, so that no sampling runs for files that cannot be
	// written.
	if (!s.input_sets.empty()) {
		// The set file is read here, before any input is loaded, because the table names come from
		// it: set "A" gives A.pairs.gz and A.freqs.gz.
		const Strings ids = setIdentifiers(s.input_sets);
		// No set would write no table, and no word of it.
		if (ids.empty()) LOG.error("No set of sites in [" + s.input_sets + "] given with --input-sets: the file holds no line");
		for (const std::string& id : ids)
			for (const char* table : {".pairs.gz", ".freqs.gz"}) guard.addOutput(id + table, id + table + file_guard::cannot_create, "input-sets");
	}
	// Every registered input and output is checked at once, after all registrations.
	guard.check();
}

void converter::verbose_mode() {
	vorsken::verbose_mode();
	// The title names what the run will do with the input kind it was given.
	if (settings.graph_input) {
		LOG.printlnL("\nMODE -convert : EXTRACTING HAPLOTYPES FROM GRAPH FILES");
		LOG.printlnC("\nMODE \033[33m-convert\033[0m : EXTRACTING HAPLOTYPES FROM GRAPH FILES");
	} else {
		LOG.printlnL("\nMODE -convert : CONVERTING/SUBSETTING VORSKEN HAPLOTYPES");
		LOG.printlnC("\nMODE \033[33m-convert\033[0m : CONVERTING/SUBSETTING VORSKEN HAPLOTYPES");
	}
}

// Only the base mode's options are echoed.
void converter::verbose_options() { vorsken::verbose_options(); }
