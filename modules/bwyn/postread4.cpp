#include "postread4.h"
#include "kvrun.h"

#include <bwyn_host.h>

#include <iostream>
#include <memory>

namespace bwyn {

PostRead4::PostRead4(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor, bool v)
	: data(d), verbose(v), counts(0) {
	if (verbose) std::cout << "Creating posterior probability list ..." << std::endl;
	std::streampos pos = fs->gotoLineContaining("<Iteration>", false);
	while (pos != std::streampos(-1) && !fs->eof()) {
		// Only its posterior is needed: the state goes at the end of the pass.
		const auto iteration = std::make_unique<State>(data, fs, bvec, a, betamodel, corfactor, true, nullptr, -1, 1);
		posteriors.push_back(iteration->posteriorProb(nullptr));
		++counts;
		pos = fs->gotoNextLineContaining("<Iteration>", false);
	}
	if (verbose) std::cout << "done." << std::endl;
}

}  // namespace bwyn
