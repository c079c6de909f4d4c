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
// caller_algorithm.cpp (the two schedules).

#include <string>
#include <vector>

#include "modes/phaser/phaser.h"

class caller : public phaser {
public:
	// [sample index][3 x site] a0a0, a0a1, a1a1: the normalised probabilities,
	// a genotype that passed --input-thr stored as its call.
	std::vector<std::vector<float>> GLs;

	caller();
	~caller() override;

	void call(std::vector<std::string>& arguments);
	void callMcmc();
	void callNoMcmc();

	void declare_options() override;
	void check_options() override;
	void verbose_mode() override;

	void guardInputs(file_guard& guard) override;
	genotype_input_settings inputSettings() const override;
	void checkGenotypes(genotype_checker& checker) override;

private:
	// Transition likelihoods of every graph from GLs; also clears the
	// transition probabilities the iterations accumulate.
	void makeLikelihoods();
	// One iteration with the selected copying model.
	void iterate(const std::string& title);
};
