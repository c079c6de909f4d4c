// The assembler mode's object, its driver and its two schedules.

#include "modes/assembler/assembler.h"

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
	if (option_values.count("no-mcmc")) phaseNoMcmc();
	else phaseMcmc();
	write_files_and_finalise();
}

void assembler::phaseMcmc() {
	const int B = option_values["burn"].as<int>();
	const int P = option_values["prune"].as<int>();
	const int M = option_values["main"].as<int>();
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
	const int T = stageThreads(static_cast<int64_t>(GH.vecG.size()));
	readCycle();
	burn_in = true;
	sum_fraction = 0.0;
	shuffle();
	phaseGraph("Burn-in iteration [1/1]");
	burn_in = false;
	shuffle();
	phaseSegment("Pruning iteration [1/1]");
	pruner(GH, 0.99, T).prune();
	GH.summarise();
	readCycle();
	shuffle();
	phaseSegment("Main iteration [1/1]");
	normaliser(GH, T).normalise();
}
