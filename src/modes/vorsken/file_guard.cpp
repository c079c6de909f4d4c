#include "modes/vorsken/file_guard.h"

#include <climits>
#include <filesystem>
#include <sys/stat.h>

#include "modes/vorsken/vorsken_options.h"
#include "utils/futils.h"
#include "utils/lfile.h"
#include "utils/staged_outputs.h"

const std::string file_guard::cannot_open = " is impossible to open, check file existence or reading permissions";
const std::string file_guard::cannot_create = " is impossible to create, check writing permissions";

void file_guard::inputFiles(const vorsken& mode, const char* option, const std::vector<std::string>& suffixes,
                            bool prefix_allowed, const std::string& count_message) {
	if (!mode.option_values.count(option)) return;
	const auto values = mode.option_values[option].as<std::vector<std::string>>();
	if (values.size() == 1 && prefix_allowed) {
		for (const std::string& s : suffixes) {
			if (!futils::isFile(values[0] + s)) LOG.error(values[0] + s + cannot_open);
			inputs_.push_back(values[0] + s);
		}
	} else if (values.size() == suffixes.size()) {
		for (const std::string& v : values) {
			if (!futils::isFile(v)) LOG.error(v + cannot_open);
			inputs_.push_back(v);
		}
	} else LOG.error(count_message);
}

void file_guard::inputFile(const vorsken& mode, const char* option) {
	if (!mode.option_values.count(option)) return;
	const std::string file = mode.option_values[option].as<std::string>();
	if (!futils::isFile(file)) LOG.error(file + cannot_open);
	inputs_.push_back(file);
}

void file_guard::addInput(const std::string& file) { inputs_.push_back(file); }

void file_guard::addOutput(const std::string& file, const std::string& message) { outputs_.emplace_back(file, message); }

void file_guard::addOutput(const std::string& file) { outputs_.emplace_back(file, file + cannot_create); }

bool file_guard::sameFile(const std::string& a, const std::string& b) {
	std::error_code ec;
	const bool same = std::filesystem::equivalent(a, b, ec);
	return !ec && same;
}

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
	const std::string base = value.substr(futils::folderOf(value).size());
	if (value.empty()) LOG.error("--" + option + " is given an empty name: give a file name or prefix");
	if (base.empty() || base == "." || base == "..")
		LOG.error("--" + option + " [" + value + "] names a folder, not a file or a prefix: add a name after the last '/' ([" +
		          (base.empty() ? value : value + "/") + "NAME])");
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
	struct stat st {};
	if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ": [" + file + "]" + of + " is a folder";
	const std::string folder = futils::folderOf(file);
	if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ": there is no folder [" + folder + "]";
	return std::string();
}

void file_guard::check() const {
	const std::vector<std::string> reports = logFiles(LOG.name());
	for (size_t o = 0; o < outputs_.size(); o++) {
		const std::string& out = outputs_[o].first;
		for (const std::string& in : inputs_)
			if (out == in || sameFile(out, in))
				LOG.error("The output file [" + out + "] is the input file [" + in + "]; choose another output name");
		for (size_t p = 0; p < o; p++)
			if (out == outputs_[p].first || sameFile(out, outputs_[p].first))
				LOG.error("The output file [" + out + "] is named twice; the haplotype, sample and graph files must be distinct");
		if (out == LOG.name() || sameFile(out, LOG.name())) LOG.error("The output file [" + out + "] is the log file; choose another output name");
		for (size_t r = 1; r < reports.size(); r++)
			if (out == reports[r] || sameFile(out, reports[r]))
				LOG.error("The output file [" + out + "] is the report file [" + reports[r] + "] named from the log; choose another output name");
	}
	// The length first: a name too long is no file, and the folder's test
	// of canWrite would pass.
	for (const auto& [file, message] : outputs_)
		if (!nameFits(file) || !futils::canWrite(file)) LOG.error(message + whyNotWritable(file, optionOf(file)));
	staged_outputs::enable();
}
