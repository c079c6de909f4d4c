#pragma once
// The input and output files of one run, gathered by a mode's check_files
// and checked against each other before any output is created. Creating an
// output empties it, so an output that is also an input, that repeats
// another output or that is the log would destroy data before anything was
// read. Main thread only; the failures end the run (option and file checks).

#include <string>
#include <utility>
#include <vector>

class vorsken;

class file_guard {
public:
	static const std::string cannot_open;    // " is impossible to open, ..."
	static const std::string cannot_create;  // " is impossible to create, ..."

	// Input files named by a list option: one value is a prefix completed
	// with the suffixes (when prefix_allowed), a full list names each file;
	// any other count stops the run with count_message. Each file must be
	// readable.
	void inputFiles(const vorsken& mode, const char* option, const std::vector<std::string>& suffixes, bool prefix_allowed,
	                const std::string& count_message);
	// The file of a one-file option, when given; it must be readable.
	void inputFile(const vorsken& mode, const char* option);
	// A file the mode reads, already known to be readable.
	void addInput(const std::string& file);
	// A file the mode writes, with the message shown when it cannot be
	// created (default: the name followed by cannot_create).
	void addOutput(const std::string& file, const std::string& message);
	void addOutput(const std::string& file);

	// Refuses an output that is an input, another output or the log, then
	// creates every output. Call once, after every file is added.
	void check() const;

	const std::vector<std::string>& inputs() const { return inputs_; }

	// Two names for one existing file (hard links, symbolic links, ./a and a).
	static bool sameFile(const std::string& a, const std::string& b);

private:
	std::vector<std::string> inputs_;
	std::vector<std::pair<std::string, std::string>> outputs_;  // [output] (file, message)
};
