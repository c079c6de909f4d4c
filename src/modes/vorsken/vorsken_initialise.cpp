// The common initialisation: filters from the window and list options, and
// the seed of the one random generator of the run.

#include "modes/vorsken/vorsken.h"

#include "utils/putils.h"

void vorsken::read_files_and_initialise() {
	input_filter.initialise(option_values["input-from"].as<double>(), option_values["input-to"].as<double>());
	if (option_values.count("exclude-snp")) input_filter.readSnpExcludeList(option_values["exclude-snp"].as<std::string>());
	if (option_values.count("include-snp")) input_filter.readSnpIncludeList(option_values["include-snp"].as<std::string>());
	if (option_values.count("exclude-ind")) input_filter.readIndExcludeList(option_values["exclude-ind"].as<std::string>());
	if (option_values.count("include-ind")) input_filter.readIndIncludeList(option_values["include-ind"].as<std::string>());
	if (option_values.count("exclude-grp")) input_filter.readGrpExcludeList(option_values["exclude-grp"].as<std::string>());
	if (option_values.count("include-grp")) input_filter.readGrpIncludeList(option_values["include-grp"].as<std::string>());

	output_filter.initialise(input_filter);
	output_filter.setL(filter_reader::windowBound(option_values["output-from"].as<double>()));
	output_filter.setR(filter_reader::windowBound(option_values["output-to"].as<double>()));

	putils::initRandom(option_values["seed"].as<int>());
}
