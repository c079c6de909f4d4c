#include "postread2.h"
#include "kvrun.h"

#include <bwyn_host.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <utility>

namespace bwyn {

PostRead2::PostRead2(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor,
	bool v, Data* dlength, int datainference, int modeltype)
	: data(d), state(nullptr), verbose(v) {
	if (verbose) std::cout << "Creating highest posterior state..." << std::endl;
	// Held here until the end, so a host constructor that throws half-way
	// through the run file does not leak the best state so far.
	std::unique_ptr<State> best;
	std::streampos pos = fs->gotoLineContaining("<Iteration>", false);
	if (pos == std::streampos(-1)) {
		best = std::make_unique<State>(data, fs, bvec, a, betamodel, corfactor, true, dlength, datainference, modeltype);
		if (verbose) std::cout << "PostRead2: Extracting single population" << std::endl;
	} else {
		long bestIndex = 0;
		double bestPosterior = 0.0;
		for (long iteration = 0; pos != std::streampos(-1) && !fs->eof(); ++iteration) {
			auto candidate = std::make_unique<State>(data, fs, bvec, a, betamodel, corfactor, true, dlength,
				datainference, modeltype);
			const double posterior = candidate->posteriorProb(nullptr);
			// A NaN posterior compares with nothing: kept first, it would
			// stay the best whatever followed, so it is passed over
			// wherever it stands. Ties keep the earlier iteration.
			if (std::isnan(posterior)) {
				if (verbose) std::cout << "Iteration " << iteration << " has posterior nan: passed over" << std::endl;
			} else if (!best || posterior > bestPosterior) {
				best = std::move(candidate);
				bestIndex = iteration;
				bestPosterior = posterior;
			}
			pos = fs->gotoNextLineContaining("<Iteration>", false);
		}
		if (!best) throw std::string("No iteration of " + fs->name() + " has a posterior that is a number!");
		if (verbose) {
			std::cout.precision(32);
			std::cout << "Best state is " << bestIndex << " with posterior " << bestPosterior << std::endl;
		}
	}
	if (verbose) std::cout << "done" << std::endl;
	state = best.release();
}

}  // namespace bwyn
