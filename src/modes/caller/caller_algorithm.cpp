// What the calling mode changes in the phasing mode's schedules: no burn-in
// draw sums the posteriors, the pruning titles always carry the run, and
// every graph's transition likelihoods are computed before the burn-in and
// again after every pruning stage (pruning drops them with the transitions
// it removes).

#include "modes/caller/caller.h"

#include "modules/graph_stages.h"

void caller::refreshGraphs() {
	make_likelihoods(GH, GLs, stageThreads(static_cast<int64_t>(GH.vecG.size())));
}
