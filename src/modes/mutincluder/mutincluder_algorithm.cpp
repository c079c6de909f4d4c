// The read pass of the mutincluder mode: every block of the PIR file places
// the heterozygotes of the individual it names.

#include "modes/mutincluder/mutincluder.h"

#include "models/sequencer.h"
#include "modes/vorsken/pir_pass.h"

// Works on one individual's two haplotypes, found through indexH, and on its row of phase_probs,
// so workers on different individuals never share state; the pileup fills this block's het and
// covered counts before processPIRs places the heterozygotes.
void mutincluder::includeMutations(int graph, sequencer& reads, pir_counts& counts) {
	chaplotype& h0 = GH.vecH[GH.indexH[graph][0]];
	chaplotype& h1 = GH.vecH[GH.indexH[graph][1]];
	reads.pileupPIRs(h0, h1, counts.n_het, counts.n_covered);
	reads.processPIRs(h0, h1, counts.n_first, counts.n_second, phase_probs[graph]);
}

void mutincluder::includeMutations() {
	pir_pass pass(settings.input_bam, common.threads, "Phasing hets onto haplotypes using PIRs",
	              "\rPhasing hets onto haplotypes using PIRs [", "\rPhasing hets onto haplotypes using PIRs [");
	// The pass calls the lambda once per block on its worker threads; the returned sums are kept
	// in reads_totals.
	reads_totals = pass.run(GH, [this](int graph, sequencer& reads, pir_counts& counts) { includeMutations(graph, reads, counts); });
	const pir_totals& t = reads_totals;
	// Each line reports a part against its whole, such as PIRs kept out of those declared.
	pir_pass::summaryLine(t.kept, t.declared, "PIRs used");
	pir_pass::summaryLine(t.covered, t.het, "heterozygotes covered by PIRs");
	pir_pass::summaryLine(t.second, t.first, "heterozygotes to be phased covered by PIRs");
}
