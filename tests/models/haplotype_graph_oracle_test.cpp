// The passes of the graph copying model against references: every (node
// path, piece path) pair on tiny cases, a plain dense pass on long ones
// (many blocks, rescaling sites, slot masks), and the window model and its
// brute-force reference where the two models coincide (distinct
// conditioning haplotypes in one block, one window, K = N).

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "haplotype_graph_fixtures.h"
#include "models/haplotype_segment.h"
#include "segment_test_helpers.h"
#include "common/random_units.h"
#include "utils/lfile.h"

using namespace hgtest;

namespace {

constexpr double unset = -1.0;

// A unit of `type` built from random genotypes of n sites.
std::unique_ptr<genotype_graph> unit(std::mt19937& rng, int type, int n) { return units::randomUnit(rng, type, n, 0.4, 0.05, false, "kid"); }

double paths(const genotype_graph& G) {
	double p = 1.0;
	for (const uint32_t c : G.HapsC) p *= c;
	return p;
}

Table run(const haplotype_graph& H, const genotype_graph& G, const hmm_parameters& P, const Mask* mask) {
	Table out = emptyTable(G, unset);
	if (mask) H.expectation(&G, P, *mask, out);
	else H.expectation(&G, P, out);
	return out;
}

void expectClose(const Table& got, const Table& want, double tolerance) {
	std::string where;
	EXPECT_LE(segtest::maxDifference(got, want, where), tolerance) << where;
}

std::vector<Mask> masksOf(std::mt19937& rng, const genotype_graph& G) {
	std::vector<Mask> masks;
	if (G.slots() >= 3) G.mask(masks);
	else masks = {segtest::randomMask(rng, G, 0.5), segtest::fullMask(G)};
	return masks;
}

}  // namespace

// Tiny graphs, several blocks: block boundaries fall inside segments and on
// segment boundaries, pieces of unequal weight.
TEST(GraphOracle, EveryPathEnumerated) {
	std::mt19937 rng(31);
	int checked = 0;
	for (int trial = 0; trial < 60 && checked < 24; trial++) {
		const int type = trial % 5;  // 0: hand-made random segments
		auto G = type == 0 ? segtest::randomGraph(rng, 1 + static_cast<int>(rng() % 4), 3, 2) : unit(rng, type, 4 + static_cast<int>(rng() % 3));
		const int sites = G->nSites();
		if (sites > 7 || paths(*G) > 64) continue;
		checked++;
		const int N = 6 + static_cast<int>(rng() % 4);
		std::vector<chaplotype> panelH = segtest::randomHaplotypes(rng, N, sites);
		panelH[1] = panelH[0];  // a piece of weight 2/N in every block
		const std::vector<int> cond = iota(N);
		putils::initRandom(trial + 1);
		const haplotype_graph H(panelH, cond, 3);
		const hmm_parameters P = segtest::randomParameters(rng, sites, 25, N);
		SCOPED_TRACE("trial " + std::to_string(trial) + " type " + std::to_string(type) + ", " + std::to_string(sites) +
		             " sites, " + std::to_string(H.nBlocks()) + " blocks");
		if (type <= 2) expectClose(run(H, *G, P, nullptr), bruteForce(H, *G, P, nullptr, unset), 1e-12);
		for (const Mask& m : masksOf(rng, *G)) expectClose(run(H, *G, P, &m), bruteForce(H, *G, P, &m, unset), 1e-12);
	}
	EXPECT_EQ(checked, 24);
}

// Long graphs: many blocks, pieces re-added beyond the cut limit, several
// rescaling sites in both passes.
TEST(GraphOracle, LongGraphsMatchDensePass) {
	std::mt19937 rng(7);
	for (int trial = 0; trial < 8; trial++) {
		const int type = 1 + trial % 4;
		auto G = trial % 2 ? unit(rng, type, 170 + static_cast<int>(rng() % 60))
		                   : segtest::randomGraph(rng, 6 + static_cast<int>(rng() % 6), 8, 45);
		const int sites = G->nSites();
		std::vector<chaplotype> panelH = mosaicPanel(rng, 30, sites, 6, 0.03, 0.01);
		const std::vector<int> cond = iota(30);
		putils::initRandom(trial + 10);
		haplotype_graph H(panelH, cond, 6);
		for (int i = 0; i < 5; i++) {
			H.rem(panelH[i]);
			panelH[i] = segtest::randomHaplotypes(rng, 1, sites)[0];
			H.add(panelH[i]);
		}
		const hmm_parameters P = segtest::randomParameters(rng, sites, 60, 30);
		SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(sites) + " sites, " +
		             std::to_string(H.nBlocks()) + " blocks, " + std::to_string(H.getMaxState()) + " states");
		if (G->slots() <= 2 || trial % 2 == 0) expectClose(run(H, *G, P, nullptr), denseReference(H, *G, P, nullptr, unset), 1e-10);
		for (const Mask& m : masksOf(rng, *G)) expectClose(run(H, *G, P, &m), denseReference(H, *G, P, &m, unset), 1e-10);
	}
}

// Distinct conditioning haplotypes in one block weigh 1/N each, which is the
// window model with one window and K = N.
TEST(GraphOracle, OneBlockIsTheWindowModel) {
	std::mt19937 rng(11);
	for (int trial = 0; trial < 12; trial++) {
		const int type = 1 + trial % 4;
		auto G = trial < 4 ? segtest::randomGraph(rng, 3 + trial, 6, 40) : unit(rng, type, trial < 8 ? 12 : 140);
		const int sites = G->nSites();
		const int N = 8 + static_cast<int>(rng() % 10);
		const std::vector<chaplotype> panelH = segtest::randomHaplotypes(rng, N, sites);
		for (int i = 0; i < N; i++)
			for (int j = 0; j < i; j++) ASSERT_NE(panelH[i].bytes, panelH[j].bytes);
		const std::vector<int> cond = iota(N);
		const haplotype_graph H(panelH, cond, N);
		ASSERT_EQ(H.nBlocks(), 1);
		const hmm_parameters P = segtest::randomParameters(rng, sites, 40 + trial, N);
		const segtest::windows win = segtest::wholeGraph(*G);
		const std::vector<std::vector<int>> windowCond = {cond};
		haplotype_segment window(panelH, windowCond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		const bool small = paths(*G) <= 512 && sites <= 40;
		SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(sites) + " sites");
		std::vector<Mask> masks = masksOf(rng, *G);
		if (G->slots() <= 2) masks.insert(masks.begin(), Mask());
		for (const Mask& m : masks) {
			const Mask* mask = m.empty() ? nullptr : &m;
			Table other = emptyTable(*G, unset);
			if (mask) window.expectation(G.get(), P, *mask, other);
			else window.expectation(G.get(), P, other);
			const Table mine = run(H, *G, P, mask);
			expectClose(mine, other, 1e-12);
			if (small) expectClose(mine, segtest::reference(*G, panelH, windowCond, win, P, mask, unset), 1e-12);
		}
	}
}

// The passes on their own, combined as the model defines the layers, give
// the table of expectation.
TEST(GraphOracle, PassesCombineIntoTheTable) {
	std::mt19937 rng(19);
	for (int trial = 0; trial < 6; trial++) {
		auto G = unit(rng, 2 + trial % 3, 130);
		const int sites = G->nSites(), S = G->nSegments(), L = S + 1;
		const std::vector<chaplotype> panelH = mosaicPanel(rng, 25, sites, 5, 0.03, 0.01);
		const std::vector<int> cond = iota(25);
		putils::initRandom(trial + 3);
		const haplotype_graph H(panelH, cond, 5);
		const hmm_parameters P = segtest::randomParameters(rng, sites, 50, 25);
		std::vector<Mask> masks;
		if (G->slots() >= 3) G->mask(masks);
		const Mask* mask = masks.empty() ? nullptr : &masks[trial % masks.size()];
		std::vector<std::vector<double>> F, Fsum, R;
		std::vector<double> Rsum0;
		if (mask) {
			H.forward(G.get(), P, *mask, F, Fsum);
			H.backward(G.get(), P, *mask, R, Rsum0);
		} else {
			H.forward(G.get(), P, F, Fsum);
			H.backward(G.get(), P, R, Rsum0);
		}
		ASSERT_EQ(F.size(), static_cast<size_t>(S));
		ASSERT_EQ(R.size(), static_cast<size_t>(S));
		Table want = emptyTable(*G, unset);
		double total = 0.0;
		for (const double v : Fsum[S - 1]) total += v;
		for (uint32_t g = 0; g < G->HapsC[S - 1]; g++) want[L - 1][g][0] = Fsum[S - 1][g] / total;
		total = 0.0;
		for (const double v : Rsum0) total += v;
		for (uint32_t g = 0; g < G->HapsC[0]; g++) want[0][0][g] = Rsum0[g] / total;
		int c = 0;
		for (int l = 1; l < L - 1; l++) {
			c += static_cast<int>(G->HapsS[l - 1]);
			const double r = P.rho[c - 1], n = P.nrho[c - 1];
			const int b = H.site_block[c - 1], KF = H.nPieces(b), KR = H.nPieces(H.site_block[c]);
			const sparse_matrix& T = H.block_transitions[std::min(b, H.nBlocks() - 2)];
			total = 0.0;
			for (uint32_t u = 0; u < G->HapsC[l - 1]; u++) {
				double rowSum = 0.0;
				for (int k = 0; k < KF; k++) rowSum += F[l - 1][u * KF + k];
				EXPECT_NEAR(rowSum, Fsum[l - 1][u], 1e-12 * rowSum);
				for (uint32_t g = 0; g < G->HapsC[l]; g++) {
					double cell = 0.0;
					if (mask && !(*mask)[l][u][g]) {
						want[l][u][g] = 0.0;
						continue;
					}
					if (H.site_block[c] == b) {
						for (int k = 0; k < KF; k++)
							cell += (Fsum[l - 1][u] * r * H.block_weights[b][k] + F[l - 1][u * KF + k] * n) * R[l][g * KR + k];
					} else {
						for (int q = 0; q < T.rows(); q++)
							for (int e = T.row_start[q]; e < T.row_start[q + 1]; e++)
								cell += (Fsum[l - 1][u] * r * T.VN[e] + F[l - 1][u * KF + q] * T.VC[e] * n) * R[l][g * KR + T.col_index[e]];
					}
					want[l][u][g] = cell;
					total += cell;
				}
			}
			for (uint32_t u = 0; u < G->HapsC[l - 1]; u++)
				for (uint32_t g = 0; g < G->HapsC[l]; g++)
					if (!mask || (*mask)[l][u][g]) want[l][u][g] /= total;
		}
		SCOPED_TRACE("trial " + std::to_string(trial));
		expectClose(run(H, *G, P, mask), want, 1e-12);
	}
}

// Two one-site segments, nodes carrying 0 and 1, one conditioning
// haplotype 00: the layers are products of the emissions whatever the
// switch probabilities.
TEST(GraphOracle, TwoSitesAgainstOneHaplotype) {
	auto G = segtest::makeGraph({{"0", "1"}, {"0", "1"}});
	const std::vector<chaplotype> panelH = panel({"00"});
	const std::vector<int> cond = {0};
	const haplotype_graph H(panelH, cond, 2);
	hmm_parameters P;
	P.rho = {0.3};
	P.nrho = {0.7};
	P.match = 0.9;
	P.mismatch = 0.1;
	const Table out = run(H, *G, P, nullptr);
	EXPECT_NEAR(out[0][0][0], 0.9, 1e-15);
	EXPECT_NEAR(out[0][0][1], 0.1, 1e-15);
	EXPECT_NEAR(out[1][0][0], 0.81, 1e-15);
	EXPECT_NEAR(out[1][0][1], 0.09, 1e-15);
	EXPECT_NEAR(out[1][1][0], 0.09, 1e-15);
	EXPECT_NEAR(out[1][1][1], 0.01, 1e-15);
	EXPECT_NEAR(out[2][0][0], 0.9, 1e-15);
	EXPECT_NEAR(out[2][1][0], 0.1, 1e-15);
	// Only the cells of the layers' shapes are written.
	EXPECT_EQ(out[0][1][0], unset);
	EXPECT_EQ(out[2][0][1], unset);
	EXPECT_EQ(out[1][2][2], unset);
}

// One site: the empty first block is skipped by every pass.
TEST(GraphOracle, OneSiteChromosome) {
	auto G = segtest::makeGraph({{"0", "1"}});
	const std::vector<chaplotype> panelH = panel({"0", "1", "1", "0", "1"});
	const std::vector<int> cond = iota(5);
	const haplotype_graph H(panelH, cond, 2);
	ASSERT_EQ(H.block_length, (std::vector<int>{0, 1}));
	hmm_parameters P;
	P.match = 0.99;
	P.mismatch = 0.01;
	expectClose(run(H, *G, P, nullptr), bruteForce(H, *G, P, nullptr, unset), 1e-15);
}

// One workspace reused across graphs of every size, and several threads
// sharing the model, give what a fresh call gives.
TEST(GraphOracle, ReusedWorkspaceAndSharedModel) {
	std::mt19937 rng(23);
	const int sites = 300;
	std::vector<chaplotype> panelH = mosaicPanel(rng, 40, sites, 8, 0.01, 0.01);
	const std::vector<int> cond = iota(40);
	const haplotype_graph H(panelH, cond, 10);
	const hmm_parameters P = segtest::randomParameters(rng, sites, 100, 40);
	std::vector<std::unique_ptr<genotype_graph>> graphs;
	for (int i = 0; i < 8; i++) graphs.push_back(unit(rng, 1 + i % 4, sites));
	std::vector<std::vector<Table>> fresh;
	for (const auto& G : graphs) {
		std::vector<Mask> masks;
		if (G->slots() >= 3) G->mask(masks);
		std::vector<Table> t;
		if (masks.empty()) t.push_back(run(H, *G, P, nullptr));
		for (const Mask& m : masks) t.push_back(run(H, *G, P, &m));
		fresh.push_back(t);
	}
	auto check = [&](haplotype_graph_workspace& W, int from, std::vector<std::string>& errors) {
		for (int j = 0; j < 16; j++) {
			const int i = (from + j * 3) % 8;
			const genotype_graph& G = *graphs[i];
			std::vector<Mask> masks;
			if (G.slots() >= 3) G.mask(masks);
			for (size_t k = 0; k < std::max<size_t>(1, masks.size()); k++) {
				Table out = emptyTable(G, unset);
				if (masks.empty()) H.expectation(&G, P, out, W);
				else H.expectation(&G, P, masks[k], out, W);
				if (out != fresh[i][k]) errors.push_back("graph " + std::to_string(i) + " slot " + std::to_string(k));
			}
		}
	};
	std::vector<std::vector<std::string>> errors(4);
	std::vector<haplotype_graph_workspace> W(4);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++) threads.emplace_back(check, std::ref(W[t]), t, std::ref(errors[t]));
	for (auto& t : threads) t.join();
	for (const auto& e : errors) EXPECT_TRUE(e.empty()) << e.front();
}

TEST(GraphOracle, FailuresNameTheLayer) {
	auto G = segtest::makeGraph({{"000", "111"}, {"010", "101"}, {"11"}}, "kid");
	const std::vector<chaplotype> panelH = panel({"01100011", "11001010", "00110100"});
	const std::vector<int> cond = iota(3);
	haplotype_graph H(panelH, cond, 3);
	std::mt19937 rng(3);
	hmm_parameters P = segtest::randomParameters(rng, 8, 20, 3);
	auto message = [&](const hmm_parameters& Q, const Mask* mask) {
		try {
			run(H, *G, Q, mask);
		} catch (const myException& e) {
			return std::string(e.what());
		}
		return std::string("no failure");
	};
	hmm_parameters tiny = P;
	tiny.match = tiny.mismatch = 1e-200;
	EXPECT_EQ(message(tiny, nullptr), "Underflow in expectationUNR / i=kid b=1 sp=0.0000000000");
	// Interval 4 lies in segment 1: both passes carry the value across it,
	// so layer 1 is the first to see it.
	hmm_parameters broken = P;
	broken.nrho[4] = std::nan("");
	EXPECT_EQ(message(broken, nullptr).rfind("Nan in expectationUNR / i=kid b=1 sp=", 0), 0u) << message(broken, nullptr);
	// Nothing may cross layer 2: the reverse pass leaves segment 1 empty.
	Mask closed = segtest::fullMask(*G);
	for (auto& row : closed[2]) row.assign(row.size(), false);
	EXPECT_EQ(message(P, &closed), "Underflow in expectationPED / i=kid b=1 sp=0.0000000000");
	EXPECT_EQ(message(P, nullptr), "no failure");
	// A batch that takes out every counted haplotype.
	for (const chaplotype& h : panelH) H.rem(h);
	EXPECT_EQ(message(P, nullptr),
	          "No conditioning haplotype left in expectationUNR / i=kid: every conditioning haplotype belongs to the "
	          "individuals being phased or to their relatives");
}
