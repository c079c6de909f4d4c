#include "pedwise/hmm_duo.h"

#include <array>
#include <cmath>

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
	if (sex == "1") {
		rho = rho_male.data();
		length_parent = length_male;
		factor_parent = male_factor;
	} else if (sex == "2") {
		rho = rho_female.data();
		length_parent = length_female;
		factor_parent = female_factor;
	} else {
		LOG.error("Parent-child model: parent sex [" + sex + "] is neither 1 (father) nor 2 (mother)");
	}
	error = 0.001;
	switch_parent = 0.0005;
	switch_child = 0.0005;
	return 0;
}

void Pedwise::factors(int i, double A[2], double B[2]) const {
	const double r = rho[i], sp = switch_parent, sc = switch_child;
	A[0] = (1.0 - r) * (1.0 - sp) + r * sp;
	A[1] = r * (1.0 - sp) + (1.0 - r) * sp;
	B[0] = 1.0 - sc;
	B[1] = sc;
}

void Pedwise::explainMasks() {
	// Bit s of a site's mask: the child's row c equals the parent's row p.
	// The four alleles of a site index a table of the 16 possible masks.
	static const std::array<uint8_t, 16> table = [] {
		std::array<uint8_t, 16> t{};
		for (int key = 0; key < 16; ++key)
			for (int s = 0; s < NS; ++s)
				if (((key >> (2 + (s & 1))) & 1) == ((key >> (s >> 1)) & 1)) t[key] |= static_cast<uint8_t>(1u << s);
		return t;
	}();
	explain.resize(static_cast<size_t>(nsnp));
	for (int i = 0; i < nsnp; ++i) {
		const int key = (parent_haps[0][i] & 1) | (parent_haps[1][i] & 1) << 1 | (child_haps[0][i] & 1) << 2 |
		                (child_haps[1][i] & 1) << 3;
		explain[i] = table[key];
	}
}

namespace {

// out[s] = sum over q of A(parental row changes) B(child row changes) x
// in[q], as two two-point passes.
inline void mix(const double* in, double* out, const double A[2], const double B[2]) {
	double t[NS];
	for (int s = 0; s < NS; ++s) t[s] = B[0] * in[s] + B[1] * in[s ^ 1];
	for (int s = 0; s < NS; ++s) out[s] = A[0] * t[s] + A[1] * t[s ^ 2];
}

}  // namespace

int Pedwise::forward() {
	if (nsnp == 0) return 0;
	explainMasks();
	const double E[2] = {error, 1.0 - error};  // [explained]
	double* a = alpha.data();
	double sum = 0.0;
	for (int s = 0; s < NS; ++s) {
		a[s] = E[(explain[0] >> s) & 1] / 4.0;
		sum += a[s];
	}
	scale[0] = 1.0 / sum;
	for (int s = 0; s < NS; ++s) a[s] *= scale[0];
	double A[2], B[2], mixed[NS];
	for (int i = 1; i < nsnp; ++i) {
		factors(i - 1, A, B);
		mix(a + (i - 1) * NS, mixed, A, B);
		double* cur = a + i * NS;
		sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			cur[s] = E[(explain[i] >> s) & 1] * mixed[s];
			sum += cur[s];
		}
		scale[i] = 1.0 / sum;
		for (int s = 0; s < NS; ++s) cur[s] *= scale[i];
	}
	return 0;
}

int Pedwise::backward() {
	if (nsnp == 0) return 0;
	const double E[2] = {error, 1.0 - error};
	double* b = beta.data();
	for (int s = 0; s < NS; ++s) b[(nsnp - 1) * NS + s] = scale[nsnp - 1];
	double A[2], B[2], eb[NS], mixed[NS];
	for (int i = nsnp - 2; i >= 0; --i) {
		factors(i, A, B);
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * b[(i + 1) * NS + s];
		mix(eb, mixed, A, B);
		for (int s = 0; s < NS; ++s) b[i * NS + s] = scale[i] * mixed[s];
	}
	return 0;
}

int Pedwise::estep() {
	xi_parent_sum = 0.0;
	xi_child_sum = 0.0;
	if (nsnp == 0) return 0;
	forward();
	backward();
	for (int i = 0; i < nsnp; ++i) {
		double* g = &gamma[static_cast<size_t>(i) * NS];
		double sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			g[s] = alpha[i * NS + s] * beta[i * NS + s];
			sum += g[s];
		}
		for (int s = 0; s < NS; ++s) g[s] /= sum;
	}
	// Pair posteriors alpha[q] T(q^s) E(s) beta[s] of an interval summed by
	// d = q XOR s: the normaliser and the sums of the pairs that change the
	// parental or the child row, without the 16 x nsnp table.
	const double E[2] = {error, 1.0 - error};
	double A[2], B[2], eb[NS], X[NS];
	for (int i = 0; i + 1 < nsnp; ++i) {
		if (!(rho[i] >= 0.0 && rho[i] < 1.0))
			LOG.error("Pedigree parent-child model, estimation step: recombination probability " +
			          sutils::double2str(rho[i], 6) + " out of range between sites " + sutils::int2str(i) + " and " +
			          sutils::int2str(i + 1));
		factors(i, A, B);
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * beta[(i + 1) * NS + s];
		const double* a = &alpha[static_cast<size_t>(i) * NS];
		for (int d = 0; d < NS; ++d) X[d] = a[0] * eb[d] + a[1] * eb[1 ^ d] + a[2] * eb[2 ^ d] + a[3] * eb[3 ^ d];
		double Z = 0.0, Np = 0.0, Nc = 0.0;
		for (int d = 0; d < NS; ++d) {
			const double x = A[d >> 1] * B[d & 1] * X[d];
			Z += x;
			if (d & 2) Np += x;
			if (d & 1) Nc += x;
		}
		xi_parent_sum += Np / Z;
		xi_child_sum += Nc / Z;
	}
	return 0;
}

int Pedwise::mstep() {
	if (nsnp == 0) return 0;
	const double n = static_cast<double>(nsnp);
	error_site.assign(static_cast<size_t>(nsnp), 0.0);
	double Se = 0.0;
	for (int i = 0; i < nsnp; ++i)
		for (int s = 0; s < NS; ++s)
			if (!((explain[i] >> s) & 1)) {
				error_site[i] += gamma[i * NS + s];
				Se += gamma[i * NS + s];
			}
	const double L = length_parent;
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
		if (!(change > 1e-5)) break;
	}
	return 0;
}

int Pedwise::viterbi() {
	const size_t n = static_cast<size_t>(nsnp);
	path.assign(n, 0);
	backtrack.assign(n * NS, 0);
	if (nsnp == 0) return 0;
	explainMasks();
	const double logE[2] = {std::log(error), std::log(1.0 - error)};  // [explained]
	double* score = alpha.data();
	for (int s = 0; s < NS; ++s) score[s] = logE[(explain[0] >> s) & 1] - std::log(4.0);
	double logT[4];
	for (int i = 1; i < nsnp; ++i) {
		const double r = rho[i - 1], sp = switch_parent, sc = switch_child;
		const double logAsame = std::log((1.0 - r) * (1.0 - sp) + r * sp);
		const double logAdiff = std::log(r * (1.0 - sp) + (1.0 - r) * sp);
		const double logBsame = std::log(1.0 - sc), logBdiff = std::log(sc);
		logT[0] = logAsame + logBsame;
		logT[1] = logAsame + logBdiff;
		logT[2] = logAdiff + logBsame;
		logT[3] = logAdiff + logBdiff;
		const double* prev = score + (i - 1) * NS;
		double* cur = score + i * NS;
		for (int s = 0; s < NS; ++s) {
			int best = 0;
			double bestv = logT[s] + prev[0];
			for (int q = 1; q < NS; ++q) {
				const double v = logT[q ^ s] + prev[q];
				if (v > bestv) {
					bestv = v;
					best = q;
				}
			}
			backtrack[i * NS + s] = static_cast<uint8_t>(best);
			cur[s] = logE[(explain[i] >> s) & 1] + bestv;
		}
	}
	const double* last = score + (nsnp - 1) * NS;
	int best = 0;
	for (int s = 1; s < NS; ++s)
		if (last[s] > last[best]) best = s;
	path[n - 1] = static_cast<uint8_t>(best);
	for (int i = nsnp - 2; i >= 0; --i) path[i] = backtrack[(i + 1) * NS + path[i + 1]];
	return 0;
}

int Pedwise::estimateRecombination() {
	recomb.assign(static_cast<size_t>(nsnp), 0.0);
	EM(100);
	auto het = [this](int l) { return parent_haps[0][l] != parent_haps[1][l]; };
	int prev = 0;
	while (prev < nsnp && !het(prev)) ++prev;
	if (prev >= nsnp) return 0;
	const double sp = switch_parent, sc = switch_child;
	for (;;) {
		int pos = prev + 1;
		while (pos < nsnp && !het(pos)) ++pos;
		if (pos >= nsnp) break;  // the tail from the last heterozygous site stays 0
		const double d = cm[pos] - cm[prev];
		const double r = 1.0 - std::exp(-factor_parent * (d > 0.0 ? d : 0.0) / 100.0);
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
		const double recp = num / den;
		if (!(recp >= 0.0 && recp <= 1.0))
			LOG.error("Parent-child model: recombination posterior " + sutils::double2str(recp, 6) +
			          " out of range between sites " + sutils::int2str(prev) + " and " + sutils::int2str(pos));
		for (int l = prev; l < pos; ++l) recomb[l] = recp;
		prev = pos;
	}
	return 0;
}
