// The common initialisation: filters from the window and list options, and
// the seed of the one random generator of the run.

#include "modes/vorsken/vorsken.h"

#include "utils/putils.h"

void vorsken::read_files_and_initialise() {
	input_filter.initialise(common.input_from, common.input_to);
	input_filter.window_end_default = !given("input-to");
	input_filter.flippable = !common.aligned;
	if (!common.exclude_snp.empty()) input_filter.readSnpExcludeList(common.exclude_snp);
	if (!common.include_snp.empty()) input_filter.readSnpIncludeList(common.include_snp);
	if (!common.exclude_ind.empty()) input_filter.readIndExcludeList(common.exclude_ind);
	if (!common.include_ind.empty()) input_filter.readIndIncludeList(common.include_ind);
	if (!common.exclude_grp.empty()) input_filter.readGrpExcludeList(common.exclude_grp);
	if (!common.include_grp.empty()) input_filter.readGrpIncludeList(common.include_grp);

	output_filter.initialise(input_filter);
	output_filter.initialise(common.output_from, common.output_to);

	putils::initRandom(common.seed);
}
