#pragma once
// The mode that phases new heterozygous sites onto known haplotypes
// ("-mutinclude"): scaffold haplotypes (HAPS/SAMPLE) keep their alleles at
// their own sites; every other site of the VCF takes the sample's genotype,
// and each of its heterozygotes is placed onto the two scaffold haplotypes
// by the phase-informative reads that link it to scaffold heterozygotes.
// Writes the completed haplotypes and, per site and sample, what the site
// was or how probable its placement is (phase_probs).
//
// Threads: only the read pass runs workers; each applies one block to one
// individual and touches only that individual's two haplotypes and its row
// of phase_probs. Everything else runs on the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "modes/vorsken/pir_pass.h"
#include "modes/vorsken/vorsken.h"

class sequencer;

// The options of the mode, read once from the command line.
struct mutincluder_settings {
	std::string input_bam;                // the PIR file
	std::vector<std::string> input_haps;  // as given: a prefix or the two files
	std::string input_vcf;
	std::string output_probs;
	std::vector<std::string> output_haps;
	// Resolved by the file checks.
	std::string scaffold_haps, scaffold_sample;
	std::string output_haps_file, output_sample_file;
};

class mutincluder : public vorsken {
public:
	// Codes of phase_probs; a placed heterozygote holds its probability.
	static constexpr float scaffold_homozygote = -4.0f;
	static constexpr float scaffold_heterozygote = -3.0f;  // an anchor for reads
	static constexpr float new_homozygote = -2.0f;
	static constexpr float new_heterozygote = -1.0f;       // still to be placed

	mutincluder_settings settings;
	std::string header1;                           // scaffold sample-file header lines
	std::string header2;
	// The VCF reader's catalogue: GH points to it, so it is declared
	// before GH and outlives it.
	std::unique_ptr<snp_set> sites;
	genhap_set GH;                                 // one type-2 graph per VCF sample, no segments
	std::vector<std::vector<float>> phase_probs;   // [graph][catalogue site]
	pir_totals reads_totals;  // of the read pass

	mutincluder();
	~mutincluder() override;

	void mutinclude(std::vector<std::string>& arguments) { run(arguments, "Mutincluder"); }

	void declare_options() override;
	void read_settings() override;
	void check_files() override;
	void verbose_mode() override;
	// No parameter block: the mode has no parameter beyond its files (and
	// so no call of the base's).
	void verbose_options() override;
	void read_files_and_initialise() override;
	// The read pass.
	void algorithm() override;
	void write_files_and_finalise() override;

	// The read pass, and its work on one individual.
	void includeMutations();
	void includeMutations(int graph, sequencer& reads, pir_counts& counts);
};
