// Final step of the mutincluder mode: the completed haplotypes and the
// table of site codes and placement probabilities.

#include "modes/mutincluder/mutincluder.h"

#include "output/haplotype_writer.h"
#include "output/prob_writer.h"

void mutincluder::write_files_and_finalise() {
	vorsken::write_files_and_finalise();
	haplotype_writer(output_filter, GH, header1, header2, false)
		.writeHaplotypeHap(settings.output_haps_file, settings.output_sample_file);
	prob_writer(output_filter, GH, phase_probs).writeProbabilities(settings.output_probs);
}
