#pragma once
// A chosen subset of known haplotypes as mosaics of K clusters: along the
// sites each haplotype moves between clusters as a hidden Markov chain whose
// jump probabilities come from hmm_parameters (rho between site s and s + 1;
// after a jump the cluster is drawn from the weights of the next site), and
// each cluster carries allele 1 at a site with its own probability. Built
// from random starting values; each iterate() is one
// expectation-maximisation step.
//
// S, the number of sites, is the number of intervals of the parameters plus
// one. Keeps the haplotypes and the parameters by address (only read; they
// must outlive the object). One thread at a time; iterate() draws no random
// numbers, the constructor draws S x K from putils::getRandom.

#include <vector>

#include "objects/chaplotype.h"

class hmm_parameters;

class haplotype_cluster {
public:
	const std::vector<chaplotype>& haplotypes;   // the haplotypes being modelled, only read
	std::vector<bool> mask;                      // [haplotype] selected
	std::vector<int> selected;                   // indexes of the selected haplotypes, ascending
	const hmm_parameters* parameters;            // rho and nrho per interval, only read
	int K;                                       // number of clusters
	std::vector<std::vector<double>> allele_freq;      // [site][cluster] probability of allele 1
	std::vector<std::vector<double>> cluster_weight;   // [site][cluster] probability of landing there after a jump before the site

	// Raises myException when K is below 1, when the mask and the haplotypes
	// differ in size, or when a selected haplotype is shorter than S sites.
	haplotype_cluster(int K, const std::vector<chaplotype>& haplotypes, const std::vector<bool>& mask,
	                  const hmm_parameters* parameters);
	~haplotype_cluster();
	haplotype_cluster(const haplotype_cluster&) = delete;
	haplotype_cluster& operator=(const haplotype_cluster&) = delete;

	// One EM step over the selected haplotypes; returns the natural-log
	// likelihood under the values held before the step. A value whose
	// expected count is zero (nothing selected, or a cluster nobody visits)
	// keeps its previous value. Allele frequencies are bounded to
	// 0.001 .. 0.999.
	double iterate();

	int sites() const { return static_cast<int>(allele_freq.size()); }
};
