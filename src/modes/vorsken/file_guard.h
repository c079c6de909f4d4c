#pragma once
// The input and output files of one run, gathered by a mode's check_files
// and checked against each other before any output is opened. Writing an
// output empties it, so an output that is also an input, that repeats
// another output or that is the log or a report named from the log would
// destroy data before anything was read. The log itself is checked, with
// the report files named from its prefix, against every file named on the
// command line before it is opened (checkLog).
//
// Outputs are not created by the check: their names and folders are
// tested (a name too long for its folder is refused here, naming the
// option, not after the run), and the
// writers write them under temporary names that the end of a successful
// run moves over the final names (staged_outputs), so a failed run leaves
// earlier results in place. Main thread only; the failures end the run
// (option and file checks).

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
	// A file the mode reads, already known to be readable, named by
	// `option`.
	void addInput(const std::string& file, const std::string& option);
	// A file the mode writes, with the message shown when it cannot be
	// created (default: the name followed by cannot_create).
	// `option` names the option of the file in a refusal, where its name
	// does not tell (an output option's value, or a prefix of it, does).
	void addOutput(const std::string& file, const std::string& message, const std::string& option = std::string());
	void addOutput(const std::string& file);
	// The mode checks genotypes and writes the reports named from the log:
	// they are outputs too, checked with the rest.
	void addReports();

	// Refuses a log or report file named from it that is an input or an
	// output, an output that is an input or another output, and an output
	// that could not be written or staged; then turns the staging of
	// outputs on. Files are compared as files, not names: an existing file
	// by its identity (links count), one yet to be made by its folder's and
	// its name. Creates and truncates nothing. Call once, after every file
	// is added.
	void check() const;

	// Before the log named `log` is opened (and truncated): refuses a log
	// or report file that is a file named by any option of the command line.
	static void checkLog(const vorsken& mode, const std::string& log);
	// Opens the log held since the command line was read, once the mode's
	// files are checked (checkLog first); a log that cannot be opened ends
	// the run (refuseLog).
	static void openLog(const vorsken& mode);
	// Once the command line is read, before any check that may refuse it:
	// the names that the output options give, the log `log` and, when the
	// mode writes them (`reports`), the reports named from it are outputs
	// of the run, and a standard stream that one of them is written through
	// takes none of the program's text from now on, a refusal's included.
	// Each output and report added later is noted too.
	static void noteOutputs(const vorsken& mode, const std::string& log, bool reports);
	// Ends the run whose log, named `name` on the command line, cannot be
	// written, saying why when that is known.
	[[noreturn]] static void refuseLog(const std::string& name);
	// A name whose last part is empty, "." or "..": a folder, not a file.
	static bool namesFolder(const std::string& name);

	// The one check of the names given to output options: a file name, or
	// a prefix, must have a name after its last '/' (a name ending at a
	// folder would write hidden files such as dir/.haps). outputOptions
	// checks every output option (--output-*) of the mode but the log,
	// which is checked before it is opened, and notes their values, so
	// that a refusal of a file named from one names the option.
	static void outputName(const std::string& option, const std::string& value);
	static void outputOptions(const vorsken& mode);
	// Why `file` cannot be written, as words to add to its refusal: a name
	// longer than the file system takes, a folder, a folder that does not
	// exist; empty when nothing more is known (permissions). `option`
	// names the option of the file, if any.
	static std::string whyNotWritable(const std::string& file, const std::string& option);
	// False when the name of `file` is longer than the file system takes.
	static bool nameFits(const std::string& file);

	// Endings of the report files named from the log's prefix.
	static const std::vector<std::string>& reportEndings();

	// Two names for one file (hard links, symbolic links, ./a and a), existing
	// or to be made.
	static bool sameFile(const std::string& a, const std::string& b);

private:
	std::vector<std::pair<std::string, std::string>> inputs_;  // [input] (file, option)
	struct output {
		std::string file, message, option;
	};
	std::vector<output> outputs_;  // [output]
	bool reports_ = false;
};
