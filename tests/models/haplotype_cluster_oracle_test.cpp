// The haplotype cluster model against the brute-force reference: every
// cluster path of every selected haplotype weighed one by one gives the
// log-likelihood, the expected occupancies and the expected jumps into each
// cluster, hence the EM step that iterate() must make.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "models/haplotype_cluster.h"
#include "objects/hmm_parameters.h"
#include "segment_test_helpers.h"
#include "utils/lfile.h"
#include "utils/putils.h"

namespace {

constexpr double tolerance = 1e-12;

hmm_parameters parameters(std::mt19937& rng, int S) { return segtest::randomParameters(rng, S, 10, 1); }

std::vector<chaplotype> randomHaplotypes(std::mt19937& rng, int count, int S) { return segtest::randomHaplotypes(rng, count, S); }

struct step {
	double loglik = 0.0;
	std::vector<std::vector<double>> freq, weight;   // [site][cluster], the M-step before the frequency bounds
};

// Every path z of clusters: weight = w[0][z0] e[0][z0] x product over s >= 1
// of (nrho[s-1] if z stays + rho[s-1] w[s][z_s]) e[s][z_s]. A jump before
// site s into z_s takes the rho share of that factor.
step bruteForce(const haplotype_cluster& C, const hmm_parameters& P) {
	const int S = C.sites(), K = C.K;
	const auto& f = C.allele_freq;
	const auto& w = C.cluster_weight;
	std::vector<std::vector<double>> occupied(S, std::vector<double>(K, 0.0)), carrying1 = occupied, jumps = occupied;
	step out;
	for (int hap : C.selected) {
		const chaplotype& H = C.haplotypes[hap];
		std::vector<std::vector<double>> occ(S, std::vector<double>(K, 0.0)), jmp = occ;
		double total = 0.0;
		std::vector<int> z(S, 0);
		while (true) {
			double p = 1.0;
			for (int s = 0; s < S; s++) {
				p *= s == 0 ? w[0][z[0]] : (z[s] == z[s - 1] ? P.nrho[s - 1] : 0.0) + P.rho[s - 1] * w[s][z[s]];
				p *= H[s] ? f[s][z[s]] : 1.0 - f[s][z[s]];
			}
			total += p;
			for (int s = 0; s < S; s++) {
				occ[s][z[s]] += p;
				if (s > 0)
					jmp[s][z[s]] += p * P.rho[s - 1] * w[s][z[s]] / ((z[s] == z[s - 1] ? P.nrho[s - 1] : 0.0) + P.rho[s - 1] * w[s][z[s]]);
			}
			int s = 0;
			while (s < S && ++z[s] == K) z[s++] = 0;
			if (s == S) break;
		}
		out.loglik += std::log(total);
		for (int s = 0; s < S; s++)
			for (int k = 0; k < K; k++) {
				occupied[s][k] += occ[s][k] / total;
				if (H[s]) carrying1[s][k] += occ[s][k] / total;
				jumps[s][k] += (s == 0 ? occ[s][k] : jmp[s][k]) / total;
			}
	}
	out.freq = out.weight = occupied;
	for (int s = 0; s < S; s++) {
		double sum = 0.0;
		for (int k = 0; k < K; k++) sum += jumps[s][k];
		for (int k = 0; k < K; k++) {
			out.freq[s][k] = carrying1[s][k] / occupied[s][k];
			out.weight[s][k] = jumps[s][k] / sum;
		}
	}
	return out;
}

}  // namespace

TEST(HaplotypeClusterOracle, OneStepIsTheBruteForceEmStep) {
	struct row {
		int K, S, count;
		std::vector<bool> mask;
	};
	const row rows[] = {
		{2, 4, 3, {true, true, true}},
		{2, 5, 5, {true, false, true, true, false}},
		{3, 4, 4, {false, true, true, true}},
		{4, 3, 6, {true, true, true, true, true, true}},
		{1, 6, 4, {true, true, false, true}},
	};
	std::mt19937 rng(21);
	putils::initRandom(21);
	for (const row& r : rows) {
		SCOPED_TRACE("K=" + std::to_string(r.K) + " S=" + std::to_string(r.S));
		const std::vector<chaplotype> H = randomHaplotypes(rng, r.count, r.S);
		const hmm_parameters P = parameters(rng, r.S);
		haplotype_cluster C(r.K, H, r.mask, &P);
		// Two steps, so the second starts from weights that differ by site.
		for (int it = 0; it < 2; it++) {
			const step expected = bruteForce(C, P);
			EXPECT_NEAR(C.iterate(), expected.loglik, tolerance);
			for (int s = 0; s < r.S; s++)
				for (int k = 0; k < r.K; k++) {
					EXPECT_NEAR(C.allele_freq[s][k], std::clamp(expected.freq[s][k], 0.001, 0.999), tolerance) << s << "," << k;
					EXPECT_NEAR(C.cluster_weight[s][k], expected.weight[s][k], tolerance) << s << "," << k;
				}
		}
	}
}

TEST(HaplotypeClusterOracle, OneClusterGivesTheAlleleFrequencies) {
	// Sites: all 0, all 1, two of four carry 1, one of four.
	std::vector<chaplotype> H(4, chaplotype(4));
	H[0].set(1, true), H[1].set(1, true), H[2].set(1, true), H[3].set(1, true);
	H[0].set(2, true), H[1].set(2, true);
	H[3].set(3, true);
	std::mt19937 rng(22);
	const hmm_parameters P = parameters(rng, 4);
	putils::initRandom(22);
	haplotype_cluster C(1, H, std::vector<bool>(4, true), &P);
	C.iterate();
	const double expected[] = {0.001, 0.999, 0.5, 0.25};
	for (int s = 0; s < 4; s++) {
		EXPECT_NEAR(C.allele_freq[s][0], expected[s], tolerance);
		EXPECT_EQ(C.cluster_weight[s][0], 1.0);
	}
}

TEST(HaplotypeClusterOracle, NothingSelectedChangesNothing) {
	std::mt19937 rng(23);
	const std::vector<chaplotype> H = randomHaplotypes(rng, 3, 5);
	const hmm_parameters P = parameters(rng, 5);
	putils::initRandom(23);
	haplotype_cluster C(3, H, std::vector<bool>(3, false), &P);
	const auto freq = C.allele_freq;
	const auto weight = C.cluster_weight;
	EXPECT_EQ(C.iterate(), 0.0);
	EXPECT_EQ(C.allele_freq, freq);
	EXPECT_EQ(C.cluster_weight, weight);
}

TEST(HaplotypeClusterOracle, ManyClustersStayFinite) {
	// Twelve clusters for three haplotypes: most clusters lose all their
	// weight, whose zero counts must not turn into 0 / 0.
	std::mt19937 rng(24);
	const int S = 30, K = 12;
	const std::vector<chaplotype> H = randomHaplotypes(rng, 3, S);
	const hmm_parameters P = parameters(rng, S);
	putils::initRandom(24);
	haplotype_cluster C(K, H, std::vector<bool>(3, true), &P);
	double previous = -INFINITY;
	for (int it = 0; it < 50; it++) {
		const double loglik = C.iterate();
		ASSERT_TRUE(std::isfinite(loglik)) << "iteration " << it;
		// EM never lowers the likelihood (the frequency bounds aside).
		EXPECT_GE(loglik, previous - 1e-6) << "iteration " << it;
		previous = loglik;
	}
	for (int s = 0; s < S; s++) {
		double sum = 0.0;
		for (int k = 0; k < K; k++) {
			ASSERT_TRUE(std::isfinite(C.allele_freq[s][k]) && std::isfinite(C.cluster_weight[s][k]));
			EXPECT_GE(C.allele_freq[s][k], 0.001);
			EXPECT_LE(C.allele_freq[s][k], 0.999);
			sum += C.cluster_weight[s][k];
		}
		EXPECT_NEAR(sum, 1.0, 1e-12);
	}
}

TEST(HaplotypeClusterOracle, RefusedInputs) {
	std::mt19937 rng(25);
	const std::vector<chaplotype> H = randomHaplotypes(rng, 3, 5);
	const hmm_parameters P = parameters(rng, 5);
	const hmm_parameters longer = parameters(rng, 6);
	EXPECT_THROW(haplotype_cluster(2, H, std::vector<bool>(2, true), &P), myException);
	EXPECT_THROW(haplotype_cluster(2, H, std::vector<bool>(4, true), &P), myException);
	EXPECT_THROW(haplotype_cluster(0, H, std::vector<bool>(3, true), &P), myException);
	EXPECT_THROW(haplotype_cluster(2, H, std::vector<bool>(3, true), &longer), myException);
	EXPECT_THROW(haplotype_cluster(2, H, std::vector<bool>(3, true), nullptr), myException);
}
