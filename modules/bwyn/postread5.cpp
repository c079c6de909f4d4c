/*
 * Reads each iteration of a run file into a state, lets the host's admixture sampler draw reps
 * copy matrices from it, and scores each with calcLikelihood against that same state, appending
 * the scores in file order. calcLikelihood always reads the current state, so after construction
 * it uses the last iteration's.
 */
#include "postread5.h"
#include "kvrun.h"

#include <bwyn_host.h>

#include <cmath>
#include <iostream>

namespace bwyn {

PostRead5::PostRead5(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor,
	long reps, bool v)
	: data(d), verbose(v), corfactor(corfactor), counts(0) {
	if (verbose) std::cout << "Creating likelihood sample ..." << std::endl;
	std::streampos pos = fs->gotoLineContaining("<Iteration>", false);
	while (pos != std::streampos(-1) && !fs->eof()) {
		// The previous iteration's state goes once this one exists.
		state = std::make_unique<State>(data, fs, bvec, a, betamodel, corfactor, true, nullptr, -1, 1);
		// Made after state because it holds state.get(); it is destroyed at the end of each pass,
		// before the next state replaces this one.
		const auto sampler = std::make_unique<InfAdmixture>(data, state.get(), 1.0, opt().admixFlag != 0, 0.0, false);
		for (long rep = 0; rep < reps; ++rep) {
			sampler->samplePs(false);
			likelihoods.push_back(calcLikelihood(&sampler->P));
		}
		// counts thus matches the number of scores; reps of 0 or less adds to neither.
		if (reps > 0) counts += reps;
		pos = fs->gotoNextLineContaining("<Iteration>", false);
	}
	if (verbose) std::cout << "done." << std::endl;
}

PostRead5::~PostRead5() = default;

double PostRead5::calcLikelihood(const std::vector<std::vector<double>>* P) {
	if (!state) throw std::string("No state for calcLikelihood: the run file has no iteration!");
	const int K = static_cast<int>(state->psize.size());
	double likelihood = 0.0;
	for (int a = 0; a < K; ++a) {
		const std::vector<double>& row = P->at(static_cast<std::size_t>(a));
		if (row.size() < static_cast<std::size_t>(K)) throw std::string("Too few columns of P in calcLikelihood!");
		for (int b = 0; b < K; ++b) {
			// Pairs with m of 0 or less add nothing; on the diagonal one is taken off, so psize 3
			// gives m = 2.
			const double m = state->psize[static_cast<std::size_t>(b)] - (a == b ? 1.0 : 0.0);
			if (m <= 0.0) continue;
			const double x = state->sumXab(a, b, true);
			// 0 log 0 counts as 0; the product would be NaN.
			if (x == 0.0) continue;
			likelihood += x * std::log(row[static_cast<std::size_t>(b)] / m);
		}
	}
	return likelihood;
}

}  // namespace bwyn
