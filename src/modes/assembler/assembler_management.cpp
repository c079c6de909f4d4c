// The assembler mode's object, its driver and its two schedules.

#include "modes/assembler/assembler.h"
#include "modes/vorsken/vorsken_options.h"

#include "modules/normaliser.h"
#include "modules/pruner.h"
#include "utils/sutils.h"

assembler::assembler() = default;

assembler::~assembler() = default;

void assembler::assemble(std::vector<std::string>& arguments) {
	declare_options();
	parse_command_line(arguments, "Assembler");
	check_options();
	check_files();
	verbose_mode();
	// Only the common parameter block: the iteration and model lines of the
	// phasing mode would name options this mode ignores.
	vorsken::verbose_options();
	read_files_and_initialise();
	if (settings.no_mcmc) phaseNoMcmc();
	else phaseMcmc();
	write_files_and_finalise();
}

void assembler::phaseMcmc() {
	const int B = settings.burn;
	const int P = settings.prune;
	const int M = settings.main;
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));

	readCycle();
	burn_in = true;
	for (int i = 0; i < B; i++) {
		sum_fraction = genotype_graph::burnInSumFraction(i, B);
		shuffle();
		phaseSegment("Burn-in iteration [" + sutils::int2str(i + 1) + "/" + sutils::int2str(B) + "]");
	}
	burn_in = false;
	sum_fraction = 0.0;
	for (int j = 1; j <= P; j++) {
		shuffle();
		phaseSegment("Pruning iteration [" + sutils::int2str(j) + "/" + sutils::int2str(P) + "]");
	}
	pruner(GH, 0.99, T).prune();
	GH.summarise();
	readCycle();
	for (int k = 1; k <= M; k++) {
		shuffle();
		phaseSegment("Main iteration [" + sutils::int2str(k) + "/" + sutils::int2str(M) + "]");
	}
	normaliser(GH, T).normalise();
}

void assembler::phaseNoMcmc() {
	// The window model throughout (check_options clears the graph model).
	phaser::phaseNoMcmc([this] { readCycle(); });
}
