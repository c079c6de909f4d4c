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
// Threads: only the pool members are touched by workers; i_workers only
// under mutex_workers, job_workers only read while a batch runs.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "input/filter_reader.h"
#include "output/filter_writer.h"

class vorsken {
public:
	filter_reader input_filter;
	filter_writer output_filter;
	boost::program_options::options_description option_groups;
	boost::program_options::variables_map option_values;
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
	virtual void check_options();
	virtual void check_files();
	virtual void verbose_mode();
	virtual void verbose_options();
	virtual void read_files_and_initialise();
	virtual void write_files_and_finalise();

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
