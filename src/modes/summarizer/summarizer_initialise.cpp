// The checking mode's whole work: the readers, then the data checker with
// its report files and its pedigree checks.

#include "modes/summarizer/summarizer.h"

#include <map>
#include <memory>

#include "containers/snp_set.h"
#include "input/genotype_checker.h"
#include "utils/lfile.h"

void summarizer::read_files_and_initialise() {
	vorsken::read_files_and_initialise();

	genotype_input input(input_filter, settings.input);
	input.readGenotypes("check");
	if (settings.input.ref.empty() && input.panel.IDs.size() < 50)
		LOG.warning("It is advice to use a reference panel when dealing with less than 50 individuals");
	input.readReference();
	input.readMap();

	genotype_checker checker(input.panel, *input.reference, settings.input.chrX);
	if (settings.noped) checker.resetPedigrees();
	checker.checkGenotypeData();
	// The jobs are not built here; ordering them still runs the pedigree checks.
	std::vector<std::map<std::string, int>> jobs;
	checker.order(jobs);
}
