#pragma once
// The options of the phasing mode, read once from the command line by
// phaser::read_settings (before check_options checks their values) and
// read by the code from here on, worker threads included, without a
// lookup by name. A file option left out of the command line is empty.
//
// A mode derived from phaser (calling, assembling) keeps these settings
// and adds its own: it declares its options in declare_options, puts them
// in a struct of its own beside this one (`caller_settings`, ...), fills
// that struct in its read_settings override after calling
// phaser::read_settings, and checks the values in its check_options after
// calling phaser::check_options. What a derived mode changes in a shared
// value (a forced model, an extra input) it writes here, in read_settings,
// so that the phasing code sees one consistent set.

#include <string>
#include <vector>

struct phaser_settings {
	// Inputs: one of the four genotype inputs; a prefix or the full file list.
	std::vector<std::string> input_ped, input_bed, input_gen;
	std::string input_vcf;
	std::string missing_code = "0";  // PED/MAP
	double input_thr = 0.9;          // GEN/SAMPLE call threshold
	std::string input_map, input_sex;
	std::vector<std::string> input_ref;   // haplotypes, legend, samples
	std::vector<std::string> input_init;  // prefix or HAPS, SAMPLE
	bool noped = false, pedwise = false, missing_maf = false, chrX = false;

	// MCMC schedule.
	int burn = 7, prune = 8, main = 20, run = 1;
	bool no_mcmc = false;

	// Copying model.
	int states = 100, states_random = 0, states_pmatch = 0, states_cov = 0;
	double window = 2;  // Mb
	bool graph_model = false;  // --model-version1
	int effective_size = 15000;
	double rho = 0.0004;

	// Outputs.
	std::vector<std::string> output_max;  // prefix or HAPS, SAMPLE
	std::string output_graph;
};
