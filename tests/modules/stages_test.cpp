// The graph stages on an in-memory panel (trio, duo, unrelated with and
// without scaffold, haploid): haplotypes that carry the genotypes, results
// that do not depend on the thread count, progress lines, and failures of
// workers reaching the caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/adopt.h"
#include "common/throws.h"
#include "modules/graph_stages.h"
#include "stage_test_helpers.h"
#include "utils/lfile.h"
#include "utils/putils.h"

using namespace stagetest;

namespace {

// A haplotype set made of the panel's graphs built with `threads` workers.
struct phased {
	std::unique_ptr<panel> p;
	genhap_set GH;
	phased(int sites, int unrelated, unsigned seed, int threads) : p(makePanel(sites, unrelated, seed)) {
		auto graphs = buildGraphs(*p, threads);
		GH.initialise(adopt(graphs), p->sites);
	}
	std::vector<genotype_graph*> graphs() const {
		std::vector<genotype_graph*> v;
		for (const auto& G : GH.vecG) v.push_back(G.get());
		return v;
	}
};

bool endsWith(const std::string& text, const std::string& tail) {
	return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t count(const std::string& text, const std::string& what) {
	size_t n = 0;
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
	return n;
}

// The progress counts of every "\r<prefix>k/N]" line of a capture, in order.
std::vector<std::string> progressLines(const std::string& out, const std::string& prefix) {
	std::vector<std::string> lines;
	for (size_t p = out.find(prefix); p != std::string::npos; p = out.find(prefix, p + 1)) {
		const size_t end = out.find(']', p);
		lines.push_back(out.substr(p + prefix.size(), end - p - prefix.size()));
	}
	return lines;
}

// Counts "k/N" that grow strictly from line to line.
bool growing(const std::vector<std::string>& lines) {
	for (size_t k = 1; k < lines.size(); k++)
		if (std::stoi(lines[k]) <= std::stoi(lines[k - 1])) return false;
	return true;
}

}  // namespace

TEST(Stages, HaplotypesCarryEveryGenotype) {
	putils::initRandom(42);
	LOG.muteC();
	phased run(400, 5, 3, 3);
	initialise_graphs(run.GH, 3);
	solve_graphs(run.GH, 3);
	EXPECT_EQ(checkAgreement(run.GH, run.p->reader), "") << "after solve";
	sample_graphs(run.GH, true, 3, true);
	EXPECT_EQ(checkAgreement(run.GH, run.p->reader), "") << "after uniform sampling";
	sample_graphs(run.GH, false, 1, false);
	EXPECT_EQ(checkAgreement(run.GH, run.p->reader), "") << "after weighted sampling";
	prune_graphs(run.GH, 0.99, 3);
	normalise_graphs(run.GH, 3);
	propagate_graphs(run.GH, 3);
	sample_graphs(run.GH, false, 3, false);
	EXPECT_EQ(checkAgreement(run.GH, run.p->reader), "") << "after pruning and propagation";
	solve_graphs(run.GH, 1);
	EXPECT_EQ(checkAgreement(run.GH, run.p->reader), "") << "after the final solve";
	LOG.unmuteC();
}

TEST(Stages, DeterministicStagesIgnoreTheThreadCount) {
	// Without random draws every stage gives the same graphs and haplotypes
	// on one thread and on several.
	LOG.muteC();
	phased one(250, 4, 8, 1), three(250, 4, 8, 3);
	for (phased* run : {&one, &three}) {
		const int t = run == &one ? 1 : 3;
		initialise_graphs(run->GH, t);
		propagate_graphs(run->GH, t);
		prune_graphs(run->GH, 0.9, t);
		normalise_graphs(run->GH, t);
		solve_graphs(run->GH, t);
	}
	LOG.unmuteC();
	EXPECT_EQ(compareGraphs(one.graphs(), three.graphs()), "");
	EXPECT_EQ(one.GH.vecH.size(), three.GH.vecH.size());
	for (size_t h = 0; h < one.GH.vecH.size(); h++) EXPECT_EQ(one.GH.vecH[h].bytes, three.GH.vecH[h].bytes) << "haplotype " << h;
}

TEST(Stages, ProgressLines) {
	LOG.muteC();
	phased run(30, 0, 4, 1);   // trio, duo, haploid: 3 graphs
	LOG.unmuteC();
	ASSERT_EQ(run.GH.vecG.size(), 3u);

	testing::internal::CaptureStdout();
	solve_graphs(run.GH, 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
	          "\n\rSolving haplotypes [1/3]\rSolving haplotypes [2/3]\rSolving haplotypes [3/3]\rSolving haplotypes [3/3]\n");

	// More workers than jobs: the workers count finished jobs and never
	// show a count below one already shown, whatever order the jobs end in;
	// the last job's worker shows 3/3, then the closing line.
	for (int round = 0; round < 20; round++) {
		testing::internal::CaptureStdout();
		normalise_graphs(run.GH, 8);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(out.front(), '\n');
		EXPECT_TRUE(endsWith(out, "\rNormalising graphs [3/3]\rNormalising graphs [3/3]\n")) << out;
		std::vector<std::string> lines = progressLines(out, "\rNormalising graphs [");
		lines.pop_back();
		EXPECT_TRUE(growing(lines)) << out;
	}

	// The likelihood workers write their own wording; the closing line is
	// the driver's.
	std::vector<std::vector<float>> gl(200, std::vector<float>(90, 1.0f / 3));
	// The closing line is 3 characters shorter than the workers': padded.
	testing::internal::CaptureStdout();
	make_likelihoods(run.GH, gl, 3);
	const std::string out = testing::internal::GetCapturedStdout();
	const std::vector<std::string> lines = progressLines(out, "\rComputing of transition likelihoods in graphs [");
	EXPECT_TRUE(growing(lines)) << out;
	EXPECT_EQ(lines.back(), "3/3") << out;
	EXPECT_TRUE(endsWith(out, "]\rComputing transition likelihoods in graphs [3/3]   \n")) << out;
	EXPECT_EQ(count(out, "\rComputing transition likelihoods in graphs ["), 1u) << out;

	testing::internal::CaptureStdout();
	sample_graphs(run.GH, true, 1, false);
	sample_graphs(run.GH, false, 4, false);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

	genhap_set empty;
	testing::internal::CaptureStdout();
	prune_graphs(empty, 0.99, 2);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\rPruning graphs [0/0]\n");
}

TEST(Stages, LikelihoodRowsFollowTheSampleNumbers) {
	LOG.muteC();
	phased run(80, 1, 6, 1);
	std::mt19937 rng(1);
	std::uniform_real_distribution<float> u(0.01f, 1.0f);
	std::vector<std::vector<float>> gl(110, std::vector<float>(240));
	for (auto& row : gl)
		for (float& x : row) x = u(rng);
	std::vector<genotype_graph> expected;
	for (const auto& G : run.GH.vecG) expected.push_back(*G);
	// Duo through the mother: the parent's row is the mother's.
	ASSERT_EQ(expected[1].findex, -1);
	expected[0].computeLikesFromGLsTri(gl[expected[0].findex], gl[expected[0].mindex], gl[expected[0].index]);
	expected[1].computeLikesFromGLsDuo(gl[expected[1].mindex], gl[expected[1].index]);
	expected[2].computeLikesFromGLsUnr(gl[expected[2].index]);
	expected[3].computeLikesFromGLsHap(gl[expected[3].index]);
	make_likelihoods(run.GH, gl, 2);
	LOG.unmuteC();
	for (size_t g = 0; g < expected.size(); g++) {
		EXPECT_EQ(run.GH.vecG[g]->Likes, expected[g].Likes) << "graph " << g;
		EXPECT_EQ(run.GH.vecG[g]->probs, expected[g].probs) << "graph " << g;
	}
}

TEST(Stages, WorkerFailuresReachTheCaller) {
	struct failure {
		const char* what;
		int threads;
		std::string message;
	};
	const failure cases[] = {
		{"unknown graph type", 1, "Unknown type of graph (likelihood_maker::make(int ind))"},
		{"unknown graph type", 3, "Unknown type of graph (likelihood_maker::make(int ind))"},
		{"no likelihood row", 3, "No genotype likelihoods for sample number 500 of graph [u0] (likelihood_maker::make(int ind))"},
	};
	for (const failure& c : cases) {
		SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.threads) + " threads");
		LOG.muteC();
		phased run(60, 6, 2, 1);
		LOG.unmuteC();
		std::vector<std::vector<float>> gl(200, std::vector<float>(180, 0.5f));
		if (std::string(c.what) == "unknown graph type")
			for (const auto& G : run.GH.vecG) G->type = static_cast<unit_type>(9);
		else run.GH.vecG[2]->index = 500;
		testing::internal::CaptureStdout();
		EXPECT_FAILS_WITH(make_likelihoods(run.GH, gl, c.threads), c.message);
		// The run stops before its closing line.
		EXPECT_EQ(testing::internal::GetCapturedStdout().find("\rComputing transition likelihoods in graphs ["), std::string::npos);
	}
}
