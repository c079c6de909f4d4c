#pragma once
// The calling mode (-call): the phasing mode on genotype probabilities in
// GEN/SAMPLE format. The probabilities are kept per sample as genotype
// likelihoods that weight the transitions of every genotype graph, so that
// phasing also settles the genotypes too uncertain to call at --input-thr;
// scaffolds of phased haplotypes can be imposed on the panel first.
//
// Reuses the phasing mode's options, set-up, iterations, worker threads and
// final step; replaces the reading of the genotypes, the data checks and
// the MCMC schedule, which recomputes the likelihoods of every graph before
// the burn-in and after every pruning stage.
//
// Threads: the mode's own code runs on the main thread. GLs is written once
// by the reading step and then only read, by the likelihood stage's workers.
//
// Split: caller_management.cpp (construction, driver), caller_parameters.cpp
// (options, checks, mode lines), caller_initialise.cpp (reading and checks),
// caller_algorithm.cpp (what the mode changes in the phasing schedules).

#include <string>
#include <vector>

#include "modes/phaser/phaser.h"

// The options of the calling mode beside the phasing mode's, read once by
// read_settings.
struct caller_settings {
	std::vector<std::string> input_scaffold;  // word pairs: haplotype file, then its sample file
};

class caller : public phaser {
public:
	caller_settings calling;
	// [sample index][3 x site] a0a0, a0a1, a1a1: the normalised probabilities,
	// a genotype that passed --input-thr stored as its call.
	std::vector<std::vector<float>> GLs;

	caller();
	~caller() override;

	void call(std::vector<std::string>& arguments) { run(arguments, "Caller"); }

	void declare_options() override;
	void read_settings() override;
	void check_options() override;
	void verbose_mode() override;

	void guardInputs(file_guard& guard) override;
	genotype_input_settings inputSettings() const override;
	void checkGenotypes(genotype_checker& checker) override;

protected:
	// Transition likelihoods of every graph from GLs, before the burn-in and
	// after every pruning stage; also clears the transition probabilities
	// the iterations accumulate.
	void refreshGraphs() override;
};
