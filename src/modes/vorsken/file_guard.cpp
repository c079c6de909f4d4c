#include "modes/vorsken/file_guard.h"

#include <filesystem>

#include "modes/vorsken/vorsken_options.h"
#include "utils/futils.h"
#include "utils/lfile.h"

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

void file_guard::check() const {
	for (size_t o = 0; o < outputs_.size(); o++) {
		const std::string& out = outputs_[o].first;
		for (const std::string& in : inputs_)
			if (out == in || sameFile(out, in))
				LOG.error("The output file [" + out + "] is the input file [" + in + "]; choose another output name");
		for (size_t p = 0; p < o; p++)
			if (out == outputs_[p].first || sameFile(out, outputs_[p].first))
				LOG.error("The output file [" + out + "] is named twice; the haplotype, sample and graph files must be distinct");
		if (sameFile(out, LOG.name())) LOG.error("The output file [" + out + "] is the log file; choose another output name");
	}
	for (const auto& [file, message] : outputs_)
		if (!futils::createFile(file)) LOG.error(message);
}
