#pragma once
// The plain copying model for one whole haplotype: a target haplotype is
// explained, site by site, as a copy of one of a listed set of other
// haplotypes, with the switch and emission values of hmm_parameters.
// Exact forward and backward passes (normalised at every site, with or
// without a mask of missing target alleles), a faster pair that rescales
// every 50 sites only, and the posterior summaries built on them.
//
// Notation: L listed haplotypes, n target sites; F and B are tables of
// [site][list position], Fs and Bs [site]. The passes size these tables
// themselves; the accumulators of the expectations must already cover the
// sites (they are added to, never cleared).
//
// Keeps the candidate haplotypes by reference (only read; they must
// outlive the object). No shared state: one object per thread, or several
// threads on one object with tables of their own.

#include <vector>

#include "objects/chaplotype.h"

class hmm_parameters;

class haplotype_list {
public:
	using Table = std::vector<std::vector<double>>;   // [site][list position]

	const std::vector<chaplotype>& haplotypes;   // candidate haplotypes, only read
	std::vector<int> list;                       // indexes into `haplotypes` of the listed ones, increasing

	// Lists every index whose flag is set. Raises myException when the mask
	// and the haplotypes differ in size or when no flag is set (an empty
	// list has no copying model: every value would be 0 / 0).
	haplotype_list(const std::vector<chaplotype>& hapsG, const std::vector<bool>& cond_mask);
	~haplotype_list();
	haplotype_list(const haplotype_list&) = delete;
	haplotype_list& operator=(const haplotype_list&) = delete;

	// Exact passes: F[j][l] x B[j][l] is the posterior that site j copies
	// listed haplotype l. A set mask flag means the target's allele at that
	// site is missing (no emission). The backward pass needs the Fs of the
	// matching forward pass.
	void forward(const chaplotype& h, const hmm_parameters& P, Table& F, std::vector<double>& Fs) const;
	void forward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
	             std::vector<double>& Fs) const;
	void backward(const chaplotype& h, const hmm_parameters& P, Table& B, const std::vector<double>& Fs) const;
	void backward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& B,
	              const std::vector<double>& Fs) const;

	// Fast passes: unnormalised except at every 50th site (site 0 included);
	// a backward value includes the emission of its own site, so only the
	// products at masked sites are posteriors (up to a constant per site).
	void fastforward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
	                 std::vector<double>& Fs) const;
	void fastbackward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& B,
	                  std::vector<double>& Bs) const;

	// Adds the posterior of a mismatch at every site to mismatch_post[site]
	// and the posterior of a switch in every interval to switch_post[interval].
	void expectation(const chaplotype& h, const hmm_parameters& P, Table& F, Table& B, std::vector<double>& mismatch_post,
	                 std::vector<double>& switch_post) const;
	// p0[j] = posterior that the missing allele of masked site j is 0; the
	// entries of unmasked sites are left alone.
	void expectation(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F, Table& B,
	                 std::vector<double>& p0) const;
	void fastexpectation(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F, Table& B,
	                     std::vector<double>& p0) const;
	// For every target haplotype of targets[row], adds to
	// out[row][column[list[l]]] the mean over the row's targets and all
	// sites of the posterior that the target copies listed haplotype l.
	void expectation(int row, const std::vector<std::vector<int>>& targets, const std::vector<int>& column,
	                 const hmm_parameters& P, std::vector<std::vector<float>>& out, Table& F, Table& B) const;

private:
	// Raises myException unless the listed haplotypes, the parameters and
	// the mask (when given) cover the n sites of the target.
	void check(const char* step, int n, const hmm_parameters& P, const std::vector<bool>* mask) const;
	// Multiplies row v of site j by the emissions unless skip, and returns
	// its sum; a sum that underflowed or is not a number raises myException.
	double emitAndSum(std::vector<double>& v, const chaplotype& h, int j, const hmm_parameters& P, bool skip, const char* step) const;
	void forwardPass(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>* mask, Table& F,
	                 std::vector<double>& Fs) const;
	void backwardPass(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>* mask, Table& B,
	                  const std::vector<double>& Fs) const;
	void maskedPosteriors(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, const Table& F,
	                      const Table& B, std::vector<double>& p0) const;
};
