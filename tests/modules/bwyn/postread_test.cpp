// The posterior extractors on the test host: which state is kept, what is
// listed, what reaches the host's constructors, and that every State and
// InfAdmixture built is released.

#include "bwyn_host.h"
#include "bwyn_test_helpers.h"
#include "kvrun.h"
#include "postread2.h"
#include "postread4.h"
#include "postread5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using bwyn::InfAdmixture;
using bwyn::KvRun;
using bwyn::State;
using bwyn_test::TempFile;

namespace {

// One <Iteration> block of a run file; the posterior goes through std::to_string, so -5 is written
// as -5.000000.
struct Iteration {
	double posterior;
	std::string psize;
	std::string xab;  // empty: the host's default
};

// With header false the text begins at the first <Iteration> and has no <K>, but the closing
// </outputFile> is still appended. An empty xab leaves out the <Xab> line.
std::string runFile(const std::vector<Iteration>& iterations, bool header = true) {
	std::string text = header ? "<outputFile>\n<K>2</K>\n" : "";
	for (const Iteration& it : iterations) {
		text += "<Iteration>\n<Posterior>" + std::to_string(it.posterior) + "</Posterior>\n";
		text += "<Psize>" + it.psize + "</Psize>\n";
		if (!it.xab.empty()) text += "<Xab>" + it.xab + "</Xab>\n";
		text += "</Iteration>\n";
	}
	return text + "</outputFile>\n";
}

// Every test starts with the live counters and admixFlag at zero, and TearDown fails the test if
// any State or InfAdmixture counted as live is still there when it ends.
class Extractors : public testing::Test {
protected:
	void SetUp() override {
		State::live = 0;
		InfAdmixture::live = 0;
		// PostRead5SamplesRepsPerIteration sets admixFlag to 4, so it is reset here to keep that
		// value out of the next test.
		bwyn::opt().admixFlag = 0;
	}
	void TearDown() override {
		EXPECT_EQ(State::live, 0);
		EXPECT_EQ(InfAdmixture::live, 0);
	}
	// The twelve matches the single population of 12 that the K 1 test expects as psize.
	bwyn::Data data{12};
	bwyn::Data lengths{3};
	const std::vector<double> bvec{0.5, 1.5};
};

TEST_F(Extractors, PostRead2KeepsTheFirstOfTheBestStates) {
	TempFile file("run.txt", runFile({{-10, "6 6", ""}, {-5, "4 8", ""}, {-5, "2 10", ""}}));
	KvRun run(file.path());
	// State::built keeps counting across tests, so this test works with differences.
	// iterationNumber less before is the block's place in this file: the second block gives 1.
	const long before = State::built;
	testing::internal::CaptureStdout();
	// Two blocks tie at -5, and the expected output names block 1, so a later equal posterior does
	// not replace the earlier one. All three blocks are built, but only one state stays live.
	bwyn::PostRead2 extractor(&data, &run, bvec, 0.25, 2, 0.125, true, &lengths, 7, 3);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"Creating highest posterior state...\nBest state is 1 with posterior -5\ndone\n");
	// The default precision is put back in case the extractor changed it, so later output is not
	// affected.
	std::cout.precision(6);

	// The caller takes ownership from getState. The unique_ptr deletes the state, which TearDown's
	// live check needs.
	std::unique_ptr<State> best(extractor.getState());
	ASSERT_TRUE(best);
	EXPECT_EQ(best->iterationNumber() - before, 1);
	EXPECT_EQ(best->psize, (std::vector<int>{4, 8}));
	EXPECT_EQ(State::built - before, 3);
	EXPECT_EQ(State::live, 1);

	// State::last holds the arguments of the most recent construction. Each field must be the
	// value given to PostRead2, passed on unchanged.
	const State::Arguments& last = State::last;
	EXPECT_EQ(last.d, &data);
	EXPECT_EQ(last.bvec, bvec);
	EXPECT_EQ(last.a, 0.25);
	EXPECT_EQ(last.betamodel, 2);
	EXPECT_EQ(last.corfactor, 0.125);
	EXPECT_TRUE(last.fromfile);
	EXPECT_EQ(last.dlength, &lengths);
	EXPECT_EQ(last.datainference, 7);
	EXPECT_EQ(last.modeltype, 3);
	EXPECT_TRUE(run.eof());
}

TEST_F(Extractors, PostRead2WithoutIterationsKeepsTheSinglePopulation) {
	// K is 1 and there is no <Iteration>, so the extractor builds one state whose only population
	// holds all 12.
	TempFile file("run.txt", "<outputFile>\n<K>1</K>\n</outputFile>\n");
	KvRun run(file.path());
	testing::internal::CaptureStdout();
	bwyn::PostRead2 extractor(&data, &run, bvec, 0.25, 2, 0.125, true, &lengths, 7, 3);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"Creating highest posterior state...\nPostRead2: Extracting single population\ndone\n");
	std::unique_ptr<State> single(extractor.getState());
	ASSERT_TRUE(single);
	EXPECT_EQ(single->psize, (std::vector<int>{12}));
}

TEST_F(Extractors, PostRead2ReleasesTheBestStateWhenTheHostThrows) {
	// The third block has no <Psize>: the host's constructor throws there.
	std::string text = runFile({{-1, "6 6", ""}, {-2, "6 6", ""}});
	// The block is inserted before the closing tag, so it becomes the third iteration inside the
	// file. After the throw, TearDown's zero live count shows that the best state held so far was
	// deleted.
	text.insert(text.rfind("</outputFile>"), "<Iteration>\n<Posterior>0</Posterior>\n</Iteration>\n");
	TempFile file("run.txt", text);
	KvRun run(file.path());
	testing::internal::CaptureStdout();
	EXPECT_THROW(bwyn::PostRead2(&data, &run, bvec, 0, 0, 0, false, nullptr, 0, 0), std::string);
	// Capture is ended even on the throwing path, so stdout is not left redirected.
	testing::internal::GetCapturedStdout();
}

// A NaN posterior compares with nothing: wherever it stands it is passed
// over, and a run of nothing else is refused.
TEST_F(Extractors, PostRead2PassesOverNanPosteriors) {
	const double nan = std::nan("");
	struct Case {
		const char* name;
		std::vector<double> posteriors;
		std::string verbose;  // what the verbose run writes, or the thrown string
		// A best of -1 marks the case that must throw.
		int best;
	};
	const std::vector<Case> cases = {
		{"first", {nan, -5, -3},
			"Creating highest posterior state...\nIteration 0 has posterior nan: passed over\n"
			"Best state is 2 with posterior -3\ndone\n",
			2},
		{"later", {-5, nan, -7},
			"Creating highest posterior state...\nIteration 1 has posterior nan: passed over\n"
			"Best state is 0 with posterior -5\ndone\n",
			0},
		{"every one", {nan, nan}, "No iteration of <file> has a posterior that is a number!", -1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<Iteration> iterations;
		for (double p : c.posteriors) iterations.push_back({p, "6 6", ""});
		TempFile file("run.txt", runFile(iterations));
		KvRun run(file.path());
		const long before = State::built;
		testing::internal::CaptureStdout();
		try {
			bwyn::PostRead2 extractor(&data, &run, bvec, 0, 0, 0, true, nullptr, 0, 0);
			std::unique_ptr<State> best(extractor.getState());
			EXPECT_EQ(testing::internal::GetCapturedStdout(), c.verbose);
			ASSERT_TRUE(best);
			EXPECT_EQ(best->iterationNumber() - before, c.best);
		} catch (const std::string& message) {
			testing::internal::GetCapturedStdout();
			std::string expected = c.verbose;
			expected.replace(expected.find("<file>"), 6, file.path());
			EXPECT_EQ(message, expected);
			// This line is reached only from the catch, so only the case marked -1 may throw.
			EXPECT_EQ(c.best, -1);
		}
		std::cout.precision(6);
	}
}

// A read error ends the walk with the error, not with a short list.
TEST_F(Extractors, ReadErrorIsThrownOutOfTheWalk) {
	std::vector<Iteration> iterations(500, Iteration{-1, "6 6", ""});
	TempFile file("run.txt", runFile(iterations));
	// The descriptor is taken before KvRun opens the file, so breakReads can aim at the descriptor
	// the run uses.
	const int fd = bwyn_test::nextDescriptor();
	KvRun run(file.path());
	bwyn_test::breakReads(fd, file.path());
	try {
		const bwyn::PostRead4 extractor(&data, &run, bvec, 0, 0, 0, false);
		// If nothing is thrown, the failure reports how many posteriors were read.
		ADD_FAILURE() << "no exception, " << extractor.counts << " posteriors";
	} catch (const std::string& message) {
		EXPECT_EQ(message, "Unable to read file " + file.path());
	}
}

TEST_F(Extractors, PostRead4ListsEveryPosteriorInFileOrder) {
	// The first block starts at the first byte of the file.
	TempFile file("run.txt", runFile({{-3, "1 1", ""}, {-1, "1 1", ""}, {-2, "1 1", ""}}, false));
	KvRun run(file.path());
	testing::internal::CaptureStdout();
	const bwyn::PostRead4 extractor(&data, &run, bvec, 0.25, 2, 0.125, true);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating posterior probability list ...\ndone.\n");
	EXPECT_EQ(extractor.getPosteriors(), (std::vector<double>{-3, -1, -2}));
	EXPECT_EQ(extractor.counts, 3);
	// PostRead4 is given no lengths, inference or model type. The states it builds get nullptr, -1
	// and 1 for these.
	EXPECT_EQ(State::last.dlength, nullptr);
	EXPECT_EQ(State::last.datainference, -1);
	EXPECT_EQ(State::last.modeltype, 1);
	EXPECT_EQ(State::last.bvec, bvec);
}

TEST_F(Extractors, EmptyRunGivesEmptyLists) {
	TempFile file("run.txt", "<outputFile>\n</outputFile>\n");
	KvRun first(file.path());
	const bwyn::PostRead4 posteriors(&data, &first, bvec, 0, 0, 0, false);
	EXPECT_TRUE(posteriors.getPosteriors().empty());
	EXPECT_EQ(posteriors.counts, 0);

	// A second KvRun is opened because the first one has already been read to the end.
	KvRun second(file.path());
	bwyn::PostRead5 likelihoods(&data, &second, bvec, 0, 0, 0, 3, false);
	EXPECT_TRUE(likelihoods.getLikelihoods().empty());
	EXPECT_EQ(likelihoods.counts, 0);
	const std::vector<std::vector<double>> P = {{0.5}};
	// Nothing was read, so there is no state to score P against, and calcLikelihood throws a
	// string.
	EXPECT_THROW(likelihoods.calcLikelihood(&P), std::string);
}

// Log-likelihood of P under sizes n and summed data x, written out.
double expected(const std::vector<int>& n, const std::vector<double>& x, const std::vector<std::vector<double>>& P) {
	// For each pair (a, b), m is the size of b, less one when a equals b. Pairs with m at zero or
	// x at zero are skipped. With n {3, 5} and x {1, 2, 3, 4}, pair (0, 0) adds 1·log(P00/2) and
	// pair (0, 1) adds 2·log(P01/5).
	const std::size_t K = n.size();
	double sum = 0;
	for (std::size_t a = 0; a < K; ++a)
		for (std::size_t b = 0; b < K; ++b) {
			const double m = n[b] - (a == b ? 1 : 0);
			if (m > 0 && x[a * K + b] != 0) sum += x[a * K + b] * std::log(P[a][b] / m);
		}
	return sum;
}

TEST_F(Extractors, PostRead5SamplesRepsPerIteration) {
	const std::vector<Iteration> iterations = {
		{-4, "3 5", "1 2 3 4"}, {-3, "2 2", "0.5 0 7 1"}, {-2, "4 1", "2 2 2 2"}, {-1, "1 6", "9 8 7 6"}};
	TempFile file("run.txt", runFile(iterations));
	KvRun run(file.path());
	// A nonzero admixFlag reaches the InfAdmixture that PostRead5 builds, and shows there as
	// lastFlag.
	bwyn::opt().admixFlag = 4;
	testing::internal::CaptureStdout();
	{
		bwyn::PostRead5 extractor(&data, &run, bvec, 0.25, 2, 0.125, 3, true);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating likelihood sample ...\ndone.\n");
		// There are four iterations with three reps each, giving 12 likelihoods.
		EXPECT_EQ(extractor.counts, 12);
		EXPECT_TRUE(InfAdmixture::lastFlag);
		EXPECT_EQ(State::last.modeltype, 1);
		EXPECT_EQ(State::live, 1);  // the last state, kept for calcLikelihood
		// Each InfAdmixture is released once its samples are taken. Only the last State remains.
		EXPECT_EQ(InfAdmixture::live, 0);

		const std::vector<std::vector<int>> sizes = {{3, 5}, {2, 2}, {4, 1}, {1, 6}};
		const std::vector<std::vector<double>> summed = {{1, 2, 3, 4}, {0.5, 0, 7, 1}, {2, 2, 2, 2}, {9, 8, 7, 6}};
		const std::vector<double> likelihoods = extractor.getLikelihoods();
		ASSERT_EQ(likelihoods.size(), 12u);
		for (std::size_t it = 0; it < 4; ++it)
			for (long rep = 0; rep < 3; ++rep) {
				// copyMatrix(2, rep) gives the P of sample rep, so every likelihood is recomputed
				// by expected. The reps of one iteration sit together at it * 3 + rep.
				const double want = expected(sizes[it], summed[it], InfAdmixture::copyMatrix(2, rep));
				// The tolerance is relative, since the likelihoods vary in size from one iteration
				// to the next.
				EXPECT_NEAR(likelihoods[it * 3 + static_cast<std::size_t>(rep)], want, 1e-12 * std::fabs(want))
					<< it << " " << rep;
			}
	}
	// Leaving the extractor's scope deletes the State it kept.
	EXPECT_EQ(State::live, 0);
}

TEST_F(Extractors, PostRead5WithoutRepsTakesNothing) {
	TempFile file("run.txt", runFile({{-1, "2 2", ""}, {-2, "2 2", ""}}));
	// Zero and negative rep counts both take no sample. With admixFlag at 0, lastFlag stays false.
	for (long reps : {0L, -2L}) {
		SCOPED_TRACE(reps);
		KvRun run(file.path());
		const bwyn::PostRead5 extractor(&data, &run, bvec, 0, 0, 0, reps, false);
		EXPECT_TRUE(extractor.getLikelihoods().empty());
		EXPECT_EQ(extractor.counts, 0);
		EXPECT_FALSE(InfAdmixture::lastFlag);
	}
}

TEST_F(Extractors, CalcLikelihoodSkipsEmptyPairsAndChecksP) {
	// Sizes 1 and 3: the pair of population 0 with itself has no partner.
	// Xab(1, 0) is 0, so P(1, 0) = 0 adds nothing instead of NaN.
	TempFile file("run.txt", runFile({{-1, "1 3", "5 2 0 4"}}));
	KvRun run(file.path());
	// Zero reps takes no sample but still keeps the state that calcLikelihood needs.
	bwyn::PostRead5 extractor(&data, &run, bvec, 0, 0, 0, 0, false);

	const std::vector<std::vector<double>> P = {{0.5, 0.2}, {0.0, 0.3}};
	// With sizes {1, 3} and Xab {5, 2, 0, 4}, pair (0, 0) has m 0 and is skipped. Pair (0, 1)
	// gives 2·log(0.2/3), pair (1, 0) has x 0 and is skipped, and pair (1, 1) gives 4·log(0.3/2).
	EXPECT_NEAR(extractor.calcLikelihood(&P), 2 * std::log(0.2 / 3) + 4 * std::log(0.3 / 2), 1e-12);

	const std::vector<std::vector<double>> shortRow = {{0.5, 0.2}, {0.3}};
	// A row shorter than K is reported as a string. A missing row comes out as std::out_of_range.
	EXPECT_THROW(extractor.calcLikelihood(&shortRow), std::string);
	const std::vector<std::vector<double>> oneRow = {{0.5, 0.2}};
	EXPECT_THROW(extractor.calcLikelihood(&oneRow), std::out_of_range);
}

}  // namespace
