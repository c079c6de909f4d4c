/*
 * Fits and decodes the trio model declared in hmm_trio.h. The constructor builds the sex-specific
 * recombination table once, and setHaps then binds three borrowed row pairs per trio. EM
 * alternates estep (explain masks, forward, backward, state posteriors, per-bit change sums) with
 * mstep, and viterbi decodes the path. The explain masks are rebuilt from the rows at every
 * forward and viterbi call, so backward and the posteriors must follow a forward on the same rows.
 */
#include "pedwise/hmm_trio.h"

#include <array>
#include <cmath>
#include <limits>

#include "pedwise/hmm_kernels.h"

namespace {
constexpr int NS = 8;  // states of the trio model
}

TrioHMM::TrioHMM(const std::vector<int>& positions, const geneticMap& map)
	: nsnp(static_cast<int>(positions.size())), nstate(NS), error(std::numeric_limits<double>::quiet_NaN()),
	  switch_child(error), switch_mother(error), switch_father(error), father_haps(nullptr), mother_haps(nullptr),
	  child_haps(nullptr), male_factor(pedwise_male_factor), female_factor(pedwise_female_factor), length_male(0.0),
	  length_female(0.0), xi_father_sum(0.0), xi_mother_sum(0.0), xi_child_sum(0.0) {
	// The object owns the site tables, so per-trio passes never touch the map again.
	sex_specific_table t = buildSexSpecificTable(positions, map);
	cm = std::move(t.cm);
	rho_male = std::move(t.rho_male);
	rho_female = std::move(t.rho_female);
	norec_male = std::move(t.norec_male);
	norec_female = std::move(t.norec_female);
	length_male = t.length_male;
	length_female = t.length_female;
	const size_t n = static_cast<size_t>(nsnp);
	alpha.assign(n * NS, 0.0);
	beta.assign(n * NS, 0.0);
	gamma.assign(n * NS, 0.0);
	scale.assign(n, 0.0);
	path.assign(n, 0);
	error_site.assign(n, 0.0);
	recomb_father.assign(n, 0.0);
	recomb_mother.assign(n, 0.0);
}

int TrioHMM::setHaps(unsigned char** father, unsigned char** mother, unsigned char** child) {
	father_haps = father;
	mother_haps = mother;
	child_haps = child;
	// Each trio starts EM from the same rates, whatever the previous trio converged to.
	error = switch_child = switch_mother = switch_father = 0.005;
	return 0;
}

xorhmm::bit_factors<3> TrioHMM::factors(int i) const {
	// Bit 2 is the father's row, bit 1 the mother's, bit 0 the orientation.
	return {xorhmm::switchFactors(switch_child), xorhmm::meiosisFactors(rho_female[i], switch_mother),
	        xorhmm::meiosisFactors(rho_male[i], switch_father)};
}

void TrioHMM::explainMasks() {
	// Bit s of the mask of a site: state s explains the site. The six
	// alleles of a site index a table of the 64 possible masks.
	static const std::array<uint8_t, 64> table = [] {
		// The masks are computed once, at the first call, and shared by every object.
		std::array<uint8_t, 64> t{};
		for (int key = 0; key < 64; ++key) {
			// Key bits 0-1 are the father's rows, 2-3 the mother's and 4-5 the child's, matching
			// the row order passed to fillExplain below. Example: father (1,0), mother (0,0),
			// child (1,0) gives key 17; states 0 and 2 explain it, so the mask is 5.
			const int F[2] = {key & 1, (key >> 1) & 1}, M[2] = {(key >> 2) & 1, (key >> 3) & 1}, C[2] = {(key >> 4) & 1, (key >> 5) & 1};
			for (int s = 0; s < NS; ++s) {
				const int f = s >> 2, m = (s >> 1) & 1, o = s & 1;
				if (C[o] == F[f] && C[1 - o] == M[m]) t[key] |= static_cast<uint8_t>(1u << s);
			}
		}
		return t;
	}();
	xorhmm::fillExplain<6>({father_haps[0], father_haps[1], mother_haps[0], mother_haps[1], child_haps[0], child_haps[1]}, table,
	                       nsnp, explain);
}

int TrioHMM::forward() {
	if (nsnp == 0) return 0;
	explainMasks();
	const double E[2] = {error, 1.0 - error};  // [explained]
	// The first column is left unnormalised (scale 1); every later one is.
	xorhmm::forward<3>(nsnp, explain.data(), E, false, [this](int i) { return factors(i); }, alpha.data(), scale.data());
	return 0;
}

int TrioHMM::backward() {
	const double E[2] = {error, 1.0 - error};
	// This relies on the explain masks and scales left by the last forward().
	xorhmm::backward<3>(nsnp, explain.data(), E, [this](int i) { return factors(i); }, scale.data(), beta.data());
	return 0;
}

int TrioHMM::estep() {
	xi_father_sum = xi_mother_sum = xi_child_sum = 0.0;
	if (nsnp == 0) return 0;
	forward();
	backward();
	xorhmm::statePosteriors<3>(nsnp, alpha.data(), beta.data(), gamma.data());
	const double E[2] = {error, 1.0 - error};
	double xi[3] = {0.0, 0.0, 0.0};  // [bit]: orientation, mother's row, father's row
	xorhmm::changePosteriors<3>(nsnp, explain.data(), E, [this](int i) { return factors(i); }, alpha.data(), beta.data(), xi);
	xi_father_sum = xi[2];
	xi_mother_sum = xi[1];
	xi_child_sum = xi[0];
	return 0;
}

int TrioHMM::mstep() {
	if (nsnp == 0) return 0;
	const double n = static_cast<double>(nsnp);
	const double Se = xorhmm::errorPosteriors<3>(nsnp, explain.data(), gamma.data(), error_site);
	// Summed over intervals, a parent's row changes with probability r + s - 2rs. That gives xi ≈
	// L + s(n - 2L), solved here for s, with L the Morgans covered.
	const double denF = n - 2.0 * length_male, denM = n - 2.0 * length_female;
	switch_father = denF > 0.0 ? clampRate((xi_father_sum - length_male) / denF) : 0.0;
	switch_mother = denM > 0.0 ? clampRate((xi_mother_sum - length_female) / denM) : 0.0;
	switch_child = clampRate(xi_child_sum / n);
	error = Se / n;
	// A rate of exactly 0 would make log(error) in viterbi minus infinity, so it becomes 1e-5
	// instead.
	error = error > 0.0 ? clampRate(error) : 1e-5;
	return 0;
}

int TrioHMM::EM(int maxit) {
	for (int it = 0; it < maxit; ++it) {
		const double sf = switch_father, sm = switch_mother, so = switch_child, e = error;
		estep();
		mstep();
		const double change = std::fabs(switch_father - sf) + std::fabs(switch_mother - sm) + std::fabs(switch_child - so) +
		                      std::fabs(error - e);
		// A NaN change also stops the loop.
		if (!(change > 1e-5)) break;
	}
	return 0;
}

int TrioHMM::viterbi() {
	if (nsnp > 0) explainMasks();
	// The Viterbi scores overwrite alpha, so the forward values are gone after this call.
	xorhmm::viterbi<3>(nsnp, explain.data(), error, [this](int i) { return factors(i); }, alpha.data(), backtrack, path);
	return 0;
}

void TrioHMM::stretchPosteriors(unsigned char** parent, int parentBit, double factor, double sw, std::vector<double>& out) {
	// Previous states of orientation 0 only; the other parent's and the
	// orientation's factors do not enter.
	auto posterior = [&](int prev, int pos, double r) {
		double num = 0.0, den = 0.0;
		for (int q = 0; q < NS; q += 2)
			for (int s = 0; s < NS; ++s) {
				// This reads the current rows through emission rather than the explain masks.
				const double w = alpha[prev * NS + q] * beta[pos * NS + s] * emission(s, pos);
				if (((q ^ s) & parentBit) == 0) {
					// With equal parent bits the row kept its value, so a recombination counts
					// only together with a switch. With sw = 0 this term vanishes, and differing
					// pairs give num = den = w r.
					num += w * (sw * r);
					den += w * ((1.0 - r) * (1.0 - sw) + r * sw);
				} else {
					num += w * ((1.0 - sw) * r);
					den += w * (r * (1.0 - sw) + (1.0 - r) * sw);
				}
			}
		return num / den;
	};
	xorhmm::stretchPosteriors(parent, nsnp, cm, factor, "Trio model", posterior, out);
}

int TrioHMM::estimateRecombination() {
	recomb_father.assign(static_cast<size_t>(nsnp), 0.0);
	recomb_mother.assign(static_cast<size_t>(nsnp), 0.0);
	// The stretch posteriors use the alpha and beta of the last E-step, which were computed with
	// the rates from before the final M-step.
	EM(100);
	stretchPosteriors(father_haps, 4, male_factor, switch_father, recomb_father);
	stretchPosteriors(mother_haps, 2, female_factor, switch_mother, recomb_mother);
	return 0;
}
