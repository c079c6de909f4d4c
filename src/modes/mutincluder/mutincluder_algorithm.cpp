// The read pass of the mutincluder mode: every block of the PIR file places
// the heterozygotes of the individual it names.

#include "modes/mutincluder/mutincluder.h"

#include "models/sequencer.h"
#include "modes/vorsken/pir_pass.h"

void mutincluder::includeMutations(int graph, sequencer& reads, pir_counts& counts) {
	chaplotype& h0 = GH.vecH[GH.indexH[graph][0]];
	chaplotype& h1 = GH.vecH[GH.indexH[graph][1]];
	reads.pileupPIRs(h0, h1, counts.n_het, counts.n_covered);
	reads.processPIRs(h0, h1, counts.n_first, counts.n_second, phase_probs[graph]);
}

void mutincluder::includeMutations() {
	pir_pass pass(settings.input_bam, common.threads, "Phasing hets onto haplotypes using PIRs",
	              "\rPhasing hets onto haplotypes using PIRs [", "\rPhasing hets onto haplotypes using PIRs [");
	const pir_totals totals = pass.run(GH, [this](int graph, sequencer& reads, pir_counts& counts) {
		includeMutations(graph, reads, counts);
	});
	n_het = totals.het;
	n_covered = totals.covered;
	n_to_phase = totals.first;
	n_phased = totals.second;
	n_declared = totals.declared;
	n_kept = totals.kept;
	pir_pass::summaryLine(n_kept, n_declared, "PIRs used");
	pir_pass::summaryLine(n_covered, n_het, "heterozygotes covered by PIRs");
	pir_pass::summaryLine(n_phased, n_to_phase, "heterozygotes to be phased covered by PIRs");
}
