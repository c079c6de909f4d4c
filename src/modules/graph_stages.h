#pragma once
// The stages that apply one operation to every genotype graph of a run's
// haplotype set, one job per graph in index order on for_each_job: each
// writes an empty line and its title to the log, its progress line on the
// screen, and closes with the line of all graphs and an empty line. A job
// touches only its own graph (and that individual's haplotypes), so jobs
// need no lock among themselves; a failed job's exception reaches the
// caller once the workers are joined.

#include <functional>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "modules/for_each_job.h"

// fn(G, ind) on graph ind of GH, for every graph; without `text` the stage
// writes nothing at all.
void for_each_graph(genhap_set& GH, int threads, const stage_text* text,
                    const std::function<void(genotype_graph& G, int ind)>& fn);

// Transitions reset to their uniform weights (read-aware cycle).
void initialise_graphs(genhap_set& GH, int threads);
// Every layer keeps its most probable transitions up to the cumulative
// probability `threshold`; segments are then merged (after each pruning stage).
void prune_graphs(genhap_set& GH, double threshold, int threads);
// The accumulated transition weights normalised (after the main iterations).
void normalise_graphs(genhap_set& GH, int threads);
// The most likely haplotypes of every graph written into the individual's
// haplotypes of the set.
void solve_graphs(genhap_set& GH, int threads);
// New haplotypes drawn from every graph: every linked transition equally
// likely (uniform) or by the transition probabilities. Without verbose the
// stage writes nothing.
void sample_graphs(genhap_set& GH, bool uniform, int threads, bool verbose);
// The junction weights propagated through every graph (read-aware cycle).
void propagate_graphs(genhap_set& GH, int threads);
// The transitions of every graph weighted by the genotype likelihoods of
// its members: rows [sample number][3 x site], indexed by the numbers of
// the graphs' records. A graph type other than 1 to 4 or a member without
// a row fails.
void make_likelihoods(genhap_set& GH, const std::vector<std::vector<float>>& likelihoods, int threads);
