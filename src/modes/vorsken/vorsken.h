#pragma once
// The base of every mode of vorsken: the input and output filters, the
// declared option groups and their parsed values, and the state of the
// worker pool that a mode's phasing iterations share.
//
// A mode driver runs, on the main thread and in this order:
// declare_options, parse_command_line, check_options, check_files,
// verbose_mode, verbose_options, read_files_and_initialise, the mode's
// own algorithm, write_files_and_finalise. Every override calls the base
// version of the same step first.
//
// Options: the parser's declarations and values are reached through
// option_groups and option_values only in the files that include
// modes/vorsken/vorsken_options.h (declaration, parsing, checks);
// check_options reads them once into the typed `common` settings (and each
// mode into its own), which the rest of the code reads.
//
// Threads: only the pool members are touched by workers; i_workers only
// under mutex_workers, job_workers only read while a batch runs.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/filter_reader.h"
#include "modes/vorsken/vorsken_settings.h"
#include "output/filter_writer.h"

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
	vorsken_settings common;  // set by check_options
	int i_workers;                        // next worker slot of the batch, under mutex_workers
	std::mutex mutex_workers;
	std::vector<std::thread> id_workers;  // [worker] threads of the phasing iterations
	std::vector<int> job_workers;         // [slot] individual of the batch, -1 when empty

	vorsken();
	virtual ~vorsken();
	vorsken(const vorsken&) = delete;
	vorsken& operator=(const vorsken&) = delete;

	// Parses, prints the banner, serves --help, --version, --source and
	// --licence, opens the log. Returns only when the run is to go on.
	void parse_command_line(std::vector<std::string>& arguments, std::string display_name);

	virtual void declare_options();
	// Reads the parsed options into the typed settings (each override
	// calls its base first); check_options calls it before any check.
	virtual void read_settings();
	virtual void check_options();
	virtual void check_files();
	virtual void verbose_mode();
	virtual void verbose_options();
	virtual void read_files_and_initialise();
	virtual void write_files_and_finalise();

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

private:
	void printBanner() const;
	void printLicence() const;
};
