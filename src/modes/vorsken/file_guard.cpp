#include "modes/vorsken/file_guard.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modes/vorsken/vorsken_options.h"
#include "utils/futils.h"
#include "utils/lfile.h"
#include "utils/staged_outputs.h"
#include "utils/standard_streams.h"

const std::string file_guard::cannot_open = " is impossible to open, check file existence or reading permissions";
const std::string file_guard::cannot_create = " is impossible to create, check writing permissions";

void file_guard::inputFiles(const vorsken& mode, const char* option, const std::vector<std::string>& suffixes,
                            bool prefix_allowed, const std::string& count_message) {
	if (!mode.option_values.count(option)) return;
	const auto values = mode.option_values[option].as<std::vector<std::string>>();
	if (values.size() == 1 && prefix_allowed) {
		for (const std::string& s : suffixes) {
			if (!futils::isFile(values[0] + s)) LOG.error(values[0] + s + cannot_open);
			inputs_.emplace_back(values[0] + s, option);
		}
	} else if (values.size() == suffixes.size()) {
		for (const std::string& v : values) {
			if (!futils::isFile(v)) LOG.error(v + cannot_open);
			inputs_.emplace_back(v, option);
		}
	} else LOG.error(count_message);
}

void file_guard::inputFile(const vorsken& mode, const char* option) {
	if (!mode.option_values.count(option)) return;
	const std::string file = mode.option_values[option].as<std::string>();
	if (!futils::isFile(file)) LOG.error(file + cannot_open);
	inputs_.emplace_back(file, option);
}

void file_guard::addInput(const std::string& file, const std::string& option) { inputs_.emplace_back(file, option); }

namespace {

// An output written through one of the process's own descriptors keeps the
// program's text off that stream from the moment its name is known.
void noteOutput(const std::string& file) {
	if (const int number = futils::followLinks(file).number; number >= 0) standard_streams::plan({number});
}

}  // namespace

void file_guard::addOutput(const std::string& file, const std::string& message, const std::string& option) {
	noteOutput(file);
	outputs_.push_back({file, message, option});
}

void file_guard::addOutput(const std::string& file) { addOutput(file, file + cannot_create); }

bool file_guard::sameFile(const std::string& a, const std::string& b) { return a == b || futils::identify(a) == futils::identify(b); }

const std::vector<std::string>& file_guard::reportEndings() {
	static const std::vector<std::string> endings = {".ind.mm", ".snp.mm", ".ind.hh", ".snp.hh", ".ind.me", ".snp.me", ".inc.me", ".snp.strand",
	                                                 ".snp.strand.exclude"};
	return endings;
}

namespace {

// [noted] (option, value): the values of the output options, noted by
// outputOptions for the refusals of check(). Main thread only.
std::vector<std::pair<std::string, std::string>>& outputValues() {
	static std::vector<std::pair<std::string, std::string>> values;
	return values;
}

// [carried] the process's own descriptors (/dev/stdout: 1) that outputs
// and reports of the run are written through, noted by check() for the
// opening of the log, which keeps the run's own text out of them.
std::vector<int>& carried() {
	static std::vector<int> numbers;
	return numbers;
}

// The output option whose value names `file`, as the file itself or as a
// prefix followed by an ending; empty when none does.
std::string optionOf(const std::string& file) {
	for (const auto& [option, value] : outputValues()) {
		if (file == value) return option;
		if (file.size() > value.size() && file.compare(0, value.size(), value) == 0 && file[value.size()] == '.' &&
		    file.find('/', value.size()) == std::string::npos)
			return option;
	}
	return std::string();
}

// The file names an option holds: one, a list, or none (not a text).
std::vector<std::string> textsOf(const boost::program_options::variable_value& value) {
	if (const auto* one = boost::any_cast<std::string>(&value.value())) return {*one};
	if (const auto* many = boost::any_cast<std::vector<std::string>>(&value.value())) return *many;
	return {};
}

// The log and the reports named from its prefix.
std::vector<std::string> logFiles(const std::string& log) {
	std::vector<std::string> files{log};
	const std::string prefix = lfile::prefixOf(log);
	for (const std::string& e : file_guard::reportEndings()) files.push_back(prefix + e);
	return files;
}

}  // namespace

void file_guard::addReports() {
	reports_ = true;
	const std::vector<std::string> files = logFiles(LOG.name());
	for (size_t l = 1; l < files.size(); l++) noteOutput(files[l]);
}

void file_guard::noteOutputs(const vorsken& mode, const std::string& log, bool reports) {
	const std::vector<std::string> logs = logFiles(log);
	for (size_t l = 0; l < (reports ? logs.size() : 1); l++) noteOutput(logs[l]);
	for (const auto& [option, value] : mode.option_values)
		if (!value.defaulted() && option.rfind("output-", 0) == 0 && option != "output-log")
			for (const std::string& name : textsOf(value)) noteOutput(name);
}

void file_guard::checkLog(const vorsken& mode, const std::string& log) {
	const std::vector<std::string> files = logFiles(log);
	for (const auto& [option, value] : mode.option_values) {
		if (value.defaulted() || option == "output-log") continue;
		for (const std::string& name : textsOf(value))
			for (size_t f = 0; f < files.size(); f++)
				if (name == files[f] || sameFile(name, files[f]))
					LOG.error(std::string(f == 0 ? "The log file [" : "The report file [") + files[f] + "] named from --output-log is the file [" + name +
					          "] of --" + option + "; choose another --output-log name");
	}
}

void file_guard::outputName(const std::string& option, const std::string& value) {
	if (value.empty()) LOG.error("--" + option + " is given an empty name: give a file name or prefix");
	if (namesFolder(value))
		LOG.error("--" + option + " [" + value + "] names a folder, not a file or a prefix: add a name after the last '/' ([" +
		          (value.back() == '/' ? value : value + "/") + "NAME])");
}

bool file_guard::namesFolder(const std::string& name) {
	const std::string base = name.substr(futils::folderOf(name).size());
	return base.empty() || base == "." || base == "..";
}

void file_guard::refuseLog(const std::string& name) {
	const std::string why = whyNotWritable(lfile::fileName(name), "output-log");
	LOG.releaseScreen();
	if (std::ostream* err = standard_streams::errorStream())
		*err << "Impossible to open log file[" << name << "] check writing permissions!" << (why.empty() ? "" : " (" + why.substr(2) + ")")
		     << std::endl;
	std::exit(1);
}

void file_guard::openLog(const vorsken& mode) {
	checkLog(mode, LOG.name());
	if (!LOG.release(carried())) refuseLog(mode.given("output-log") ? mode.optionText("output-log") : LOG.name());
}

void file_guard::outputOptions(const vorsken& mode) {
	outputValues().clear();
	for (const auto& [option, value] : mode.option_values) {
		if (option.rfind("output-", 0) != 0 || option == "output-log") continue;
		for (const std::string& name : textsOf(value)) {
			outputName(option, name);
			outputValues().emplace_back(option, name);
		}
	}
}

namespace {

std::string modeText(mode_t mode) {
	char text[8];
	std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
	return text;
}

// Why the name of `file` is too long for the file system, as words to add
// to its refusal; empty when it fits. `of` names the option.
std::string nameFault(const std::string& file, const std::string& of) {
	const std::string folder = futils::folderOf(file);
	const size_t name = file.size() - folder.size(), limit = futils::nameLimit(folder);
	if (name > limit)
		return ": the name [" + file.substr(folder.size()) + "]" + of + " is " + std::to_string(name) + " bytes long, and the file system takes " +
		       std::to_string(limit) + " at most";
	if (file.size() >= PATH_MAX)
		return ": the path [" + file + "]" + of + " is " + std::to_string(file.size()) + " bytes long, and the system takes " +
		       std::to_string(PATH_MAX - 1) + " at most";
	return std::string();
}

}  // namespace

bool file_guard::nameFits(const std::string& file) { return nameFault(file, "").empty(); }

std::string file_guard::whyNotWritable(const std::string& file, const std::string& option) {
	const std::string of = option.empty() ? std::string() : " of --" + option;
	if (std::string fault = nameFault(file, of); !fault.empty()) return fault;
	const link_walk walk = futils::followLinks(file);
	if (!walk.refusal.empty()) return ": " + walk.refusal;
	struct stat st {};
	if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ": [" + file + "]" + of + " is a folder";
	// An earlier file the caller may not write is not replaced either.
	if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 &&
	    (errno == EACCES || errno == EPERM || errno == EROFS))
		return ": the file [" + walk.target + "] is there and may not be written by this user (owner uid " + std::to_string(st.st_uid) + ", mode " +
		       modeText(st.st_mode) + "); it is left as it is";
	if (walk.descriptor) return std::string();
	const std::string& target = walk.target;
	if (target != file) {
		if (std::string fault = nameFault(target, " (the link [" + file + "]" + of + " names it)"); !fault.empty()) return fault;
	}
	const std::string folder = futils::folderOf(target);
	if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ": there is no folder [" + folder + "]";
	return std::string();
}

namespace {

// One file of the run, with the option that names it.
struct run_file {
	std::string file, option;
	file_identity identity;
};

std::string ofOption(const std::string& option) { return option.empty() ? std::string() : " of --" + option; }

// ": --a and --b name one file", or the one option known in brackets.
std::string bothOptions(const std::string& a, const std::string& b) {
	if (a.empty() || b.empty() || a == b) return a.empty() && b.empty() ? std::string() : " (--" + (a.empty() ? b : a) + ")";
	return ": --" + a + " and --" + b + " name one file";
}

}  // namespace

void file_guard::check() const {
	auto identified = [](const std::string& file, const std::string& option) { return run_file{file, option, futils::identify(file)}; };
	std::vector<run_file> inputs, outputs;  // [input], [output]
	for (const auto& [file, option] : inputs_) inputs.push_back(identified(file, option));
	for (const output& o : outputs_) outputs.push_back(identified(o.file, o.option.empty() ? optionOf(o.file) : o.option));

	// The log and its reports first: they are written from the start, the
	// outputs only at the end.
	const std::vector<std::string> logs = logFiles(LOG.name());
	std::vector<file_identity> log_identities;  // [log file]
	for (size_t l = 0; l < logs.size(); l++) {
		const file_identity log = futils::identify(logs[l]);
		// The log and its reports are files of their own too: a link from
		// one to another would have one written over the other.
		for (size_t m = 0; m < l && reports_; m++)
			if (log_identities[m] == log)
				LOG.error("The report file [" + logs[l] + "] named from --output-log is " + (m == 0 ? "the log file [" : "the report file [") + logs[m] +
				          "]; choose another --output-log name");
		log_identities.push_back(log);
		for (const std::vector<run_file>* files : {&inputs, &outputs})
			for (const run_file& f : *files)
				if (f.file == logs[l] || f.identity == log)
					LOG.error(std::string(l == 0 ? "The log file [" : "The report file [") + logs[l] + "] named from --output-log is the file [" + f.file +
					          "]" + ofOption(f.option) + "; choose another --output-log name");
	}
	// The reports are written in place while the run goes on, and for the
	// check mode they are its only output: one that could not be made is
	// refused here, with the reason, not found missing after the run.
	carried().clear();
	for (size_t l = 1; l < logs.size() && reports_; l++) {
		if (const int number = futils::followLinks(logs[l]).number; number >= 0) carried().push_back(number);
		if (!nameFits(logs[l]) || !futils::canWrite(logs[l])) {
			const std::string why = whyNotWritable(logs[l], std::string());
			LOG.error("The report file [" + logs[l] + "] named from --output-log is impossible to " +
			          (why.empty() ? std::string("create, check writing permissions") : "create" + why) + "; choose another --output-log name");
		}
	}
	for (size_t o = 0; o < outputs.size(); o++) {
		const run_file& out = outputs[o];
		for (const run_file& in : inputs)
			if (out.file == in.file || out.identity == in.identity)
				LOG.error("The output file [" + out.file + "] is the input file [" + in.file + "]" + bothOptions(out.option, in.option) +
				          "; choose another output name");
		for (size_t p = 0; p < o; p++)
			if (out.file == outputs[p].file || out.identity == outputs[p].identity)
				LOG.error("The output file [" + out.file + "] is named twice ([" + outputs[p].file + "]" + ofOption(outputs[p].option) + " and [" +
				          out.file + "]" + ofOption(out.option) + " are one file); the haplotype, sample and graph files must be distinct");
	}
	// The lengths first: a name too long is no file, and the folder's test
	// of canWrite would pass.
	for (size_t o = 0; o < outputs.size(); o++) {
		const std::string& file = outputs[o].file;
		if (!nameFits(file) || !nameFits(futils::linkTarget(file))) LOG.error(outputs_[o].message + whyNotWritable(file, outputs[o].option));
		// Written under a name of the run and moved at the end, beside the
		// earlier file kept under another: both names must be able to exist.
		if (const size_t need = staged_outputs::namesNeed(file); need > 0)
			LOG.error("[" + file + "]" + ofOption(outputs[o].option) + " is too deep a path (" + std::to_string(file.size()) +
			          " bytes): while the outputs move into place, it and its earlier file wait under names of the run beside it, which need " +
			          std::to_string(need) + " bytes with its folder, and the system takes " + std::to_string(PATH_MAX - 1) +
			          " at most; choose a shorter path");
		if (!futils::canWrite(file)) LOG.error(outputs_[o].message + whyNotWritable(file, outputs[o].option));
		// The move at the end replaces the earlier file: refused now, before
		// the work, where the folder would refuse it then.
		if (const std::string why = futils::replaceRefusal(file); !why.empty()) LOG.error(outputs_[o].message + ": " + why);
		if (const int number = futils::followLinks(file).number; number >= 0) carried().push_back(number);
	}
	std::vector<std::string> files;
	for (const run_file& out : outputs) files.push_back(out.file);
	if (const std::string refusal = staged_outputs::holdRefusal(files); !refusal.empty()) LOG.error(refusal);
	staged_outputs::enable();
}
