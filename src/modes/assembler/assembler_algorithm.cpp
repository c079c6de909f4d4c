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
	reads_totals = pass.run(GH, [this](int graph, sequencer& reads, pir_counts& counts) { assemble(graph, reads, counts); });
	const pir_totals& t = reads_totals;
	pir_pass::summaryLine(t.kept, t.declared, "PIRs used");
	pir_pass::summaryLine(t.applied, static_cast<int64_t>(GH.vecG.size()), "samples covered by PIRs");
	pir_pass::summaryLine(t.covered, t.het, "heterozygotes covered by PIRs");
	pir_pass::summaryLine(t.second, t.first, "graph segments covered by PIRs");
}

void assembler::readCycle() {
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));
	initialise_graphs(GH, T);
	assemble();
	propagate_graphs(GH, T);
	for (auto& G : GH.vecG) G->makeLikelihoods();
}
