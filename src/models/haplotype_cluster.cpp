#include "models/haplotype_cluster.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "objects/hmm_parameters.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

namespace {

constexpr double min_freq = 0.001;
constexpr double max_freq = 0.999;

}  // namespace

haplotype_cluster::haplotype_cluster(int K_, const std::vector<chaplotype>& haplotypes_, const std::vector<bool>& mask_,
                                     const hmm_parameters* parameters_)
	: haplotypes(haplotypes_), mask(mask_), parameters(parameters_), K(K_) {
	if (K < 1) throw myException("haplotype_cluster: at least 1 cluster needed, found " + sutils::int2str(K));
	if (!parameters) throw myException("haplotype_cluster: no copying-model parameters");
	if (mask.size() != haplotypes.size())
		throw myException("haplotype_cluster: the mask has " + sutils::long2str(static_cast<long>(mask.size())) + " flags for "
			+ sutils::long2str(static_cast<long>(haplotypes.size())) + " haplotypes");
	const size_t S = parameters->rho.size() + 1;
	for (size_t h = 0; h < mask.size(); h++) {
		if (!mask[h]) continue;
		if (haplotypes[h].size() < S)
			throw myException("haplotype_cluster: haplotype " + sutils::long2str(static_cast<long>(h)) + " has "
				+ sutils::long2str(static_cast<long>(haplotypes[h].size())) + " sites, "
				+ sutils::long2str(static_cast<long>(S)) + " expected");
		selected.push_back(static_cast<int>(h));
	}
	allele_freq.assign(S, std::vector<double>(static_cast<size_t>(K)));
	for (auto& site : allele_freq)
		for (double& f : site) f = putils::getRandom();
	cluster_weight.assign(S, std::vector<double>(static_cast<size_t>(K), 1.0 / K));
}

haplotype_cluster::~haplotype_cluster() = default;

double haplotype_cluster::iterate() {
	const size_t S = allele_freq.size(), k_count = static_cast<size_t>(K);
	const std::vector<double>& rho = parameters->rho;
	const std::vector<double>& nrho = parameters->nrho;
	// Per haplotype, reused: [site][cluster] forward, backward, emission;
	// [site] scaling sums.
	std::vector<std::vector<double>> f(S, std::vector<double>(k_count)), b = f, e = f;
	std::vector<double> c(S);
	// Summed over the selected haplotypes: expected cluster occupancy, the
	// same at allele 1, and expected jumps into each cluster.
	std::vector<std::vector<double>> occupied(S, std::vector<double>(k_count, 0.0)), carrying1 = occupied, jumps = occupied;
	double loglik = 0.0;
	for (int hap : selected) {
		const chaplotype& H = haplotypes[static_cast<size_t>(hap)];
		for (size_t s = 0; s < S; s++) {
			const bool allele = H[static_cast<int>(s)];
			for (size_t k = 0; k < k_count; k++) e[s][k] = allele ? allele_freq[s][k] : 1.0 - allele_freq[s][k];
		}
		for (size_t s = 0; s < S; s++) {
			double sum = 0.0;
			for (size_t k = 0; k < k_count; k++) {
				// f[s - 1] sums to 1, so a jump lands in k with the site's weight.
				const double prior = s == 0 ? cluster_weight[0][k] : nrho[s - 1] * f[s - 1][k] + rho[s - 1] * cluster_weight[s][k];
				f[s][k] = prior * e[s][k];
				sum += f[s][k];
			}
			if (!(sum > 1e-300) || !std::isfinite(sum))
				throw myException("Underflow in haplotype_cluster::iterate / h=" + sutils::int2str(hap) + " s="
					+ sutils::long2str(static_cast<long>(s)) + " sp=" + sutils::double2str(sum, 10));
			c[s] = sum;
			for (double& v : f[s]) v /= sum;
			loglik += std::log(sum);
		}
		std::fill(b[S - 1].begin(), b[S - 1].end(), 1.0);
		for (size_t s = S - 1; s-- > 0;) {
			double P = 0.0;
			for (size_t k = 0; k < k_count; k++) P += e[s + 1][k] * b[s + 1][k] * cluster_weight[s + 1][k];
			for (size_t k = 0; k < k_count; k++) b[s][k] = (nrho[s] * e[s + 1][k] * b[s + 1][k] + rho[s] * P) / c[s + 1];
		}
		for (size_t s = 0; s < S; s++) {
			const bool allele = H[static_cast<int>(s)];
			for (size_t k = 0; k < k_count; k++) {
				const double g = f[s][k] * b[s][k];
				occupied[s][k] += g;
				if (allele) carrying1[s][k] += g;
				// The jump before site s lands in k with the site's emission
				// still to come: scaled by that site's sum like f and b.
				jumps[s][k] += s == 0 ? g : rho[s - 1] * cluster_weight[s][k] * b[s][k] * e[s][k] / c[s];
			}
		}
	}
	for (size_t s = 0; s < S; s++) {
		double total_jumps = 0.0;
		for (size_t k = 0; k < k_count; k++) total_jumps += jumps[s][k];
		for (size_t k = 0; k < k_count; k++) {
			// A zero count (nothing selected, or a cluster whose weight
			// underflowed) carries no information: keep the value held.
			if (occupied[s][k] > 0.0) allele_freq[s][k] = std::clamp(carrying1[s][k] / occupied[s][k], min_freq, max_freq);
			if (total_jumps > 0.0) cluster_weight[s][k] = jumps[s][k] / total_jumps;
		}
	}
	return loglik;
}
