#pragma once
// The data checker: counts missing data, allele frequencies, haploid
// heterozygotes and Mendel errors of the genotype panel, reports them in
// the log and in tab-separated files named from the log's prefix, repairs
// the panel in place (impossible genotypes become missing, monomorphic
// sites are filled) and orders the samples into graph jobs.
//
// Owns only hetCounts; the two panels belong to the mode. A local of the
// mode's read step, used on the main thread before any worker exists.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input/genotype_reader.h"
#include "input/reference_reader.h"


class genotype_checker {
public:
	genotype_reader& GR;
	reference_reader& RR;
	bool chrX;
	// [sample] informative parental heterozygotes found by the Mendel
	// checks; accumulates over calls; the sort key of order().
	std::vector<int32_t> hetCounts;

	genotype_checker(genotype_reader& GR, reference_reader& RR, bool chrX);
	~genotype_checker();
	genotype_checker(const genotype_checker&) = delete;
	genotype_checker& operator=(const genotype_checker&) = delete;

	// Missing data and allele counts (".ind.mm", ".snp.mm"); fills
	// monomorphic sites unless the panel came from likelihoods.
	void checkMissingAndMAF(bool likelihoods);
	// Blanks heterozygous genotypes of males on chromosome X (".ind.hh",
	// ".snp.hh") and drops every parent link.
	void checkHaploidHeterozygous();
	// One genotype becomes missing.
	void wipe(int sample, int site);

	// Mendel errors of duos and trios (".ind.me", ".snp.me").
	void checkMendelErrors();
	// The same, making every genotype involved in an error missing.
	void wipeMendelErrors();

	void checkGenotypeData();
	void checkLikelihoodData();
	// Every sample becomes a founder and a family of its own.
	void resetPedigrees();
	// The graph jobs in build order: trios, duos, then single samples, each
	// group by decreasing hetCounts. A sample that would take part in two
	// units is listed in ".inc.me" and ends the run.
	void order(std::vector<std::map<std::string, int>>& jobs);

private:
	void mendelPass(bool wipeErrors);
};

// True when a's count is smaller than b's (the sort of order()).
bool myHetCountComparison(std::pair<int, int> a, std::pair<int, int> b);
