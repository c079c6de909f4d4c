#include "pedwise/hmm_trio.h"

#include <array>
#include <cmath>
#include <limits>

#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {
constexpr int NS = 8;  // states of the trio model
}

TrioHMM::TrioHMM(const std::vector<int>& positions, const geneticMap& map)
	: nsnp(static_cast<int>(positions.size())), nstate(NS), error(std::numeric_limits<double>::quiet_NaN()),
	  switch_child(error), switch_mother(error), switch_father(error), father_haps(nullptr), mother_haps(nullptr),
	  child_haps(nullptr), male_factor(pedwise_male_factor), female_factor(pedwise_female_factor), length_male(0.0),
	  length_female(0.0), xi_father_sum(0.0), xi_mother_sum(0.0), xi_child_sum(0.0) {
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
	error = switch_child = switch_mother = switch_father = 0.005;
	return 0;
}

void TrioHMM::factors(int i, double G[2], double H[2], double K[2]) const {
	const double rf = rho_male[i], rm = rho_female[i];
	const double sf = switch_father, sm = switch_mother, so = switch_child;
	G[0] = (1.0 - rf) * (1.0 - sf) + rf * sf;
	G[1] = rf * (1.0 - sf) + (1.0 - rf) * sf;
	H[0] = (1.0 - rm) * (1.0 - sm) + rm * sm;
	H[1] = rm * (1.0 - sm) + (1.0 - rm) * sm;
	K[0] = 1.0 - so;
	K[1] = so;
}

void TrioHMM::explainMasks() {
	// Bit s of the mask of a site: state s explains the site. The six
	// alleles of a site index a table of the 64 possible masks.
	static const std::array<uint8_t, 64> table = [] {
		std::array<uint8_t, 64> t{};
		for (int key = 0; key < 64; ++key) {
			const int F[2] = {key & 1, (key >> 1) & 1}, M[2] = {(key >> 2) & 1, (key >> 3) & 1}, C[2] = {(key >> 4) & 1, (key >> 5) & 1};
			for (int s = 0; s < NS; ++s) {
				const int f = s >> 2, m = (s >> 1) & 1, o = s & 1;
				if (C[o] == F[f] && C[1 - o] == M[m]) t[key] |= static_cast<uint8_t>(1u << s);
			}
		}
		return t;
	}();
	explain.resize(static_cast<size_t>(nsnp));
	for (int i = 0; i < nsnp; ++i) {
		const int key = (father_haps[0][i] & 1) | (father_haps[1][i] & 1) << 1 | (mother_haps[0][i] & 1) << 2 |
		                (mother_haps[1][i] & 1) << 3 | (child_haps[0][i] & 1) << 4 | (child_haps[1][i] & 1) << 5;
		explain[i] = table[key];
	}
}

namespace {

// out[s] = sum over q of T(q XOR s) x in[q] with T the product of the three
// per-bit factors, as three two-point passes (one per bit) instead of 64
// products.
inline void mix(const double* in, double* out, const double G[2], const double H[2], const double K[2]) {
	double t1[NS], t2[NS];
	for (int s = 0; s < NS; ++s) t1[s] = K[0] * in[s] + K[1] * in[s ^ 1];
	for (int s = 0; s < NS; ++s) t2[s] = H[0] * t1[s] + H[1] * t1[s ^ 2];
	for (int s = 0; s < NS; ++s) out[s] = G[0] * t2[s] + G[1] * t2[s ^ 4];
}

}  // namespace

int TrioHMM::forward() {
	if (nsnp == 0) return 0;
	explainMasks();
	const double E[2] = {error, 1.0 - error};  // [explained]
	double* a = alpha.data();
	// The first column is left unnormalised (scale 1); every later one is.
	for (int s = 0; s < NS; ++s) a[s] = E[(explain[0] >> s) & 1] / 8.0;
	scale[0] = 1.0;
	double G[2], H[2], K[2], mixed[NS];
	for (int i = 1; i < nsnp; ++i) {
		factors(i - 1, G, H, K);
		double* cur = a + i * NS;
		mix(a + (i - 1) * NS, mixed, G, H, K);
		double sum = 0.0;
		for (int s = 0; s < NS; ++s) {
			cur[s] = E[(explain[i] >> s) & 1] * mixed[s];
			sum += cur[s];
		}
		scale[i] = 1.0 / sum;
		for (int s = 0; s < NS; ++s) cur[s] *= scale[i];
	}
	return 0;
}

int TrioHMM::backward() {
	if (nsnp == 0) return 0;
	const double E[2] = {error, 1.0 - error};
	double* b = beta.data();
	for (int s = 0; s < NS; ++s) b[(nsnp - 1) * NS + s] = scale[nsnp - 1];
	double G[2], H[2], K[2], eb[NS], mixed[NS];
	for (int i = nsnp - 2; i >= 0; --i) {
		factors(i, G, H, K);
		const double* next = b + (i + 1) * NS;
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * next[s];
		mix(eb, mixed, G, H, K);
		double* cur = b + i * NS;
		for (int s = 0; s < NS; ++s) cur[s] = scale[i] * mixed[s];
	}
	return 0;
}

int TrioHMM::estep() {
	xi_father_sum = xi_mother_sum = xi_child_sum = 0.0;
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
	// Per interval, the pair posteriors alpha[q] T(q^s) E(s) beta[s] summed
	// by d = q XOR s (X[d]), so that the normaliser and the three sums of
	// pairs that change the father's row, the mother's row or the
	// orientation take eight products instead of the 64 x nsnp table.
	const double E[2] = {error, 1.0 - error};
	double G[2], H[2], K[2], eb[NS], X[NS];
	for (int i = 0; i + 1 < nsnp; ++i) {
		factors(i, G, H, K);
		for (int s = 0; s < NS; ++s) eb[s] = E[(explain[i + 1] >> s) & 1] * beta[(i + 1) * NS + s];
		for (int d = 0; d < NS; ++d) X[d] = 0.0;
		const double* a = &alpha[static_cast<size_t>(i) * NS];
		for (int q = 0; q < NS; ++q)
			for (int d = 0; d < NS; ++d) X[d] += a[q] * eb[q ^ d];
		double Z = 0.0, Nf = 0.0, Nm = 0.0, No = 0.0;
		for (int d = 0; d < NS; ++d) {
			const double x = G[d >> 2] * H[(d >> 1) & 1] * K[d & 1] * X[d];
			Z += x;
			if (d & 4) Nf += x;
			if (d & 2) Nm += x;
			if (d & 1) No += x;
		}
		xi_father_sum += Nf / Z;
		xi_mother_sum += Nm / Z;
		xi_child_sum += No / Z;
	}
	return 0;
}

int TrioHMM::mstep() {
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
	const double denF = n - 2.0 * length_male, denM = n - 2.0 * length_female;
	switch_father = denF > 0.0 ? clampRate((xi_father_sum - length_male) / denF) : 0.0;
	switch_mother = denM > 0.0 ? clampRate((xi_mother_sum - length_female) / denM) : 0.0;
	switch_child = clampRate(xi_child_sum / n);
	error = Se / n;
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
		if (!(change > 1e-5)) break;
	}
	return 0;
}

int TrioHMM::viterbi() {
	const size_t n = static_cast<size_t>(nsnp);
	path.assign(n, 0);
	backtrack.assign(n * NS, 0);
	if (nsnp == 0) return 0;
	explainMasks();
	const double logE[2] = {std::log(error), std::log(1.0 - error)};  // [explained]
	double* score = alpha.data();
	for (int s = 0; s < NS; ++s) score[s] = logE[(explain[0] >> s) & 1] - std::log(8.0);
	double logT[NS];
	for (int i = 1; i < nsnp; ++i) {
		const double rf = rho_male[i - 1], rm = rho_female[i - 1];
		const double sf = switch_father, sm = switch_mother, so = switch_child;
		const double logG[2] = {std::log((1.0 - rf) * (1.0 - sf) + rf * sf), std::log(rf * (1.0 - sf) + (1.0 - rf) * sf)};
		const double logH[2] = {std::log((1.0 - rm) * (1.0 - sm) + rm * sm), std::log(rm * (1.0 - sm) + (1.0 - rm) * sm)};
		const double logK[2] = {std::log(1.0 - so), std::log(so)};
		for (int d = 0; d < NS; ++d) logT[d] = logG[d >> 2] + logH[(d >> 1) & 1] + logK[d & 1];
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

void TrioHMM::stretchPosteriors(unsigned char** parent, int parentBit, double factor, double sw, std::vector<double>& out) {
	auto het = [parent](int l) { return parent[0][l] != parent[1][l]; };
	int prev = 0;
	while (prev < nsnp && !het(prev)) ++prev;
	if (prev >= nsnp) return;
	for (;;) {
		int pos = prev + 1;
		while (pos < nsnp && !het(pos)) ++pos;
		if (pos >= nsnp) break;  // the tail from the last heterozygous site stays 0
		const double d = cm[pos] - cm[prev];
		const double r = 1.0 - std::exp(-factor * (d > 0.0 ? d : 0.0) / 100.0);
		double num = 0.0, den = 0.0;
		// Previous states of orientation 0 only; the other parent's and the
		// orientation's factors do not enter.
		for (int q = 0; q < NS; q += 2)
			for (int s = 0; s < NS; ++s) {
				const double w = alpha[prev * NS + q] * beta[pos * NS + s] * emission(s, pos);
				if (((q ^ s) & parentBit) == 0) {
					num += w * (sw * r);
					den += w * ((1.0 - r) * (1.0 - sw) + r * sw);
				} else {
					num += w * ((1.0 - sw) * r);
					den += w * (r * (1.0 - sw) + (1.0 - r) * sw);
				}
			}
		const double recp = num / den;
		if (!(recp >= 0.0 && recp <= 1.0))
			LOG.error("Trio model: recombination posterior " + sutils::double2str(recp, 6) + " out of range between sites " +
			          sutils::int2str(prev) + " and " + sutils::int2str(pos));
		for (int l = prev; l < pos; ++l) out[l] = recp;
		prev = pos;
	}
}

int TrioHMM::estimateRecombination() {
	recomb_father.assign(static_cast<size_t>(nsnp), 0.0);
	recomb_mother.assign(static_cast<size_t>(nsnp), 0.0);
	EM(100);
	stretchPosteriors(father_haps, 4, male_factor, switch_father, recomb_father);
	stretchPosteriors(mother_haps, 2, female_factor, switch_mother, recomb_mother);
	return 0;
}
