// The window copying model on hand-made graphs: the two-segment example,
// which layers each window writes, rescaling points, the failure texts and
// workspace reuse.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include "models/haplotype_segment.h"
#include "segment_test_helpers.h"
#include "utils/lfile.h"

using namespace segtest;

namespace {

constexpr double unset = -1.0;

// Parameters whose every product in the two-segment example is a short
// binary fraction, so the table comes out exact.
hmm_parameters dyadic() {
	hmm_parameters P;
	P.t = {1.0};
	P.rho = {0.5};
	P.nrho = {0.5};
	P.rho_k = {0.25};
	P.match = 0.875;
	P.mismatch = 0.125;
	P.match_k = 0.4375;
	P.mismatch_k = 0.0625;
	return P;
}

std::string failureText(haplotype_segment& model, const genotype_graph& G, const hmm_parameters& P, const Mask* mask,
                        Table& out) {
	try {
		if (mask) model.expectation(&G, P, *mask, out);
		else model.expectation(&G, P, out);
	} catch (const myException& e) {
		return e.what();
	}
	return "";
}

}  // namespace

TEST(HaplotypeSegment, TwoSegmentExampleIsExact) {
	// Two one-site segments, node 0 carries 0 and node 1 carries 1; one
	// conditioning haplotype with 0 at both sites.
	auto G = makeGraph({{"0", "1"}, {"0", "1"}});
	const std::vector<chaplotype> H = {chaplotype(std::vector<bool>{false, false})};
	const std::vector<std::vector<int>> cond = {{0}};
	const windows win = wholeGraph(*G);
	const double M = 0.875, X = 0.125;

	for (const bool masked : {false, true}) {
		SCOPED_TRACE(masked ? "with a full mask" : "without a mask");
		const hmm_parameters P = dyadic();
		haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		Table out = table(*G, unset);
		const Mask full = fullMask(*G);
		if (masked) model.expectation(G.get(), P, full, out);
		else model.expectation(G.get(), P, out);
		EXPECT_EQ(out[0][0][0], M);
		EXPECT_EQ(out[0][0][1], X);
		EXPECT_EQ(out[1][0][0], M * M);
		EXPECT_EQ(out[1][0][1], M * X);
		EXPECT_EQ(out[1][1][0], X * M);
		EXPECT_EQ(out[1][1][1], X * X);
		EXPECT_EQ(out[2][0][0], M);
		EXPECT_EQ(out[2][1][0], X);
		EXPECT_EQ(out[0][1][0], unset);
		EXPECT_EQ(out[2][0][1], unset);
	}

	// Whatever the switch probabilities: the same table up to rounding.
	std::mt19937 rng(7);
	for (int trial = 0; trial < 5; trial++) {
		hmm_parameters P = randomParameters(rng, 2, 3 + trial * 7, 1 + trial);
		haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		Table out = table(*G, unset);
		model.expectation(G.get(), P, out);
		const double m = P.match / (P.match + P.mismatch), x = P.mismatch / (P.match + P.mismatch);
		EXPECT_NEAR(out[0][0][0], m, 1e-15);
		EXPECT_NEAR(out[1][0][0], m * m, 1e-15);
		EXPECT_NEAR(out[1][0][1], m * x, 1e-15);
		EXPECT_NEAR(out[1][1][0], x * m, 1e-15);
		EXPECT_NEAR(out[1][1][1], x * x, 1e-15);
		EXPECT_NEAR(out[2][1][0], x, 1e-15);
	}
}

TEST(HaplotypeSegment, WritesExactlyTheLayersOfItsWindows) {
	std::mt19937 rng(11);
	auto G = randomGraph(rng, 6, 4, 5);
	const int sites = G->nSites();
	const auto H = randomHaplotypes(rng, 12, sites);
	const hmm_parameters P = randomParameters(rng, sites, 12, 4);

	// Windows as (first, last) segments; every layer gets written, each
	// cell of its rows and columns and no other, and sums to 1.
	const std::vector<std::vector<std::pair<int, int>>> cases = {
		{{0, 5}},
		{{0, 2}, {1, 4}, {3, 5}},
		{{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 5}},
	};
	for (const auto& segments : cases) {
		windows win;
		std::vector<int> first(G->nSegments() + 1, 0);
		for (int s = 0; s < G->nSegments(); s++) first[s + 1] = first[s] + static_cast<int>(G->HapsS[s]);
		for (const auto& [f, l] : segments) {
			win.segment_first.push_back(f);
			win.segment_last.push_back(l);
			win.snp_first.push_back(first[f]);
			win.snp_last.push_back(first[l + 1] - 1);
		}
		const auto cond = randomConditioning(rng, static_cast<int>(segments.size()), 12, 4);
		haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		Table out = table(*G, unset);
		model.expectation(G.get(), P, out);
		for (int l = 0; l < G->nLayers(); l++) {
			const size_t rows = l == 0 ? 1 : G->HapsC[l - 1], cols = l == G->nSegments() ? 1 : G->HapsC[l];
			double sum = 0.0;
			for (size_t m = 0; m < 8; m++)
				for (size_t n = 0; n < 8; n++) {
					const bool inside = m < rows && n < cols;
					if (inside) {
						sum += out[l][m][n];
					} else {
						EXPECT_EQ(out[l][m][n], unset) << "layer " << l << " cell " << m << "," << n;
					}
				}
			EXPECT_NEAR(sum, 1.0, 1e-12) << "layer " << l;
		}
	}

	// A graph of one segment gets its two outer layers only.
	auto one = makeGraph({{"0101", "1100", "0011"}});
	const windows whole = wholeGraph(*one);
	const std::vector<std::vector<int>> cond = {{0, 1, 2}};
	haplotype_segment model(H, cond, whole.segment_first, whole.segment_last, whole.snp_first, whole.snp_last);
	Table out = table(*one, unset);
	model.expectation(one.get(), P, out);
	EXPECT_NEAR(out[0][0][0] + out[0][0][1] + out[0][0][2], 1.0, 1e-15);
	EXPECT_NEAR(out[1][0][0] + out[1][1][0] + out[1][2][0], 1.0, 1e-15);
	EXPECT_EQ(out[0][0][3], unset);
	EXPECT_EQ(out[1][3][0], unset);
	EXPECT_EQ(out[1][0][1], unset);
}

TEST(HaplotypeSegment, RescalesEveryFiftySitesFromTheWindowStart) {
	// Window 1 starts at site 120: its passes rescale at 120, 170 and 220,
	// where the values of all nodes then sum to 1.
	const std::vector<int> lengths = {60, 60, 51, 20, 29, 31};
	std::mt19937 rng(5);
	std::vector<std::vector<std::string>> segments;
	for (const int n : lengths) {
		std::vector<std::string> nodes(2);
		for (auto& node : nodes)
			for (int k = 0; k < n; k++) node += rng() % 2 ? '1' : '0';
		segments.push_back(nodes);
	}
	auto G = makeGraph(segments);
	const int sites = G->nSites();
	ASSERT_EQ(sites, 251);
	const auto H = randomHaplotypes(rng, 8, sites);
	const hmm_parameters P = randomParameters(rng, sites, 8, 3);
	windows win;
	win.segment_first = {0, 2};
	win.segment_last = {3, 5};
	win.snp_first = {0, 120};
	win.snp_last = {190, 250};
	const auto cond = randomConditioning(rng, 2, 8, 3);
	haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);

	auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
	std::vector<std::vector<double>> F, Fs, B;
	std::vector<double> Bs;
	model.forward(1, G.get(), P, F, Fs);
	ASSERT_EQ(F.size(), 4u);
	EXPECT_NEAR(sum(Fs[0]), 1.0, 1e-15);           // segment 2 ends at site 170
	EXPECT_NEAR(sum(F[0]), 1.0, 1e-15);
	EXPECT_GT(std::fabs(sum(Fs[1]) - 1.0), 1e-6);   // segment 3 ends at 190
	model.backward(1, G.get(), P, B, Bs);
	ASSERT_EQ(B.size(), 3u);                        // segments 3, 4, 5
	EXPECT_NEAR(sum(B[2]), 1.0, 1e-15);             // segment 5 starts at 220
	EXPECT_GT(std::fabs(sum(B[1]) - 1.0), 1e-6);    // segment 4 starts at 191
	EXPECT_TRUE(Bs.empty());                        // site 0 is not in window 1
	model.backward(0, G.get(), P, B, Bs);
	EXPECT_EQ(Bs.size(), 2u);
	EXPECT_NEAR(sum(Bs), 1.0, 1e-15);               // site 0 is window 0's first site
}

TEST(HaplotypeSegment, FailureTexts) {
	const std::vector<chaplotype> H = {chaplotype(std::vector<bool>{false, false}), chaplotype(std::vector<bool>{true, false})};
	const std::vector<std::vector<int>> cond = {{0, 1}};

	struct failure {
		const char* what;
		bool masked;
		std::string expected;   // exact text, or a prefix when it ends in '*'
	};
	const failure cases[] = {
		{"no allowed cell", true, "Underflow in expectationPED / i=NA12878 s=0 b=1 sp=0.0000000000"},
		{"every allowed cell is 0", false, "Underflow in expectationUNR / i=NA12878 s=0 b=1 sp=0.0000000000"},
		{"not a number", false, "Nan in expectationUNR / i=NA12878 s=0 b=1 sp=*"},
		{"not a number with a mask", true, "Nan in expectationPED / i=NA12878 s=0 b=1 sp=*"},
	};
	for (const failure& c : cases) {
		SCOPED_TRACE(c.what);
		auto G = makeGraph({{"0", "1"}, {"1"}}, "NA12878");
		const windows win = wholeGraph(*G);
		hmm_parameters P = dyadic();
		Mask mask = fullMask(*G);
		const std::string what = c.what;
		if (what == "no allowed cell") mask[1] = {{false}, {false}};
		if (what == "every allowed cell is 0") {
			// No conditioning haplotype carries the only node's 1 at site 1,
			// and mismatches are impossible: every cell of layer 1 is 0.
			P.mismatch = P.mismatch_k = 0.0;
		}
		if (what.rfind("not a number", 0) == 0) P.nrho[0] = NAN;
		haplotype_segment model(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		Table out = table(*G, 3.0);
		const std::string text = failureText(model, *G, P, c.masked ? &mask : nullptr, out);
		if (c.expected.back() == '*') EXPECT_EQ(text.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1));
		else EXPECT_EQ(text, c.expected);
		if (what == "no allowed cell") {
			// Cells the mask forbids are 0, whatever the table held.
			EXPECT_EQ(out[1][0][0], 0.0);
			EXPECT_EQ(out[1][1][0], 0.0);
		}
	}

	// The window number names the window that failed.
	auto G = makeGraph({{"0", "1"}, {"0", "1"}, {"1"}, {"0"}}, "kid");
	windows win;
	win.segment_first = {0, 1};
	win.segment_last = {2, 3};
	win.snp_first = {0, 1};
	win.snp_last = {2, 3};
	hmm_parameters P = dyadic();
	P.nrho = {0.5, 0.5, NAN};
	P.rho_k = {0.25, 0.25, 0.25};
	const std::vector<std::vector<int>> cond2 = {{0, 1}, {0, 1}};
	const std::vector<chaplotype> H4 = {chaplotype(std::vector<bool>{false, false, true, false}),
	                                    chaplotype(std::vector<bool>{true, false, true, true})};
	haplotype_segment model(H4, cond2, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
	Table out = table(*G, unset);
	EXPECT_EQ(failureText(model, *G, P, nullptr, out).rfind("Nan in expectationUNR / i=kid s=1 b=2 sp=", 0), 0u);
}

TEST(HaplotypeSegment, SharedWorkspaceGivesIdenticalTables) {
	// One workspace reused across individuals of different shapes and
	// conditioning counts leaves every table bit for bit as a fresh one.
	std::mt19937 rng(3);
	haplotype_segment_workspace shared;
	for (int trial = 0; trial < 6; trial++) {
		auto G = randomGraph(rng, 3 + trial, 8, 20);
		const int sites = G->nSites();
		const int K = 1 + static_cast<int>(rng() % 19);
		const auto H = randomHaplotypes(rng, 24, sites);
		const hmm_parameters P = randomParameters(rng, sites, 24, K);
		const windows win = overlapping(*G, 3);
		const auto cond = randomConditioning(rng, static_cast<int>(win.snp_first.size()), 24, K);
		const Mask mask = randomMask(rng, *G, 0.5);
		for (const bool masked : {false, true}) {
			Table fresh = table(*G, unset), reused = table(*G, unset);
			haplotype_segment a(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
			haplotype_segment b(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last, shared);
			if (masked) {
				a.expectation(G.get(), P, mask, fresh);
				b.expectation(G.get(), P, mask, reused);
			} else {
				a.expectation(G.get(), P, fresh);
				b.expectation(G.get(), P, reused);
			}
			EXPECT_EQ(fresh, reused) << "trial " << trial;
		}
	}
}

// The windows of one expectation run in parts on threads of their own,
// each with its own workspace and in any order, and the two passes of a
// window at once: the table is bit for bit
// the one expectation fills, since each window leaves the layers it shares
// with the next one to that window.
TEST(HaplotypeSegment, WindowsInAnyOrderOnSeveralThreadsGiveTheTable) {
	std::mt19937 rng(11);
	for (int trial = 0; trial < 8; trial++) {
		auto G = randomGraph(rng, 6 + 3 * trial, 8, 12);
		const int sites = G->nSites();
		const int K = 2 + static_cast<int>(rng() % 17);
		const auto H = randomHaplotypes(rng, 30, sites);
		const hmm_parameters P = randomParameters(rng, sites, 30, K);
		const windows win = overlapping(*G, 3 + trial % 3);
		const auto cond = randomConditioning(rng, static_cast<int>(win.snp_first.size()), 30, K);
		Table whole = table(*G, unset), parts = table(*G, unset);
		haplotype_segment a(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		a.expectation(G.get(), P, whole);

		haplotype_segment b(H, cond, win.segment_first, win.segment_last, win.snp_first, win.snp_last);
		b.begin(G.get(), P, parts);
		std::vector<int> order(static_cast<size_t>(b.windows()));
		std::iota(order.begin(), order.end(), 0);
		std::shuffle(order.begin(), order.end(), rng);
		std::vector<haplotype_segment_workspace> scratch(order.size()), passes(order.size());
		// Helpers take every other window, each with its backward pass on
		// one more thread that walks the sites in a workspace of its own;
		// meanwhile the owner runs the rest in the object's own workspace.
		std::vector<std::thread> threads;
		for (size_t k = 1; k < order.size(); k += 2)
			threads.emplace_back([&, k] {
				const haplotype_segment::pass_fork fork = [&](const haplotype_segment::pass& forward, const haplotype_segment::pass& backward) {
					std::thread other([&] { backward(&passes[k]); });
					forward(nullptr);
					other.join();
				};
				b.window(order[k], G.get(), P, parts, scratch[k], &fork);
			});
		for (size_t k = 0; k < order.size(); k += 2) b.window(order[k], G.get(), P, parts, b.workspace());
		for (std::thread& t : threads) t.join();
		EXPECT_EQ(whole, parts) << "trial " << trial << ", " << order.size() << " windows";
	}
}

TEST(HaplotypeSegment, RefusesWindowsThatDoNotFitTheGraph) {
	auto G = makeGraph({{"00", "11"}, {"0", "1"}});
	const std::vector<chaplotype> H = {chaplotype(std::vector<bool>{false, false, true})};
	const std::vector<std::vector<int>> cond = {{0}};
	std::mt19937 rng(1);
	const hmm_parameters P = randomParameters(rng, 3, 5, 1);
	const std::vector<int> f = {0}, l = {1}, a = {1}, b = {2};
	haplotype_segment model(H, cond, f, l, a, b);
	Table out = table(*G, unset);
	EXPECT_EQ(failureText(model, *G, P, nullptr, out), "Window model: window 0 of ind does not match the graph's segments");
	const std::vector<std::vector<int>> missing = {{4}};
	const std::vector<int> a0 = {0};
	haplotype_segment model2(H, missing, f, l, a0, b);
	EXPECT_EQ(failureText(model2, *G, P, nullptr, out),
	          "Window model: conditioning haplotype 4 of ind does not exist or is shorter than the graph");
	Table small(3, std::vector<std::vector<double>>(1, std::vector<double>(2, 0.0)));
	haplotype_segment model4(H, cond, f, l, a0, b);
	EXPECT_EQ(failureText(model4, *G, P, nullptr, small), "Window model: the posterior table does not fit the layers of ind");
	// A last window short of the graph's last segment would leave the last
	// layer to a window that does not reach it.
	const std::vector<int> l0 = {0}, b0 = {1};
	haplotype_segment model3(H, cond, f, l0, a0, b0);
	EXPECT_EQ(failureText(model3, *G, P, nullptr, out),
	          "Window model: the windows of ind do not cover the graph from its first to its last segment");
}
