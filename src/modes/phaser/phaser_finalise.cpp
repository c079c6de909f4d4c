// The phasing mode's last step: most likely haplotypes, the optional
// pedigree correction, and the output files.

#include "modes/phaser/phaser.h"

#include <iostream>

#include "modules/graph_stages.h"
#include "output/graph_writer.h"
#include "output/haplotype_writer.h"
#include "pedwise/pedhap.h"

// Order matters here. The base class step runs first. Then the pool's threads are dropped and the
// workspace and slots are freed, before solve_graphs runs on as many threads as stageThreads
// allows for the number of units.
void phaser::write_files_and_finalise() {
	vorsken::write_files_and_finalise();
	stopWorkers();
	desallocateMemory();
	job_workers.clear();

	if (!settings.output_max.empty()) {
		// The graphs are solved for their most likely haplotypes before anything is written. With
		// --pedwise, the corrector then writes its haplotypes back into GH through getVORSKEN2, so
		// the writer below sees the corrected ones.
		solve_graphs(GH, stageThreads(static_cast<int64_t>(GH.vecG.size())));
		const std::vector<std::string> files = settings.output_max;
		if (settings.pedwise) {
			std::cout << "\nCorrecting haplotypes based on pedigree structure..." << std::endl;
			pedhap corrector(output_filter, GH, sample_header1, sample_header2);
			corrector.correct();
			corrector.haps->getVORSKEN2(output_filter, GH);
		}
		haplotype_writer writer(output_filter, GH, sample_header1, sample_header2, false);
		// Two names are taken as the haps and sample files as given. One name is a prefix: for
		// example "out" gives out.haps and out.sample.
		if (files.size() == 2) writer.writeHaplotypeHap(files[0], files[1]);
		else writer.writeHaplotypeHap(files[0] + ".haps", files[0] + ".sample");
	}
	if (!settings.output_graph.empty()) {
		graph_writer writer(GH, sample_header1, sample_header2);
		writer.writeBinaryGraph(settings.output_graph);
	}
}
