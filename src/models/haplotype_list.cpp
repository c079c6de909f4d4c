/*
 * Runs the copying model of one target haplotype over a listed subset of candidate haplotypes.
 * forwardPass normalises every site's row to sum 1 and records each sum in Fs. backwardPass
 * rescales with those sums, so F[j][l] × B[j][l] is the posterior of copying l at site j. The fast
 * pair instead keeps unnormalised rows with running sums and rescales every rescale_every sites.
 * The expectation variants run forward then backward and reduce the products to mismatch and
 * switch posteriors, allele posteriors at masked sites, or per-haplotype copying means. A backward
 * call must receive the Fs of a forward call on the same target, parameters and mask.
 */
#include "models/haplotype_list.h"

#include <cmath>
#include <string>

#include "objects/hmm_parameters.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Sites at which the fast passes rescale their values.
constexpr int rescale_every = 50;

// A null mask means no site is masked.
bool masked(const std::vector<bool>* mask, int j) { return mask && (*mask)[static_cast<size_t>(j)]; }

// A sum of zero, below the smallest positive double or not a number would
// spread not-a-number values into the caller's accumulators.
void checkSum(const char* step, int j, double sum) {
	if (sum < 1e-300 || !std::isfinite(sum))
		throw myException(std::string(std::isnan(sum) ? "NaN in " : "Underflow in ") + step + " / s=" + sutils::int2str(j)
			+ " sp=" + sutils::double2str(sum, 10));
}

// Divides the values and their sum by the sum, which becomes 1.
void rescale(std::vector<double>& v, double& sum) {
	// sum is nonzero here, because checkSum has already run on it.
	for (double& x : v) x /= sum;
	sum = 1.0;
}

// Every row is reset to zeros of length L, so no values from a previous target remain.
void sizeTable(haplotype_list::Table& T, int n, size_t L) {
	T.resize(static_cast<size_t>(n));
	for (auto& row : T) row.assign(L, 0.0);
}

}  // namespace

haplotype_list::haplotype_list(const std::vector<chaplotype>& hapsG, const std::vector<bool>& cond_mask) : haplotypes(hapsG) {
	if (cond_mask.size() != hapsG.size())
		throw myException("haplotype_list: the mask has " + sutils::long2str(static_cast<long>(cond_mask.size()))
			+ " flags for " + sutils::long2str(static_cast<long>(hapsG.size())) + " haplotypes");
	// Scanning in index order keeps list increasing. For example, flags {1, 0, 1} give list {0,
	// 2}.
	for (size_t i = 0; i < cond_mask.size(); i++)
		if (cond_mask[i]) list.push_back(static_cast<int>(i));
	if (list.empty()) throw myException("haplotype_list: no haplotype selected to copy from");
}

haplotype_list::~haplotype_list() = default;

void haplotype_list::check(const char* step, int n, const hmm_parameters& P, const std::vector<bool>* mask) const {
	const std::string where = std::string("haplotype_list::") + step + ": ";
	// Interval j lies between sites j and j + 1, so n sites need n - 1 entries; n of 0 or 1 needs
	// none.
	if (n > 1 && P.rho.size() < static_cast<size_t>(n - 1))
		throw myException(where + "the parameters cover " + sutils::long2str(static_cast<long>(P.rho.size()) + 1)
			+ " sites, the target has " + sutils::int2str(n));
	if (mask && mask->size() < static_cast<size_t>(n))
		throw myException(where + "the mask covers " + sutils::long2str(static_cast<long>(mask->size()))
			+ " sites, the target has " + sutils::int2str(n));
	for (int l : list)
		if (haplotypes[static_cast<size_t>(l)].size() < static_cast<uint32_t>(n))
			throw myException(where + "haplotype " + sutils::int2str(l) + " has fewer sites than the target ("
				+ sutils::int2str(n) + ")");
}

// At a skipped (masked) site the row is left unchanged, yet it is still summed and checked.
double haplotype_list::emitAndSum(std::vector<double>& v, const chaplotype& h, int j, const hmm_parameters& P, bool skip,
                                  const char* step) const {
	if (!skip) {
		const bool a = h[j];
		for (size_t l = 0; l < list.size(); l++) v[l] *= haplotypes[static_cast<size_t>(list[l])][j] == a ? P.match : P.mismatch;
	}
	double sum = 0.0;
	for (double x : v) sum += x;
	checkSum(step, j, sum);
	return sum;
}

void haplotype_list::forwardPass(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>* mask, Table& F,
                                 std::vector<double>& Fs) const {
	const int n = static_cast<int>(h.size());
	const size_t L = list.size();
	check("forward", n, P, mask);
	sizeTable(F, n, L);
	Fs.assign(static_cast<size_t>(n), 0.0);
	for (int j = 0; j < n; j++) {
		std::vector<double>& f = F[static_cast<size_t>(j)];
		// The previous row sums to 1, so a switch adds rho_k to every state.
		for (size_t l = 0; l < L; l++) f[l] = j == 0 ? 1.0 / static_cast<double>(L) : F[j - 1][l] * P.nrho[j - 1] + P.rho_k[j - 1];
		// Dividing by this sum makes the row sum to 1, which the next site's switch term assumes.
		const double sum = emitAndSum(f, h, j, P, masked(mask, j), "haplotype_list::forward");
		Fs[static_cast<size_t>(j)] = sum;
		for (double& v : f) v /= sum;
	}
}

void haplotype_list::backwardPass(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>* mask, Table& B,
                                  const std::vector<double>& Fs) const {
	const int n = static_cast<int>(h.size());
	const size_t L = list.size();
	check("backward", n, P, mask);
	if (Fs.size() < static_cast<size_t>(n))
		throw myException("haplotype_list::backward: the forward sums cover fewer sites than the target");
	sizeTable(B, n, L);
	// An empty target leaves B empty.
	if (n == 0) return;
	for (double& v : B[static_cast<size_t>(n - 1)]) v = 1.0;
	for (int j = n - 2; j >= 0; j--) {
		const std::vector<double>& next = B[static_cast<size_t>(j + 1)];
		std::vector<double>& b = B[static_cast<size_t>(j)];
		// Scaling by the next site's forward sum keeps B on the same per-site scale as the
		// normalised forward rows.
		const double scale = 1.0 / Fs[static_cast<size_t>(j + 1)];
		if (masked(mask, j + 1)) {
			// No emission at the next site; a switch reaches each listed
			// haplotype with rho / K, as in the forward pass.
			double R = 0.0;
			for (double v : next) R += v;
			for (size_t l = 0; l < L; l++) b[l] = (P.nrho[j] * next[l] + P.rho_k[j] * R) * scale;
		} else {
			const bool a = h[j + 1];
			// R weights the next row by match_k or mismatch_k from P; this is the switch term of
			// every state.
			double R = 0.0;
			for (size_t l = 0; l < L; l++) R += (haplotypes[static_cast<size_t>(list[l])][j + 1] == a ? P.match_k : P.mismatch_k) * next[l];
			for (size_t l = 0; l < L; l++) {
				const double e = haplotypes[static_cast<size_t>(list[l])][j + 1] == a ? P.match : P.mismatch;
				b[l] = (P.nrho[j] * next[l] * e + P.rho[j] * R) * scale;
			}
		}
	}
}

void haplotype_list::forward(const chaplotype& h, const hmm_parameters& P, Table& F, std::vector<double>& Fs) const {
	forwardPass(h, P, nullptr, F, Fs);
}

void haplotype_list::forward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
                             std::vector<double>& Fs) const {
	forwardPass(h, P, &mask, F, Fs);
}

void haplotype_list::backward(const chaplotype& h, const hmm_parameters& P, Table& B, const std::vector<double>& Fs) const {
	backwardPass(h, P, nullptr, B, Fs);
}

void haplotype_list::backward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& B,
                              const std::vector<double>& Fs) const {
	backwardPass(h, P, &mask, B, Fs);
}

void haplotype_list::fastforward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
                                 std::vector<double>& Fs) const {
	const int n = static_cast<int>(h.size());
	const size_t L = list.size();
	check("fastforward", n, P, &mask);
	sizeTable(F, n, L);
	Fs.assign(static_cast<size_t>(n), 0.0);
	for (int j = 0; j < n; j++) {
		std::vector<double>& f = F[static_cast<size_t>(j)];
		for (size_t l = 0; l < L; l++)
			f[l] = j == 0 ? 1.0 / static_cast<double>(L) : F[j - 1][l] * P.nrho[j - 1] + P.rho_k[j - 1] * Fs[j - 1];
		Fs[static_cast<size_t>(j)] = emitAndSum(f, h, j, P, mask[static_cast<size_t>(j)], "haplotype_list::fastforward");
		// Rows 0, 50, 100, … are divided by their sums; the rows between stay on the scale of the
		// last rescaled one.
		if (j % rescale_every == 0) rescale(f, Fs[static_cast<size_t>(j)]);
	}
}

void haplotype_list::fastbackward(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& B,
                                  std::vector<double>& Bs) const {
	const int n = static_cast<int>(h.size());
	const size_t L = list.size();
	check("fastbackward", n, P, &mask);
	sizeTable(B, n, L);
	Bs.assign(static_cast<size_t>(n), 0.0);
	for (int j = n - 1; j >= 0; j--) {
		std::vector<double>& b = B[static_cast<size_t>(j)];
		for (size_t l = 0; l < L; l++)
			b[l] = j == n - 1 ? 1.0 / static_cast<double>(L) : B[j + 1][l] * P.nrho[j] + P.rho_k[j] * Bs[j + 1];
		// The last site's emission counts too: the value before it (at a
		// masked site) must see the data of every later site.
		Bs[static_cast<size_t>(j)] = emitAndSum(b, h, j, P, mask[static_cast<size_t>(j)], "haplotype_list::fastbackward");
		// Same rescaling rule as fastforward, counted from site 0 while walking down.
		if (j % rescale_every == 0) rescale(b, Bs[static_cast<size_t>(j)]);
	}
}

void haplotype_list::expectation(const chaplotype& h, const hmm_parameters& P, Table& F, Table& B,
                                 std::vector<double>& mismatch_post, std::vector<double>& switch_post) const {
	const int n = static_cast<int>(h.size());
	// The accumulators must already cover the sites: they are only added to.
	if (mismatch_post.size() < static_cast<size_t>(n) || (n > 0 && switch_post.size() < static_cast<size_t>(n - 1)))
		throw myException("haplotype_list::expectation: the posterior vectors cover fewer sites than the target");
	std::vector<double> Fs;
	forwardPass(h, P, nullptr, F, Fs);
	backwardPass(h, P, nullptr, B, Fs);
	const size_t L = list.size();
	for (int j = 0; j < n; j++) {
		const bool a = h[j];
		double Mt = 0.0, Ms = 0.0;
		for (size_t l = 0; l < L; l++) {
			// This product is the posterior of copying l at site j. It goes to Mt when l's allele
			// matches the target's, and to Ms otherwise.
			const double p = F[j][l] * B[j][l];
			if (haplotypes[static_cast<size_t>(list[l])][j] == a) Mt += p;
			else Ms += p;
		}
		mismatch_post[static_cast<size_t>(j)] += Ms / (Mt + Ms);
	}
	for (int j = 0; j + 1 < n; j++) {
		const bool a = h[j + 1];
		// eb is the next site's emission times its scaled backward value. No switch carries
		// F[j][l] through nrho, while a switch enters with rho_k; F[j] sums to 1, so no forward
		// factor is needed there.
		const double scale = 1.0 / Fs[static_cast<size_t>(j + 1)];
		double Sn = 0.0, Ss = 0.0;
		for (size_t l = 0; l < L; l++) {
			const double eb = (haplotypes[static_cast<size_t>(list[l])][j + 1] == a ? P.match : P.mismatch) * B[j + 1][l] * scale;
			Sn += F[j][l] * P.nrho[j] * eb;
			Ss += eb * P.rho_k[j];
		}
		switch_post[static_cast<size_t>(j)] += Ss / (Ss + Sn);
	}
}

// At masked sites A0 and A1 weight each listed haplotype's posterior by the emission of allele 0
// and of allele 1. Their ratio cancels any constant per site, which is why the fast tables also
// work here.
void haplotype_list::maskedPosteriors(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask,
                                      const Table& F, const Table& B, std::vector<double>& p0) const {
	const int n = static_cast<int>(h.size());
	const size_t L = list.size();
	for (int j = 0; j < n; j++) {
		if (!mask[static_cast<size_t>(j)]) continue;
		double A0 = 0.0, A1 = 0.0;
		for (size_t l = 0; l < L; l++) {
			const double p = F[j][l] * B[j][l];
			const bool allele = haplotypes[static_cast<size_t>(list[l])][j];
			A0 += p * (allele ? P.mismatch : P.match);
			A1 += p * (allele ? P.match : P.mismatch);
		}
		p0[static_cast<size_t>(j)] = A0 / (A0 + A1);
	}
}

void haplotype_list::expectation(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
                                 Table& B, std::vector<double>& p0) const {
	if (p0.size() < h.size()) throw myException("haplotype_list::expectation: p0 covers fewer sites than the target");
	std::vector<double> Fs;
	forwardPass(h, P, &mask, F, Fs);
	backwardPass(h, P, &mask, B, Fs);
	maskedPosteriors(h, P, mask, F, B, p0);
}

void haplotype_list::fastexpectation(const chaplotype& h, const hmm_parameters& P, const std::vector<bool>& mask, Table& F,
                                     Table& B, std::vector<double>& p0) const {
	if (p0.size() < h.size()) throw myException("haplotype_list::fastexpectation: p0 covers fewer sites than the target");
	std::vector<double> Fs, Bs;
	fastforward(h, P, mask, F, Fs);
	fastbackward(h, P, mask, B, Bs);
	maskedPosteriors(h, P, mask, F, B, p0);
}

void haplotype_list::expectation(int row, const std::vector<std::vector<int>>& targets, const std::vector<int>& column,
                                 const hmm_parameters& P, std::vector<std::vector<float>>& out, Table& F, Table& B) const {
	// The row, every listed haplotype's output column and every target are checked before anything
	// is added.
	if (row < 0 || static_cast<size_t>(row) >= targets.size() || static_cast<size_t>(row) >= out.size())
		throw myException("haplotype_list::expectation: row " + sutils::int2str(row) + " out of range");
	std::vector<float>& cells = out[static_cast<size_t>(row)];
	for (int l : list)
		if (static_cast<size_t>(l) >= column.size() || column[static_cast<size_t>(l)] < 0
		    || static_cast<size_t>(column[static_cast<size_t>(l)]) >= cells.size())
			throw myException("haplotype_list::expectation: no output column for haplotype " + sutils::int2str(l));
	const std::vector<int>& row_targets = targets[static_cast<size_t>(row)];
	for (int t : row_targets)
		if (t < 0 || static_cast<size_t>(t) >= haplotypes.size())
			throw myException("haplotype_list::expectation: target " + sutils::int2str(t) + " is not a haplotype");
	const size_t L = list.size();
	std::vector<double> Fs, sums(L);
	for (int t : row_targets) {
		const chaplotype& h = haplotypes[static_cast<size_t>(t)];
		const int n = static_cast<int>(h.size());
		// An empty target adds nothing, but it still counts in the denominator of weight.
		if (n == 0) continue;
		forwardPass(h, P, nullptr, F, Fs);
		backwardPass(h, P, nullptr, B, Fs);
		sums.assign(L, 0.0);
		for (int j = 0; j < n; j++)
			for (size_t l = 0; l < L; l++) sums[l] += F[j][l] * B[j][l];
		// Each product is averaged over sites and the row's targets. For example, 2 targets of 100
		// sites give weight 1/200.
		const double weight = 1.0 / (static_cast<double>(n) * static_cast<double>(row_targets.size()));
		for (size_t l = 0; l < L; l++) cells[static_cast<size_t>(column[static_cast<size_t>(list[l])])] += static_cast<float>(sums[l] * weight);
	}
}
