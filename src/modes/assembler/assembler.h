#pragma once
// Read-aware phasing ("-assemble"): the phasing mode with the reads of a
// PIR file applied to the graphs of unrelated individuals before the
// burn-in and again after the pruning. Each read cycle resets the graphs'
// weights, reweights the junctions between segments by the reads, propagates
// the weights and makes them the graphs' likelihoods, which then weight
// every posterior the iterations store or sample from. Always the window
// copying model (the graph model only for the burn-in without MCMC).
//
// Threads: as the phasing mode; the read passes run their own workers, each
// applying one block to one individual's graph.

#include <cstdint>
#include <string>
#include <vector>

#include "modes/phaser/phaser.h"
#include "modes/vorsken/pir_pass.h"

class sequencer;

// The options of the read-aware mode beside the phasing mode's, read once
// by read_settings.
struct assembler_settings {
	std::string input_pir;  // the PIR file
};

class assembler : public phaser {
public:
	assembler_settings assembling;
	pir_totals reads_totals;  // of the last read pass

	assembler();
	~assembler() override;

	void assemble(std::vector<std::string>& arguments) { run(arguments, "Assembler"); }

	void declare_options() override;
	void read_settings() override;
	void check_options() override;
	void verbose_mode() override;
	// Only the common parameter block: the iteration and model lines of the
	// phasing mode would name options this mode ignores.
	void verbose_options() override;
	void guardInputs(file_guard& guard) override;

	// Initialiser, read pass, propagater, likelihoods: the mode's refresh of
	// the graphs in the phasing schedules.
	void readCycle();
	// The read pass, and its work on one individual.
	void assemble();
	void assemble(int graph, sequencer& reads, pir_counts& counts);

protected:
	void refreshGraphs() override { readCycle(); }
};
