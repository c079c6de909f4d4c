/*
 * Fits and decodes a four-state model of a parent and a child, each given as two rows of 0/1
 * alleles. The constructor derives sex-specific recombination tables from the positions and the
 * map. setHaps points the model at the rows, selects the parent's tables by sex and resets the
 * three rates, so it must come before any other call. estep runs the xorhmm forward and backward
 * passes over per-site masks of the states that explain the alleles. mstep re-estimates the parent
 * switch, child switch and error rates, and EM repeats the two steps. viterbi and
 * estimateRecombination then use the fitted rates.
 */
#include "pedwise/hmm_duo.h"

#include <array>
#include <cmath>

#include "pedwise/hmm_kernels.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {
constexpr int NS = 4;  // states of the parent-child model
}

Pedwise::Pedwise(const std::vector<int>& positions, const geneticMap& map)
	: nsnp(static_cast<int>(positions.size())), nstate(NS), error(0.001), switch_parent(0.0005), switch_child(0.0005),
	  parent_haps(nullptr), child_haps(nullptr), male_factor(pedwise_male_factor), female_factor(pedwise_female_factor),
	  length_male(0.0), length_female(0.0), length_parent(0.0), factor_parent(pedwise_male_factor), rho(nullptr),
	  xi_parent_sum(0.0), xi_child_sum(0.0) {
	sex_specific_table t = buildSexSpecificTable(positions, map);
	cm = std::move(t.cm);
	rho_male = std::move(t.rho_male);
	rho_female = std::move(t.rho_female);
	norec_male = std::move(t.norec_male);
	norec_female = std::move(t.norec_female);
	length_male = t.length_male;
	length_female = t.length_female;
	length_parent = length_male;
	rho = rho_male.data();
	const size_t n = static_cast<size_t>(nsnp);
	alpha.assign(n * NS, 0.0);
	beta.assign(n * NS, 0.0);
	gamma.assign(n * NS, 0.0);
	scale.assign(n, 0.0);
	recomb.assign(n, 0.0);
	error_site.assign(n, 0.0);
}

int Pedwise::setHaps(unsigned char** parent, unsigned char** child, const std::string& sex) {
	parent_haps = parent;
	child_haps = child;
	// Only "1" selects the male tables and only "2" the female ones. Any other string throws
	// before the rates are reset.
	if (sex == "1") {
		rho = rho_male.data();
		length_parent = length_male;
		factor_parent = male_factor;
	} else if (sex == "2") {
		rho = rho_female.data();
		length_parent = length_female;
		factor_parent = female_factor;
	} else {
		throw myException("Parent-child model: parent sex [" + sex + "] is neither 1 (father) nor 2 (mother)");
	}
	error = 0.001;
	switch_parent = 0.0005;
	switch_child = 0.0005;
	return 0;
}

xorhmm::bit_factors<2> Pedwise::factors(int i) const {
	// Bit 1 is the parental row, bit 0 the child row.
	return {xorhmm::switchFactors(switch_child), xorhmm::meiosisFactors(rho[i], switch_parent)};
}

void Pedwise::explainMasks() {
	// Bit s of a site's mask: the child's row c equals the parent's row p.
	// The four alleles of a site index a table of the 16 possible masks.
	static const std::array<uint8_t, 16> table = [] {
		std::array<uint8_t, 16> t{};
		// State s compares child row s & 1 with parent row s >> 1. For key 6, with bits 1 and 2
		// set, states 1 and 2 match, so the mask is also 6.
		for (int key = 0; key < 16; ++key)
			for (int s = 0; s < NS; ++s)
				if (((key >> (2 + (s & 1))) & 1) == ((key >> (s >> 1)) & 1)) t[key] |= static_cast<uint8_t>(1u << s);
		return t;
	}();
	xorhmm::fillExplain<4>({parent_haps[0], parent_haps[1], child_haps[0], child_haps[1]}, table, nsnp, explain);
}

int Pedwise::forward() {
	if (nsnp == 0) return 0;
	explainMasks();
	// A site is weighted by error when the state does not explain it, and by 1 - error when it
	// does.
	const double E[2] = {error, 1.0 - error};  // [explained]
	xorhmm::forward<2>(nsnp, explain.data(), E, true, [this](int i) { return factors(i); }, alpha.data(), scale.data());
	return 0;
}

int Pedwise::backward() {
	const double E[2] = {error, 1.0 - error};
	xorhmm::backward<2>(nsnp, explain.data(), E, [this](int i) { return factors(i); }, scale.data(), beta.data());
	return 0;
}

int Pedwise::estep() {
	xi_parent_sum = 0.0;
	xi_child_sum = 0.0;
	if (nsnp == 0) return 0;
	forward();
	backward();
	xorhmm::statePosteriors<2>(nsnp, alpha.data(), beta.data(), gamma.data());
	const double E[2] = {error, 1.0 - error};
	double xi[2] = {0.0, 0.0};  // [bit]: child row, parental row
	// Before it is used, rho must lie in [0, 1) for each interval; otherwise the run ends, naming
	// the two sites.
	auto checkedFactors = [this](int i) {
		if (!(rho[i] >= 0.0 && rho[i] < 1.0))
			throw myException("Pedigree parent-child model, estimation step: recombination probability " +
			          sutils::double2str(rho[i], 6) + " out of range between sites " + sutils::int2str(i) + " and " +
			          sutils::int2str(i + 1));
		return factors(i);
	};
	xorhmm::changePosteriors<2>(nsnp, explain.data(), E, checkedFactors, alpha.data(), beta.data(), xi);
	xi_parent_sum = xi[1];
	xi_child_sum = xi[0];
	return 0;
}

int Pedwise::mstep() {
	if (nsnp == 0) return 0;
	const double n = static_cast<double>(nsnp);
	const double Se = xorhmm::errorPosteriors<2>(nsnp, explain.data(), gamma.data(), error_site);
	const double L = length_parent;
	// The expected recombinations L are subtracted from the parent's changes. For n = 1000, L = 5
	// and xi 15, the rate is 10 / 990 ≈ 0.0101. A denominator that is not positive sets the rate
	// to 0.
	const double den = n - 2.0 * L;
	switch_parent = den > 0.0 ? clampRate((xi_parent_sum - L) / den) : 0.0;
	switch_child = clampRate(xi_child_sum / n);
	error = clampRate(Se / n);
	return 0;
}

int Pedwise::EM(int maxit) {
	for (int it = 0; it < maxit; ++it) {
		const double sp = switch_parent, sc = switch_child, e = error;
		estep();
		mstep();
		const double change = std::fabs(switch_parent - sp) + std::fabs(switch_child - sc) + std::fabs(error - e);
		// The negated test also stops the loop when the change is NaN.
		if (!(change > 1e-5)) break;
	}
	return 0;
}

int Pedwise::viterbi() {
	// With no sites, no masks are built.
	if (nsnp > 0) explainMasks();
	xorhmm::viterbi<2>(nsnp, explain.data(), error, [this](int i) { return factors(i); }, alpha.data(), backtrack, path);
	return 0;
}

int Pedwise::estimateRecombination() {
	recomb.assign(static_cast<size_t>(nsnp), 0.0);
	EM(100);
	// The rates are read after the 100 EM iterations have fitted them.
	const double sp = switch_parent, sc = switch_child;
	// All four previous states; the child row's factor enters, the
	// parental row's is split into its recombination share.
	auto posterior = [&](int prev, int pos, double r) {
		double num = 0.0, den = 0.0;
		for (int b = 0; b < 2; ++b)
			for (int d = 0; d < 2; ++d)
				for (int a = 0; a < 2; ++a)
					for (int c = 0; c < 2; ++c) {
						const double w = alpha[prev * NS + 2 * b + d] * beta[pos * NS + 2 * a + c] * emission(2 * a + c, pos) *
						                 (c == d ? 1.0 - sc : sc);
						if (a == b) {
							num += w * sp * r;
							den += w * ((1.0 - r) * (1.0 - sp) + r * sp);
						} else {
							num += w * (1.0 - sp) * r;
							den += w * (r * (1.0 - sp) + (1.0 - r) * sp);
						}
					}
		return num / den;
	};
	xorhmm::stretchPosteriors(parent_haps, nsnp, cm, factor_parent, "Parent-child model", posterior, recomb);
	return 0;
}
