#pragma once
// A simulated cohort: sites on one chromosome, the genetic map, the
// individuals with their pedigree, their true haplotypes and the observed
// (unphased, possibly missing or erroneous) genotypes, plus the reference
// panel. Built once by simulate_cohort; the writers only read it.

#include "genetic_map.h"
#include "sim_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vksim {

struct sim_site {
	int64_t position = 0;
	std::string id;
	std::string a0, a1;
	double cm = 0.0;
};

struct sim_person {
	std::string family;   // first sample-file column; the own id for unrelated samples
	std::string id;
	std::string father;   // "0" when not in the cohort
	std::string mother;   // "0" likewise
	int sex = 2;          // 1 male, 2 female
};

struct cohort {
	std::string chr;
	bool chrX = false;
	genetic_map map;
	std::vector<sim_site> sites;
	std::vector<sim_person> people;
	// [person][2][site], row-major; 0 = a0, 1 = a1. Children: haplotype 0
	// from the father, 1 from the mother; haploid males repeat haplotype 0.
	std::vector<uint8_t> haps;
	// [person][site], row-major: number of a1 alleles, -1 missing.
	std::vector<int8_t> genotypes;
	// [person][site][3], row-major: probabilities of 0, 1 and 2 a1 alleles
	// from simulated reads of the observed genotype (all 0 when missing);
	// empty unless reads are simulated.
	std::vector<float> read_probs;
	std::vector<sim_person> reference;
	// [reference person][2][site], row-major.
	std::vector<uint8_t> ref_haps;

	size_t n_sites() const { return sites.size(); }
	uint8_t hap(size_t person, int k, size_t site) const { return haps[(person * 2 + static_cast<size_t>(k)) * sites.size() + site]; }
	uint8_t ref_hap(size_t person, int k, size_t site) const { return ref_haps[(person * 2 + static_cast<size_t>(k)) * sites.size() + site]; }
	int8_t genotype(size_t person, size_t site) const { return genotypes[person * sites.size() + site]; }
	const float* read_prob(size_t person, size_t site) const { return read_probs.data() + (person * sites.size() + site) * 3; }
	bool haploid(const sim_person& p) const { return chrX && p.sex == 1; }
};

// Deterministic from o.seed; the stages draw from separate streams, so the
// haplotypes do not depend on --missing or --error, nor the map and sites on
// the sample counts.
[[nodiscard]] cohort simulate_cohort(const sim_options& o);

}
