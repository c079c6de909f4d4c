#pragma once
// Switch error of phased haplotypes against the true ones, and the check
// that phased haplotypes reproduce the genotypes they were made from.
//
// Sites are matched by position (and, among sites at one position, by
// allele pair in either order); alleles are compared as texts, so a file
// whose a0/a1 are swapped against the truth (for example after a PED input,
// whose alleles are learned in order of appearance) scores the same.

#include "haplotype_table.h"
#include "vcf_genotypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vkscore {

struct sample_score {
	std::string id;
	int64_t hets = 0;        // true heterozygous sites where the phased pair is the same genotype
	int64_t switches = 0;    // changes of the phased orientation between consecutive such sites
	int64_t discordant = 0;  // true heterozygous sites where the phased genotype differs
	int64_t same_order = 0;  // of `hets`, those whose phased first haplotype carries the true first one's allele

	// Switches per pair of consecutive heterozygous sites; -1 with fewer than 2.
	double rate() const { return hets >= 2 ? static_cast<double>(switches) / static_cast<double>(hets - 1) : -1.0; }
};

struct switch_report {
	std::vector<sample_score> samples;  // truth order, samples present in both
	int64_t truth_samples = 0;
	int64_t truth_sites = 0;
	int64_t matched_sites = 0;          // truth sites found in the phased table

	int64_t switches() const;
	int64_t pairs() const;              // sum over samples of hets - 1 (samples with hets >= 2)
	// Total switch error: switches / pairs; -1 when there is no pair.
	double rate() const;
};

// Throws score_error when no sample or no site is shared.
[[nodiscard]] switch_report score_switches(const haplotype_table& truth, const haplotype_table& phased);

struct consistency_report {
	int64_t checked = 0;        // non-missing genotypes compared
	int64_t inconsistent = 0;   // phased pair differs from the genotype
	int64_t absent_samples = 0; // genotyped samples missing from the phased table
	int64_t absent_sites = 0;   // sites with a non-missing genotype missing from the phased table
	std::vector<std::string> examples;  // the first few problems, for the message

	bool ok() const { return inconsistent == 0 && absent_samples == 0 && absent_sites == 0; }
};

// Every non-missing genotype of `genotypes` must be the allele pair of the
// phased haplotypes of that sample at that site (a call with one missing
// allele checks the other allele only).
[[nodiscard]] consistency_report check_genotypes(const vcf_genotypes& genotypes, const haplotype_table& phased);

}
