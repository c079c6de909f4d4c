#pragma once
// The parent-child model of the pedigree correction and the genetic map it
// runs on.
//
// geneticMap: the centiMorgan positions of the run's site catalogue, and
// linear interpolation of a base-pair position on them.
//
// Pedwise: a four-state hidden Markov model over one parent-child pair of
// already phased haplotypes. State s = 2p + c: the child's row c carries
// the parent's row p. Transitions combine a recombination in the parent's
// meiosis (sex-specific map) with switch errors in the parent's and the
// child's phase; one error rate covers a child allele that disagrees with
// the transmitted one. EM fits the error and both switch rates per pair;
// Viterbi gives the transmitted row and the carrying child row per site.
//
// One object serves a whole correction run, one pair at a time, on the main
// thread. The haplotype rows are borrowed from the haplotype table and read
// through the stored addresses, so swaps made between passes are seen.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class genhap_set;

// Scales a sex-averaged distance to a male or a female meiosis; they add
// up to 2.
inline constexpr double pedwise_male_factor = 0.7539868;
inline constexpr double pedwise_female_factor = 1.2460132;

class geneticMap {
public:
	int nsnp;                 // number of map points
	std::vector<double> bp;   // [point] base-pair position
	std::vector<double> cm;   // [point] centiMorgan position; -1 for sites the run gave no map

	// The points of the set's whole site catalogue, in catalogue order.
	explicit geneticMap(const genhap_set& set);
	// Two points: (0 bp, 0 cM) and (1e9 bp, 1190 cM).
	geneticMap();

	// Linear between the points around the position; beyond the last point
	// with the slope of the last interval, below the first with the slope of
	// the first. Always finite for finite map values: a zero-length interval
	// gives the value of its last point, a one-point map its only value, an
	// empty map -1 (no map).
	double interpolate(int position) const;
	// out[i] = interpolate(positions[i]); returns 0.
	int interpolate(const std::vector<int>& positions, std::vector<double>& out) const;

private:
	// Index of the first point above x, scanning from the first point;
	// with sorted points bisection finds the same index.
	int firstAbove(double x, bool sorted) const;
	double interpolateAt(double x, bool sorted) const;
};

// The sex-specific recombination table of a model's sites (identical for
// both models): cm of each site; per interval j (sites j, j+1) the
// probability of no recombination and of a recombination in a male and a
// female meiosis (last entries 0); and the genetic length, in Morgans, that
// the sites cover. A map running backwards counts as no distance.
struct sex_specific_table {
	std::vector<double> cm, norec_male, rho_male, norec_female, rho_female;  // [site]
	double length_male = 0.0, length_female = 0.0;
};
sex_specific_table buildSexSpecificTable(const std::vector<int>& positions, const geneticMap& map);

// Clamps an estimated switch or error rate to [0, 0.5]; a NaN becomes 0.
double clampRate(double rate);

class Pedwise {
public:
	int nsnp;
	int nstate;             // 4
	double error;           // child allele differs from the transmitted one
	double switch_parent;   // per-site switch-error rate of the parent's phase
	double switch_child;    // per-site switch-error rate of the child's phase
	unsigned char** parent_haps;  // [2] rows of nsnp 0/1 bytes; borrowed
	unsigned char** child_haps;   // [2] rows; borrowed
	double male_factor, female_factor;
	double length_male, length_female;   // Morgans covered by the sites
	double length_parent, factor_parent; // those of the current parent's sex
	std::vector<double> rho_male, rho_female, norec_male, norec_female, cm;  // [site]
	std::vector<double> recomb;      // [site] stretch recombination posterior (estimateRecombination)
	std::vector<double> error_site;  // [site] posterior of a disagreeing child allele (mstep)
	const double* rho;               // rho_male or rho_female; rho[i] joins sites i and i+1

	// Flat tables, site-major so that one site's states are contiguous.
	std::vector<double> alpha;   // [site][4] scaled forward; Viterbi scores after viterbi()
	std::vector<double> beta;    // [site][4] scaled backward
	std::vector<double> scale;   // [site] reciprocal of the forward column sum
	std::vector<double> gamma;   // [site][4] posterior state probabilities
	// Sums of the pair posteriors over all intervals, accumulated by the
	// E-step instead of keeping the 16 x nsnp table: pairs whose parental
	// row changes, and pairs whose child row changes.
	double xi_parent_sum, xi_child_sum;
	std::vector<uint8_t> explain;    // [site] bit s set when state s explains the site (rows as of the last pass)
	std::vector<uint8_t> backtrack;  // [site][4] Viterbi back-pointers
	std::vector<uint8_t> path;       // [site] most likely state

	// Positions must not decrease; every row must hold 0 or 1 at every site.
	Pedwise(const std::vector<int>& positions, const geneticMap& map);
	// rho points into this object's own tables.
	Pedwise(const Pedwise&) = delete;
	Pedwise& operator=(const Pedwise&) = delete;

	// sex "1" (father, male map) or "2" (mother, female map); resets the
	// three rates to 0.001, 0.0005, 0.0005.
	int setHaps(unsigned char** parent, unsigned char** child, const std::string& sex);
	int forward();
	int backward();
	int estep();
	int mstep();
	// At most maxit E/M rounds from the current rates; stops once the three
	// rates move by 1e-5 or less in total.
	int EM(int maxit);
	int viterbi();
	int estimateRecombination();

	double emission(int state, int site) const {
		return child_haps[state & 1][site] == parent_haps[state >> 1][site] ? 1.0 - error : error;
	}

private:
	// Factors of interval i, [bit][keep 0, change 1]: bit 1 the parental
	// row, bit 0 the child row (xorhmm::bit_factors<2>).
	std::array<std::array<double, 2>, 2> factors(int i) const;
	// Fills `explain` from the rows as they are now.
	void explainMasks();
};
