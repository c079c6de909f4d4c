#pragma once
// The trio model of the pedigree correction: an eight-state hidden Markov
// model over one father-mother-child trio of already phased haplotypes.
// State s = 4f + 2m + o: the child received the father's row f and the
// mother's row m; orientation o = 0 puts the paternal allele in the child's
// row 0, o = 1 in its row 1. Transitions combine each parent's meiosis
// (father on the male map, mother on the female map) with switch errors in
// both parents' and in the child's phase; one error rate covers any
// disagreement. The steps mirror the parent-child model (hmm_duo.h); both
// run the shared recursions of hmm_kernels.h.
//
// One object serves a whole correction run, one trio at a time, on the
// main thread; the rows are borrowed from the haplotype table.

#include <array>
#include <cstdint>
#include <vector>

#include "pedwise/hmm_duo.h"

class TrioHMM {
public:
	int nsnp;
	int nstate;             // 8
	double error;
	double switch_child;    // rate at which the child's orientation flips
	double switch_mother;
	double switch_father;
	unsigned char** father_haps;  // [2] rows of nsnp 0/1 bytes; borrowed
	unsigned char** mother_haps;
	unsigned char** child_haps;
	double male_factor, female_factor;
	double length_male, length_female;  // Morgans covered by the sites
	std::vector<double> rho_male, rho_female, norec_male, norec_female, cm;  // [site]
	std::vector<double> recomb_mother;  // [site] (estimateRecombination)
	std::vector<double> recomb_father;  // [site]

	std::vector<double> alpha;   // [site][8] scaled forward; Viterbi scores after viterbi()
	std::vector<double> beta;    // [site][8]
	std::vector<double> scale;   // [site]
	std::vector<double> gamma;   // [site][8]
	// Pair-posterior sums over all intervals, accumulated by the E-step
	// instead of the 64 x nsnp table: father's row changes, mother's row
	// changes, orientation changes (a pair may count in several).
	double xi_father_sum, xi_mother_sum, xi_child_sum;
	std::vector<double> error_site;   // [site]
	std::vector<uint8_t> explain;     // [site] bit s set when state s explains the site's alleles (rows as of the last pass)
	std::vector<uint8_t> backtrack;   // [site][8]
	std::vector<uint8_t> path;        // [site]

	// The four rates stay unset (NaN) until setHaps.
	TrioHMM(const std::vector<int>& positions, const geneticMap& map);

	// Sets all four rates to 0.005.
	int setHaps(unsigned char** father, unsigned char** mother, unsigned char** child);
	int forward();
	int backward();
	int estep();
	int mstep();
	int EM(int maxit);
	int viterbi();
	int estimateRecombination();

	// The child's rows match the transmitted alleles of state s at a site.
	bool explains(int state, int site) const {
		const int f = state >> 2, m = (state >> 1) & 1, o = state & 1;
		return child_haps[o][site] == father_haps[f][site] && child_haps[1 - o][site] == mother_haps[m][site];
	}
	double emission(int state, int site) const { return explains(state, site) ? 1.0 - error : error; }

private:
	// Factors of interval i, [bit][keep 0, change 1]: bit 2 the father's
	// row, bit 1 the mother's row, bit 0 the orientation
	// (xorhmm::bit_factors<3>).
	std::array<std::array<double, 2>, 3> factors(int i) const;
	// Fills `explain` from the rows as they are now.
	void explainMasks();
	// One parent's walk over its heterozygous sites; parentBit is 4 for the
	// father, 2 for the mother.
	void stretchPosteriors(unsigned char** parent, int parentBit, double factor, double sw, std::vector<double>& out);
};
