/*
 * Builds a State from its iteration block in a KvRun: population sizes, optional Xab values and
 * the posterior. When the run is already at its end, it gives one population holding every
 * individual, with posterior 0. Each State records its constructor arguments in last and the
 * number of States built before it.
 */
#include "bwyn_host.h"
#include "kvrun.h"

#include <sstream>
#include <string>
#include <utility>

namespace bwyn {

long State::live = 0;
long State::built = 0;
State::Arguments State::last{};

State::State(Data* d, KvRun* fs, std::vector<double> bvec, double a, int betamodel, double corfactor, bool fromfile,
	Data* dlength, int datainference, int modeltype)
	: posterior(0.0), number(static_cast<int>(built)) {
	last = Arguments{d, std::move(bvec), a, betamodel, corfactor, fromfile, dlength, datainference, modeltype};
	// At eof, psize stays at the individual count and xab stays empty.
	if (fs->eof()) {
		psize.push_back(d->getN());
	} else {
		// Psize and Posterior are read relative to where <Iteration> was found.
		const std::streampos start = fs->getLineContaining("<Iteration>", false);
		std::istringstream sizes(fs->getParam("Psize", start));
		for (int size; sizes >> size;) psize.push_back(size);
		// <Xab> is looked for inside this block only.
		for (std::string line = fs->getLine(); !fs->eof(); line = fs->getLine()) {
			if (line.find("</Iteration>") != std::string::npos) break;
			const std::size_t tag = line.find("<Xab>");
			if (tag == std::string::npos) continue;
			// The offset tag + 5 skips the five characters of "<Xab>".
			std::istringstream values(line.substr(tag + 5));
			for (double x; values >> x;) xab.push_back(x);
		}
		// std::stod throws when the posterior is not a number, and the counters below are then
		// left unchanged.
		posterior = std::stod(fs->getParam("Posterior", start));
	}
	++built;
	++live;
}

State::~State() {
	--live;
}

double State::posteriorProb(State*) {
	return posterior;
}

double State::sumXab(int a, int b, bool) {
	const std::size_t K = psize.size();
	// xab is used only when it holds exactly K*K values; otherwise, for example, sumXab(1, 0)
	// gives 2.0.
	if (xab.size() == K * K) return xab[static_cast<std::size_t>(a) * K + static_cast<std::size_t>(b)];
	return 1.0 + a + b;
}

int State::iterationNumber() const {
	return number;
}

}  // namespace bwyn
