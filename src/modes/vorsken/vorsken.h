#pragma once
// The base of every mode of vorsken: the input and output filters, the
// declared option groups and their parsed values, and the one driver of
// every mode.
//
// The driver (run) calls, on the main thread and in this order:
// declare_options, parse_command_line, check_options, check_files,
// the opening of the log (held until every file is checked), verbose_mode, verbose_options, read_files_and_initialise, algorithm,
// write_files_and_finalise. A mode overrides only the steps it changes;
// an override calls the base version of the same step first, unless its
// comment says why not. A step that fails throws; the driver stops the
// mode's workers and ends the run with the failure's text.
//
// Options: the parser's declarations and values are reached through
// option_groups and option_values only in the files that include
// modes/vorsken/vorsken_options.h (declaration, parsing, checks);
// read_settings (called first by check_options) reads them once into the
// typed `common` settings, and each mode's override into its own, which
// the rest of the code reads.

#include <memory>
#include <string>
#include <vector>

#include "input/filter_reader.h"
#include "modes/vorsken/vorsken_settings.h"
#include "output/filter_writer.h"

class genhap_set;

namespace boost::program_options {
class options_description;
class variables_map;
}

class vorsken {
	// The parser's state, owned here and reached through the two references
	// below (declared first, so that it exists before they are bound).
	std::unique_ptr<boost::program_options::options_description> option_groups_owned;
	std::unique_ptr<boost::program_options::variables_map> option_values_owned;

public:
	filter_reader input_filter;
	filter_writer output_filter;
	boost::program_options::options_description& option_groups;
	boost::program_options::variables_map& option_values;
	vorsken_settings common;  // set by read_settings

	vorsken();
	virtual ~vorsken();
	vorsken(const vorsken&) = delete;
	vorsken& operator=(const vorsken&) = delete;

	// The driver: runs the steps above on the command line's words after
	// the mode switch; display_name names the mode in the log and in a
	// parse error. Returns when the run ended normally.
	void run(std::vector<std::string>& arguments, const std::string& display_name);

	// Parses, prints the banner, serves --help, --version, --source and
	// --licence, names the log (held: opened once the files are checked).
	// Returns only when the run is to go on.
	void parse_command_line(std::vector<std::string>& arguments, std::string display_name);

	virtual void declare_options();
	// Whether the mode checks genotypes and writes the reports named from
	// the log.
	virtual bool writes_reports() const;
	// Reads the parsed options into the typed settings (each override
	// calls its base first); check_options calls it before any check.
	virtual void read_settings();
	virtual void check_options();
	virtual void check_files();
	virtual void verbose_mode();
	virtual void verbose_options();
	virtual void read_files_and_initialise();
	// The mode's own work between reading and writing; none by default.
	virtual void algorithm();
	virtual void write_files_and_finalise();

	// Throws myException when the output filter leaves no sample or no site
	// of GH to write, naming the selection that removed them all; `input`
	// names what they came from ("[file]"). Called before any output is
	// written.
	void checkWrittenSelection(genhap_set& GH, const std::string& input);

	// The value of a text option, or of a list of them; empty when absent.
	std::string optionText(const char* name) const;
	std::vector<std::string> optionTexts(const char* name) const;

	// True when the option was written on the command line (a value equal
	// to the default still counts), false when absent or defaulted.
	bool given(const char* name) const;

	// The default seed: calendar seconds reduced below 2^31, so that it
	// stays a valid int after January 2038.
	static int defaultSeed();
	static const char* release();
	// Help-text literal of the log name built at run time.
	static constexpr const char* default_log_name = "vorsken_date_time_UUID.log";

protected:
	// Stops the threads the mode may have running; called by the driver
	// before a failure ends the run. None by default.
	virtual void stopWorkers();

private:
	std::string banner() const;
	void printLicence() const;
};
