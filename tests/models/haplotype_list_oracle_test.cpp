// The single-haplotype list model against the brute-force reference: every
// copying path over the listed haplotypes weighed one by one, for the
// posteriors, the mismatch and switch posteriors and the posterior allele of
// masked sites, with as many conditioning haplotypes K as listed ones and
// with other K (the switch weight is rho / K in both passes).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "models/haplotype_list.h"
#include "objects/hmm_parameters.h"
#include "segment_test_helpers.h"
#include "utils/lfile.h"

namespace {

constexpr double tolerance = 1e-12;

chaplotype randomHaplotype(std::mt19937& rng, int n) { return segtest::randomHaplotypes(rng, 1, n)[0]; }

// Parameters of n sites for a pool of N haplotypes and K per window.
hmm_parameters parameters(std::mt19937& rng, int n, int N, int K) { return segtest::randomParameters(rng, n, N, K); }

// Calls visit(path, weight) for every copying path (one list position per
// site): weight = 1/L x product of the transition weights (nrho when
// staying + rho_k) x product of the emissions (none at masked sites).
void everyPath(const std::vector<chaplotype>& H, const std::vector<int>& list, const chaplotype& h, const hmm_parameters& P,
               const std::vector<bool>& mask, const std::function<void(const std::vector<int>&, double)>& visit) {
	const int n = static_cast<int>(h.size()), L = static_cast<int>(list.size());
	std::vector<int> path(static_cast<size_t>(n), 0);
	while (true) {
		double w = 1.0 / L;
		for (int j = 0; j < n; j++) {
			if (j > 0) w *= (path[j] == path[j - 1] ? P.nrho[j - 1] : 0.0) + P.rho_k[j - 1];
			if (!mask[j]) w *= H[list[path[j]]][j] == h[j] ? P.match : P.mismatch;
		}
		visit(path, w);
		int j = 0;
		while (j < n && ++path[j] == L) path[j++] = 0;
		if (j == n) break;
	}
}

struct reference {
	std::vector<std::vector<double>> posterior;   // [site][list position]
	std::vector<double> mismatch, switched, p0;
};

reference bruteForce(const std::vector<chaplotype>& H, const std::vector<int>& list, const chaplotype& h, const hmm_parameters& P,
                     const std::vector<bool>& mask) {
	const int n = static_cast<int>(h.size()), L = static_cast<int>(list.size());
	reference r;
	r.posterior.assign(n, std::vector<double>(L, 0.0));
	r.mismatch.assign(n, 0.0);
	r.switched.assign(n - 1, 0.0);
	std::vector<double> a0(n, 0.0), a1(n, 0.0);
	double total = 0.0;
	everyPath(H, list, h, P, mask, [&](const std::vector<int>& path, double w) {
		total += w;
		for (int j = 0; j < n; j++) {
			const bool allele = H[list[path[j]]][j];
			r.posterior[j][path[j]] += w;
			if (allele != h[j]) r.mismatch[j] += w;
			a0[j] += w * (allele ? P.mismatch : P.match);
			a1[j] += w * (allele ? P.match : P.mismatch);
		}
		// The share of each transition's weight that comes from a switch.
		for (int j = 0; j + 1 < n; j++)
			r.switched[j] += w * P.rho_k[j] / ((path[j] == path[j + 1] ? P.nrho[j] : 0.0) + P.rho_k[j]);
	});
	for (auto& row : r.posterior)
		for (double& v : row) v /= total;
	for (double& v : r.mismatch) v /= total;
	for (double& v : r.switched) v /= total;
	r.p0.resize(n);
	for (int j = 0; j < n; j++) r.p0[j] = a0[j] / (a0[j] + a1[j]);
	return r;
}

struct listCase {
	int L, K, n, pool;   // listed haplotypes, conditioning count of the parameters, sites, haplotypes
};

const listCase cases[] = {
	{1, 1, 5, 3},   // one listed haplotype
	{2, 2, 6, 4},   // K = L
	{3, 3, 6, 5},
	{4, 4, 5, 6},
	{3, 7, 6, 5},   // K above L
	{4, 2, 5, 6},   // K below L
	{2, 5, 6, 3},
};

struct setup {
	std::vector<chaplotype> H;
	std::vector<bool> cond;
	hmm_parameters P;
	chaplotype target;
};

setup make(std::mt19937& rng, const listCase& c) {
	setup s;
	for (int i = 0; i < c.pool; i++) s.H.push_back(randomHaplotype(rng, c.n));
	s.cond.assign(c.pool, false);
	std::vector<int> order(c.pool);
	for (int i = 0; i < c.pool; i++) order[i] = i;
	std::shuffle(order.begin(), order.end(), rng);
	for (int i = 0; i < c.L; i++) s.cond[order[i]] = true;
	s.P = parameters(rng, c.n, 20, c.K);
	s.target = randomHaplotype(rng, c.n);
	return s;
}

}  // namespace

TEST(HaplotypeListOracle, PosteriorsMismatchAndSwitchAgainstEveryPath) {
	std::mt19937 rng(11);
	for (const listCase& c : cases)
		for (int rep = 0; rep < 3; rep++) {
			SCOPED_TRACE("L=" + std::to_string(c.L) + " K=" + std::to_string(c.K) + " rep=" + std::to_string(rep));
			setup s = make(rng, c);
			haplotype_list model(s.H, s.cond);
			ASSERT_EQ(static_cast<int>(model.list.size()), c.L);
			const reference r = bruteForce(s.H, model.list, s.target, s.P, std::vector<bool>(c.n, false));
			haplotype_list::Table F, B;
			std::vector<double> Fs;
			model.forward(s.target, s.P, F, Fs);
			model.backward(s.target, s.P, B, Fs);
			for (int j = 0; j < c.n; j++)
				for (int l = 0; l < c.L; l++) EXPECT_NEAR(F[j][l] * B[j][l], r.posterior[j][l], tolerance) << "site " << j;
			// The posteriors accumulate: two calls give twice the values.
			std::vector<double> mismatch(c.n, 0.0), switched(c.n - 1, 0.0);
			model.expectation(s.target, s.P, F, B, mismatch, switched);
			model.expectation(s.target, s.P, F, B, mismatch, switched);
			for (int j = 0; j < c.n; j++) EXPECT_NEAR(mismatch[j], 2 * r.mismatch[j], tolerance) << "site " << j;
			for (int j = 0; j + 1 < c.n; j++) EXPECT_NEAR(switched[j], 2 * r.switched[j], tolerance) << "interval " << j;
		}
}

TEST(HaplotypeListOracle, MaskedSitesAgainstEveryPath) {
	std::mt19937 rng(12);
	for (const listCase& c : cases)
		for (int rep = 0; rep < 4; rep++) {
			SCOPED_TRACE("L=" + std::to_string(c.L) + " K=" + std::to_string(c.K) + " rep=" + std::to_string(rep));
			setup s = make(rng, c);
			std::vector<bool> mask(c.n, false);
			// Masks at the ends and inside, and one with every site masked.
			if (rep == 3) mask.assign(c.n, true);
			else
				for (int j = 0; j < c.n; j++) mask[j] = (j + rep) % 3 == 0;
			haplotype_list model(s.H, s.cond);
			const reference r = bruteForce(s.H, model.list, s.target, s.P, mask);
			haplotype_list::Table F, B;
			std::vector<double> Fs;
			model.forward(s.target, s.P, mask, F, Fs);
			model.backward(s.target, s.P, mask, B, Fs);
			for (int j = 0; j < c.n; j++)
				for (int l = 0; l < c.L; l++) EXPECT_NEAR(F[j][l] * B[j][l], r.posterior[j][l], tolerance) << "site " << j;
			const double untouched = -7.0;
			std::vector<double> p0(c.n, untouched), fast(c.n, untouched);
			model.expectation(s.target, s.P, mask, F, B, p0);
			model.fastexpectation(s.target, s.P, mask, F, B, fast);
			for (int j = 0; j < c.n; j++) {
				if (!mask[j]) {
					EXPECT_EQ(p0[j], untouched);
					EXPECT_EQ(fast[j], untouched);
					continue;
				}
				EXPECT_NEAR(p0[j], r.p0[j], tolerance) << "site " << j;
				EXPECT_NEAR(fast[j], r.p0[j], tolerance) << "site " << j;
			}
		}
}

TEST(HaplotypeListOracle, OneListedHaplotype) {
	std::mt19937 rng(13);
	setup s = make(rng, {1, 3, 6, 4});
	haplotype_list model(s.H, s.cond);
	haplotype_list::Table F, B;
	std::vector<double> Fs, mismatch(6, 0.0), switched(5, 0.0);
	model.expectation(s.target, s.P, F, B, mismatch, switched);
	const chaplotype& copied = s.H[model.list[0]];
	for (int j = 0; j < 6; j++) {
		EXPECT_NEAR(F[j][0], 1.0, 1e-15);
		EXPECT_EQ(mismatch[j], copied[j] == s.target[j] ? 0.0 : 1.0);
	}
	for (int j = 0; j < 5; j++) EXPECT_NEAR(switched[j], s.P.rho_k[j] / (s.P.rho_k[j] + s.P.nrho[j]), tolerance);
}

TEST(HaplotypeListOracle, FastPassesMatchExactOnesAcrossRescalingPoints) {
	std::mt19937 rng(14);
	const int n = 230, pool = 40;
	for (int K : {25, 60}) {
		SCOPED_TRACE("K=" + std::to_string(K));
		std::vector<chaplotype> H;
		for (int i = 0; i < pool; i++) H.push_back(randomHaplotype(rng, n));
		std::vector<bool> cond(pool, false);
		for (int i = 0; i < pool; i += 2) cond[i] = true;   // L = 20
		const hmm_parameters P = parameters(rng, n, 200, K);
		// A target copied from listed haplotypes with a few switches and
		// errors, so the posteriors are far from uniform.
		chaplotype target(n);
		for (int j = 0, src = 0; j < n; j++) {
			if (j % 37 == 0) src = 2 * static_cast<int>(rng() % 20);
			target.set(j, rng() % 50 == 0 ? !H[src][j] : H[src][j]);
		}
		std::vector<bool> mask(n, false);
		for (int j = 0; j < n; j++) mask[j] = rng() % 5 == 0;
		mask[0] = mask[n - 1] = mask[50] = mask[100] = true;
		haplotype_list model(H, cond);
		haplotype_list::Table F, B;
		std::vector<double> exact(n, -1.0), fast(n, -1.0);
		model.expectation(target, P, mask, F, B, exact);
		model.fastexpectation(target, P, mask, F, B, fast);
		for (int j = 0; j < n; j++) {
			EXPECT_NEAR(fast[j], exact[j], 1e-9) << "site " << j;
			if (mask[j]) {
				EXPECT_TRUE(exact[j] >= 0.0 && exact[j] <= 1.0);
			}
		}
	}
}

TEST(HaplotypeListOracle, RowExpectationIsTheMeanCopyingWeight) {
	std::mt19937 rng(15);
	setup s = make(rng, {3, 3, 5, 6});
	haplotype_list model(s.H, s.cond);
	// Two target rows over the pool; columns put haplotype i in cell 5 - i.
	const std::vector<std::vector<int>> targets = {{0, 4, 5}, {1}};
	std::vector<int> column(6);
	for (int i = 0; i < 6; i++) column[i] = 5 - i;
	std::vector<std::vector<float>> out(2, std::vector<float>(6, 0.5f));
	haplotype_list::Table F, B;
	model.expectation(0, targets, column, s.P, out, F, B);
	std::vector<double> expected(6, 0.5);
	for (int t : targets[0]) {
		const reference r = bruteForce(s.H, model.list, s.H[t], s.P, std::vector<bool>(5, false));
		for (int j = 0; j < 5; j++)
			for (int l = 0; l < 3; l++) expected[column[model.list[l]]] += r.posterior[j][l] / (5.0 * 3.0);
	}
	for (int c = 0; c < 6; c++) EXPECT_NEAR(out[0][c], expected[c], 1e-6) << "column " << c;
	for (float v : out[1]) EXPECT_EQ(v, 0.5f);
}

TEST(HaplotypeListOracle, RefusedInputs) {
	std::mt19937 rng(16);
	setup s = make(rng, {2, 2, 5, 4});
	EXPECT_THROW(haplotype_list(s.H, std::vector<bool>(3, true)), myException);
	EXPECT_THROW(haplotype_list(s.H, std::vector<bool>(4, false)), myException);
	haplotype_list model(s.H, s.cond);
	haplotype_list::Table F, B;
	std::vector<double> Fs, small(2, 0.0), p0(5, 0.0);
	const chaplotype longer = randomHaplotype(rng, 7);
	EXPECT_THROW(model.forward(longer, s.P, F, Fs), myException);
	EXPECT_THROW(model.expectation(s.target, s.P, std::vector<bool>(3, true), F, B, p0), myException);
	EXPECT_THROW(model.expectation(s.target, s.P, std::vector<bool>(5, true), F, B, small), myException);
	EXPECT_THROW(model.expectation(s.target, s.P, F, B, small, small), myException);
	std::vector<std::vector<float>> out(1, std::vector<float>(4, 0.0f));
	EXPECT_THROW(model.expectation(0, {{0}}, {9, 9, 9, 9}, s.P, out, F, B), myException);
	EXPECT_THROW(model.expectation(0, {{0}}, std::vector<int>{}, s.P, out, F, B), myException);
	EXPECT_THROW(model.expectation(1, {{0}}, {0, 1, 2, 3}, s.P, out, F, B), myException);
}
