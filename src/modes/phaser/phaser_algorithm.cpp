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
	genotype_graph::SlotPosteriorTable& tables = workspace[slot];
	if (G.slots() <= 2) {
		if (graph) hap_graph->expectation(&G, model_parameters, tables[0], S.graph_ws);
		else if (!expected) {
			haplotype_segment model(GH.vecH, S.conditional_index, S.segment_first, S.segment_last, S.snp_first, S.snp_last, S.segment_ws);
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
			for (int j = 0; j < G.slots(); j++) hap_graph->expectation(&G, model_parameters, S.masks[j], tables[j], S.graph_ws);
		} else {
			haplotype_segment model(GH.vecH, S.conditional_index, S.segment_first, S.segment_last, S.snp_first, S.snp_last, S.segment_ws);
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

	const int states = settings.states;
	const int states_pmatch = settings.states_pmatch;
	const int states_random = settings.states_random;
	const int states_cov = settings.states_cov;
	const size_t windows = S.snp_first.size();
	S.conditional_index.resize(windows);
	// With several threads the windows of haploid and unrelated
	// individuals are shared: each is handed out as soon as its states are
	// chosen, while this thread chooses the next window's.
	std::unique_ptr<shared_expectation> shared;
	if (pool->threads() > 1 && G.slots() <= 2) shared = std::make_unique<shared_expectation>(*this, slot, G);
	for (size_t w = 0; w < windows; w++) {
		const int f = S.snp_first[w], l = S.snp_last[w];
		S.flags.clear();
		if (states > 0) {
			if (G.type == unit_type::unrelated && ibd_selection) GH.subsetHaplotypes_hamming_IBD(S.mask, ind, states, f, l, S.flags, slotStream(slot));
			else GH.subsetHaplotypes_hamming_ALL(S.mask, ind, states, f, l, S.flags);
		}
		if (states_pmatch > 0) GH.subsetHaplotypes_pfmatch_ALL(S.mask, ind, states_pmatch, f, l, S.flags);
		if (states_random > 0) GH.subsetHaplotypes_random(S.mask, states_random, S.flags, S.random_states);
		if (states_cov > 0) GH.subsetHaplotypes_pfmatchcov_ALL(S.mask, ind, states_cov, f, l, S.flags);
		autils::findUniqueSet(S.flags, S.conditional_index[w]);
		if (S.conditional_index[w].size() < 2)
			throw myException("Fewer than 2 conditioning haplotypes for individual [" + G.name + "] in the window of sites " +
			                  sutils::int2str(f) + " to " + sutils::int2str(l) + ": too many individuals are excluded by the batch and the family");
		if (shared) shared->release(static_cast<int>(w) + 1);
	}

	try {
		if (shared) shared->finish();
		updateIndividual(G, ind, slot, false, shared != nullptr);
	} catch (const std::bad_alloc& e) {
		// The individual keeps its haplotypes for this iteration; the others go on.
		std::lock_guard<std::mutex> lock(mutex_output);
		std::cout << "Error allocating memory." << std::endl << e.what() << std::endl;
	}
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
