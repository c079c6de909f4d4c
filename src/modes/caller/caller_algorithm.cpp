// The calling mode's two schedules. Unlike the phasing mode's, no burn-in
// draw is uniform, the pruning titles always carry the run, and every graph's
// transition likelihoods are computed before the burn-in and again after
// every pruning stage (pruning drops them with the transitions it removes).

#include "modes/caller/caller.h"
#include "modes/vorsken/vorsken_options.h"

#include "modules/likelihood_maker.h"
#include "modules/normaliser.h"
#include "modules/pruner.h"
#include "utils/sutils.h"

void caller::makeLikelihoods() {
	likelihood_maker(GH, GLs, stageThreads(static_cast<int64_t>(GH.vecG.size()))).make();
}

void caller::iterate(const std::string& title) {
	if (settings.graph_model) phaseGraph(title);
	else phaseSegment(title);
}

void caller::callMcmc() {
	const int B = settings.burn;
	const int P = settings.prune;
	const int R = settings.run;
	const int M = settings.main;
	const int threads = stageThreads(static_cast<int64_t>(GH.vecG.size()));

	makeLikelihoods();
	burn_in = true;
	for (int i = 1; i <= B; i++) {
		sum_fraction = 0.0;
		shuffle();
		iterate("Burn-in iteration [" + sutils::int2str(i) + "/" + sutils::int2str(B) + "]");
	}
	burn_in = false;
	sum_fraction = 0.0;
	for (int r = 1; r <= R; r++) {
		for (int j = 1; j <= P; j++) {
			shuffle();
			iterate("Run [" + sutils::int2str(r) + "/" + sutils::int2str(R) + "] Pruning iteration [" + sutils::int2str(j) + "/" +
			        sutils::int2str(P) + "]");
		}
		pruner(GH, 0.99, threads).prune();
		GH.summarise();
		makeLikelihoods();
	}
	for (int i = 1; i <= M; i++) {
		shuffle();
		iterate("Main iteration [" + sutils::int2str(i) + "/" + sutils::int2str(M) + "]");
	}
	normaliser(GH, threads).normalise();
}

void caller::callNoMcmc() { phaseNoMcmc([this] { makeLikelihoods(); }); }
