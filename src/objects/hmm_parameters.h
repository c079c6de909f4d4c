#pragma once
// Numbers shared by every copying model of a run: per interval between
// consecutive sites a scaled recombination distance with its switch and
// stay probabilities, and the match and mismatch emission probabilities,
// also divided by the number of conditioning haplotypes.
//
// Owned by the mode for the whole run. Set up on the main thread (one
// initialise form, then update(N, K)) before any worker starts; read by
// any number of workers at once afterwards, without a lock.

#include <memory>
#include <span>
#include <vector>

#include "objects/snp.h"


class hmm_parameters {
public:
	std::vector<double> t;       // [interval i = site i .. site i+1] scaled recombination distance
	std::vector<double> rho;     // [interval] switch probability, 1 - exp(-t / N)
	std::vector<double> rho_k;   // [interval] rho / K: switch to one given conditioning haplotype
	std::vector<double> nrho;    // [interval] exp(-t / N): no switch
	double match;
	double mismatch;
	double match_k;
	double mismatch_k;

	hmm_parameters();
	~hmm_parameters();

	// The sites are those of the run's catalogue, in its order (its
	// vec_snp); they name the sites of a warning.
	// Distances from base-pair gaps times a constant rate per base pair.
	void initialise(std::span<const std::unique_ptr<snp>> sites, double rate);
	// Distances from centimorgan gaps and an effective population size.
	void initialise(std::span<const std::unique_ptr<snp>> sites, int Ne);
	// Switch terms from the distances and the emission values, for a
	// copying pool of N haplotypes and K conditioning haplotypes per window.
	// N of 2 or less, or K below 1, ends the run.
	void update(int N, int K);
	// Switch terms straight from per-interval probabilities; r is consumed
	// as an accumulator and holds zeros afterwards.
	void update(std::vector<double>& r, int K);

private:
	// A zero distance becomes 1e-5, and so does the distance of a negative
	// gap (sites out of position order), which is reported once per call.
	void setDistances(std::span<const std::unique_ptr<snp>> sites, double scale, bool centimorgan);
};
