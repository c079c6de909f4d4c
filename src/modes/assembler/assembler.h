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

class sequencer;
struct pir_counts;

class assembler : public phaser {
public:
	std::string input_pir;  // the PIR file, set by the file checks
	// Totals of the last read pass.
	int64_t n_steps = 0, n_unrelated = 0, n_examined = 0, n_reweighted = 0, n_het = 0, n_covered = 0, n_declared = 0,
	        n_kept = 0;

	assembler();
	~assembler() override;

	void assemble(std::vector<std::string>& arguments);
	void phaseMcmc();
	void phaseNoMcmc();

	void declare_options() override;
	void check_options() override;
	void check_files() override;
	void verbose_mode() override;
	void guardInputs(file_guard& guard) override;

	// Initialiser, read pass, propagater, likelihoods.
	void readCycle();
	// The read pass, and its work on one individual.
	void assemble();
	void assemble(int graph, sequencer& reads, pir_counts& counts);
};
