#pragma once
// The options every mode shares, read once from the command line by
// vorsken::check_options (after the checks of their values) and read by the
// code from here on: the option names live in the parameters files only.
// A list option or file left out of the command line is an empty string.

#include <string>

struct vorsken_settings {
	int seed = 0;
	int threads = 1;                 // --thread
	bool aligned = false;            // --aligned: alleles never swapped when sites are matched
	double input_from = 0, input_to = 1e9;
	double output_from = 0, output_to = 1e9;
	std::string exclude_snp, include_snp;
	std::string exclude_ind, include_ind;
	std::string exclude_grp, include_grp;
};
