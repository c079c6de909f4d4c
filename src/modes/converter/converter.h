#pragma once
// The converting mode (-convert). From a binary graph file it writes the
// most likely haplotypes, one sampled set of haplotypes, and for named sets
// of sites the pair and frequency tables of many sampling passes; from
// phased HAPS/SAMPLE haplotypes it writes HAPS/SAMPLE, VCF or reference
// files, subset by the sample and site filters. It never phases.
//
// Owns the run's haplotype set (and through it every graph), the site
// catalogue the reader made and one pair table per set. Runs on the main
// thread; only the solver and sampler stages use worker threads, and each
// sampling pass ends before the tables read the haplotypes.
//
// Split: converter_management.cpp (construction, driver),
// converter_parameters.cpp (options and file checks),
// converter_initialise.cpp (reading), converter_finalise.cpp (writing).

#include <memory>
#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "modes/vorsken/vorsken.h"
#include "containers/haplotype_pairs.h"

// Every file name below is complete (prefixes already extended); an empty
// list or name means the option is absent or not acted on.
struct converter_settings {
	bool graph_input = false;
	std::vector<std::string> input_graph;    // graph file (v2.1, v2.2), or graph file, site list, sample list (v2.0)
	std::vector<std::string> input_haps;     // haplotypes, samples
	std::string input_sets;                  // graph input only
	int replicate = 1000;                    // sampling passes of the pair tables
	std::vector<std::string> output_max;     // haplotypes, samples; graph input only
	std::vector<std::string> output_sample;  // likewise
	std::vector<std::string> output_haps;    // haplotypes, samples; haplotype input only
	std::vector<std::string> output_ref;     // haplotypes, legend, samples; likewise
	std::string output_vcf;                  // likewise
};

class converter : public vorsken {
public:
	converter_settings settings;   // read_settings, then check_files completes the names
	std::string header1;           // sample-file header lines handed to every writer
	std::string header2;
	std::unique_ptr<snp_set> sites;  // the reader's catalogue; outlives GH, which points to it
	genhap_set GH;
	std::vector<haplotype_pairs> pair_sets;  // [set] in file order

	converter();
	~converter() override;

	void convert(std::vector<std::string>& arguments) { run(arguments, "Converter"); }

	void declare_options() override;
	void read_settings() override;
	void check_options() override;
	void check_files() override;
	void verbose_mode() override;
	void verbose_options() override;
	void read_files_and_initialise() override;
	void write_files_and_finalise() override;

	// The first field of every line of a site-set file: the identifiers of
	// its sets, each once, in file order (the set reader checks the rest).
	static std::vector<std::string> setIdentifiers(const std::string& file);

private:
	void readGraphs();
	void readHaplotypes();
	void writeGraphOutputs();
	void writeHaplotypeOutputs();
	void samplePairs();
};
