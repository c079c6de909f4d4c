// Phasing one individual of a batch: choose its conditioning haplotypes,
// compute the posterior weights of its graph's transitions with a copying
// model, draw new haplotypes and, after burn-in, store the weights.
//
// The new haplotypes are drawn as a path first and written in one go once
// the path is complete, so a failure during the draw leaves the previous
// haplotypes in place, consistent with the genotypes.

#include "modes/phaser/phaser.h"

#include <iostream>
#include <memory>
#include <new>

#include "containers/snp_set.h"
#include "models/haplotype_segment.h"
#include "utils/autils.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

void phaser::updateIndividual(genotype_graph& G, int ind, int slot, bool graph, bool expected) {
	slot_state& S = slots[slot];
	thread_state& own = ownWorkspace();
	genotype_graph::SlotPosteriorTable& tables = own.tables;
	if (G.slots() <= 2) {
		if (graph) hap_graph->expectation(&G, model_parameters, tables[0], own.graph_ws);
		else if (!expected) {
			haplotype_segment model(GH.vecH, S.conditional_index, S.segment_first, S.segment_last, S.snp_first, S.snp_last, own.segment_ws);
			model.expectation(&G, model_parameters, tables[0]);
		}
		putils::stream& rng = slotStream(slot);
		const bool sums = sum_fraction > rng.draw();
		G.samplePath(S.path, tables[0], sums, rng);
		G.buildGuesses(GH.vecH, GH.indexH[ind], S.path);
		if (!burn_in) G.store(tables[0]);
	} else {
		G.mask(S.masks);
		if (graph) {
			for (int j = 0; j < G.slots(); j++) hap_graph->expectation(&G, model_parameters, S.masks[j], tables[j], own.graph_ws);
		} else {
			haplotype_segment model(GH.vecH, S.conditional_index, S.segment_first, S.segment_last, S.snp_first, S.snp_last, own.segment_ws);
			for (int j = 0; j < G.slots(); j++) model.expectation(&G, model_parameters, S.masks[j], tables[j]);
		}
		putils::stream& rng = slotStream(slot);
		const bool sums = sum_fraction > rng.draw();
		G.samplePath(S.path, tables, sums, rng);
		G.buildGuesses(GH.vecH, GH.indexH[ind], S.path);
		if (!burn_in) G.store(tables);
	}
}

void phaser::phaseSegment(int slot) {
	const int ind = job_workers[slot];
	genotype_graph& G = *GH.vecG[ind];
	if (G.phased()) return;
	slot_state& S = slots[slot];

	// Span and window in 64 bits: a window above 2,147 Mb is the whole chromosome.
	const snp_set& sites = *GH.sites;
	const int64_t span = static_cast<int64_t>(sites.getByIndex(sites.size() - 1)->bp) - sites.getByIndex(0)->bp;
	const int64_t W = genotype_graph::windowLength(settings.window, span);
	G.cluster(span, W, S.snp_first, S.snp_last, S.segment_first, S.segment_last);

	S.mask = batch_mask;
	GH.subsetHaplotypes_relatives(S.mask, ind);
	S.conditional_index.resize(S.snp_first.size());

	// Only the streams this individual's windows draw from take a seed.
	window_seeds seeds;
	if (settings.states > 0 && G.type == unit_type::unrelated && ibd_selection) seeds.ibd = putils::drawSeed(slotStream(slot));
	if (settings.states_random > 0) seeds.random = putils::drawSeed(S.random_states);

	// With several threads the windows of haploid and unrelated
	// individuals are shared: each chooses its states and runs its passes
	// on whichever thread of the batch takes it.
	std::unique_ptr<shared_expectation> shared;
	if (pool->threads() > 1 && G.slots() <= 2) shared = std::make_unique<shared_expectation>(*this, slot, G, seeds);
	else
		for (int w = 0; w < static_cast<int>(S.snp_first.size()); w++) chooseStates(slot, w, seeds, S.flags);

	try {
		if (shared) shared->finish();
		updateIndividual(G, ind, slot, false, shared != nullptr);
	} catch (const std::bad_alloc& e) {
		// The individual keeps its haplotypes for this iteration; the others go on.
		std::lock_guard<std::mutex> lock(mutex_output);
		std::cout << "Error allocating memory." << std::endl << e.what() << std::endl;
	}
}

void phaser::chooseStates(int slot, int w, const window_seeds& seeds, std::vector<bool>& flags) {
	slot_state& S = slots[slot];
	const int ind = job_workers[slot];
	const genotype_graph& G = *GH.vecG[ind];
	const int f = S.snp_first[w], l = S.snp_last[w];
	flags.clear();
	if (settings.states > 0) {
		if (G.type == unit_type::unrelated && ibd_selection) {
			putils::stream rng{1};
			rng.derive(seeds.ibd, static_cast<uint64_t>(w));
			GH.subsetHaplotypes_hamming_IBD(S.mask, ind, settings.states, f, l, flags, rng);
		} else GH.subsetHaplotypes_hamming_ALL(S.mask, ind, settings.states, f, l, flags);
	}
	if (settings.states_pmatch > 0) GH.subsetHaplotypes_pfmatch_ALL(S.mask, ind, settings.states_pmatch, f, l, flags);
	if (settings.states_random > 0) {
		putils::stream rng{1};
		rng.derive(seeds.random, static_cast<uint64_t>(w));
		GH.subsetHaplotypes_random(S.mask, settings.states_random, flags, rng);
	}
	if (settings.states_cov > 0) GH.subsetHaplotypes_pfmatchcov_ALL(S.mask, ind, settings.states_cov, f, l, flags);
	autils::findUniqueSet(flags, S.conditional_index[w]);
	if (S.conditional_index[w].size() < 2)
		throw myException("Fewer than 2 conditioning haplotypes for individual [" + G.name + "] in the window of sites " + sutils::int2str(f) +
		                  " to " + sutils::int2str(l) + ": too many individuals are excluded by the batch and the family");
}

void phaser::phaseGraph(int slot) {
	const int ind = job_workers[slot];
	genotype_graph& G = *GH.vecG[ind];
	if (G.phased()) return;
	try {
		updateIndividual(G, ind, slot, true, false);
	} catch (const std::bad_alloc& e) {
		std::lock_guard<std::mutex> lock(mutex_output);
		std::cout << "Error allocating memory." << std::endl << e.what() << std::endl;
	}
}
