// The converting mode's writing: solved and sampled haplotypes and the pair
// tables of graph input, or the converted haplotypes of haplotype input.

#include "modes/converter/converter.h"

#include "modules/graph_stages.h"
#include "output/haplotype_writer.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

// Only one branch runs, since check_files cleared the output names of the other input kind.
void converter::write_files_and_finalise() {
	vorsken::write_files_and_finalise();
	if (settings.graph_input) writeGraphOutputs();
	else writeHaplotypeOutputs();
}

void converter::writeGraphOutputs() {
	const converter_settings& s = settings;
	// Each step overwrites the haplotypes of GH.
	if (!s.output_max.empty()) {
		// solve_graphs overwrites GH's haplotypes with the most likely ones, so they are written
		// before sample_graphs replaces them.
		solve_graphs(GH, common.threads);
		haplotype_writer(output_filter, GH, header1, header2, false).writeHaplotypeHap(s.output_max[0], s.output_max[1]);
	}
	if (!s.output_sample.empty()) {
		sample_graphs(GH, false, common.threads, true);
		haplotype_writer(output_filter, GH, header1, header2, false).writeHaplotypeHap(s.output_sample[0], s.output_sample[1]);
	}
	// The pair tables come last because every one of their passes resamples GH.
	if (!s.input_sets.empty()) samplePairs();
}

void converter::samplePairs() {
	const int R = settings.replicate;
	LOG.println("");
	// Each pass draws one sample, which every table then adds. With --replicate 0 no pass runs,
	// but the tables are still normalised and written.
	for (int r = 0; r < R; r++) {
		LOG.printL("Sampling haplotypes " + sutils::int2str(r));
		// The log counts passes from 0, while the console shows 1 to R.
		LOG.printC("\rSampling haplotypes [" + sutils::int2str(r + 1) + "/" + sutils::int2str(R) + "]");
		sample_graphs(GH, false, common.threads, false);
		for (haplotype_pairs& table : pair_sets) table.addPass(GH);
	}
	LOG.println("");
	// A myException from any table step is turned into LOG.error; tables earlier in file order
	// have already been written.
	try {
		for (haplotype_pairs& table : pair_sets) {
			table.normaliseProbs();
			table.computeFrequencies();
			table.writePairs(GH);
			table.writeFreqs();
		}
	} catch (const myException& e) {
		LOG.error(e.what());
	}
}

void converter::writeHaplotypeOutputs() {
	const converter_settings& s = settings;
	if (!s.output_haps.empty())
		haplotype_writer(output_filter, GH, header1, header2, false).writeHaplotypeHap(s.output_haps[0], s.output_haps[1]);
	if (!s.output_vcf.empty()) haplotype_writer(output_filter, GH, header1, header2, false).writeHaplotypeVcf(s.output_vcf);
	if (!s.output_ref.empty())
		haplotype_writer(output_filter, GH, header1, header2, false).writeHaplotypeRef(s.output_ref[0], s.output_ref[1], s.output_ref[2]);
}
