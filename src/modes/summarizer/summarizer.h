#pragma once
// The checking mode (-check): reads one unphased genotype input, and
// optionally a reference panel and a genetic map, through the readers of
// the phasing mode and runs the data checker on them, so that the user
// gets the data-quality reports (missing data, haploid heterozygotes,
// Mendel errors, reference alignment) before phasing. Writes no haplotype
// or graph file.
//
// Holds only its settings: readers, checker and job list are locals of the
// read step. Main thread only; no step starts threads.
//
// Split: summarizer_management.cpp (construction, driver),
// summarizer_parameters.cpp (options), summarizer_initialise.cpp (reading
// and checks), summarizer_finalise.cpp.

#include <string>
#include <vector>

#include "modes/vorsken/genotype_input.h"
#include "modes/vorsken/vorsken.h"

struct summarizer_settings {
	genotype_input_settings input;
	bool noped = false;  // every sample checked as a founder
};

class summarizer : public vorsken {
public:
	summarizer_settings settings;  // filled by read_settings

	summarizer();
	~summarizer() override;

	void summarize(std::vector<std::string>& arguments) { run(arguments, "Summarizer"); }

	void declare_options() override;
	bool writes_reports() const override { return true; }
	void read_settings() override;
	void check_options() override;
	void check_files() override;
	void verbose_mode() override;
	void verbose_options() override;
	void read_files_and_initialise() override;
	void write_files_and_finalise() override;
};
