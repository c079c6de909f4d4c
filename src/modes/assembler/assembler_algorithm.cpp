// The read cycle of the assembler mode and its read pass: every block of
// the PIR file reweights the graph of the unrelated individual it names.

#include "modes/assembler/assembler.h"
#include "modes/vorsken/vorsken_options.h"

#include "models/sequencer.h"
#include "modes/vorsken/pir_pass.h"
#include "modules/graph_stages.h"

void assembler::assemble(int graph, sequencer& reads, pir_counts& counts) {
	genotype_graph* G = GH.vecG[graph].get();
	reads.pileupPIRs(G, counts.n_het, counts.n_covered);
	reads.processPIRs(G, counts.n_first, counts.n_second);
}

void assembler::assemble() {
	pir_pass pass(assembling.input_pir, common.threads, "Assembling reads on graphs", "\rAssembling reads on graphs [",
	              "\rAssembling reads onto graphs [");
	const pir_totals totals = pass.run(GH, [this](int graph, sequencer& reads, pir_counts& counts) { assemble(graph, reads, counts); });
	// Steps are the individuals of the run, as many as a pass once made.
	n_steps = static_cast<int64_t>(GH.vecG.size());
	n_unrelated = totals.applied;
	n_examined = totals.first;
	n_reweighted = totals.second;
	n_het = totals.het;
	n_covered = totals.covered;
	n_declared = totals.declared;
	n_kept = totals.kept;
	pir_pass::summaryLine(n_kept, n_declared, "PIRs used");
	pir_pass::summaryLine(n_unrelated, n_steps, "samples covered by PIRs");
	pir_pass::summaryLine(n_covered, n_het, "heterozygotes covered by PIRs");
	pir_pass::summaryLine(n_reweighted, n_examined, "graph segments covered by PIRs");
}

void assembler::readCycle() {
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));
	initialise_graphs(GH, T);
	assemble();
	propagate_graphs(GH, T);
	for (auto& G : GH.vecG) G->makeLikelihoods();
}
