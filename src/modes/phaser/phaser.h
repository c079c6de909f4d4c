#pragma once
// The phasing mode: reads unphased genotypes (and optionally a reference
// panel, a genetic map and initial haplotypes), builds one genotype graph
// per phasing unit, runs the MCMC schedule (burn-in, pruning and main
// iterations over all individuals in batches run by worker threads, with the
// window or the graph copying model), then writes the most likely
// haplotypes and, when asked, the graphs.
//
// Threads: everything runs on the main thread except the per-individual
// updates of a batch (phaseSegment(int), phaseGraph(int)). A worker writes
// only its slot's slot_state, its own thread_state (the buffers of the
// individual it runs: a thread runs one slot at a time, to its end), its
// individual's haplotypes and its individual's graph; the haplotypes of
// every individual of the batch are out of every conditioning set of the
// batch, so nothing a worker reads is being written. With the window model
// a worker also runs windows of other slots' individuals
// (shared_expectation): it chooses their conditioning states, writing only
// those windows' entries of that slot's conditional_index and its own
// helper_flags, and runs their passes, writing only those windows' layers
// of the posterior table of the thread running that slot and its own
// helper_ws. The graph model is changed (rem, add) only by the main thread
// between batches. The threads are those of a batch_pool.
//
// Split: phaser_management.cpp (construction, driver, schedules, shuffle,
// workspace), phaser_parameters.cpp (options), phaser_initialise.cpp,
// phaser_batches.cpp (one iteration in batches, windows shared within a
// batch), phaser_algorithm.cpp (one individual) and phaser_finalise.cpp.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "models/haplotype_graph.h"
#include "models/haplotype_graph_workspace.h"
#include "models/haplotype_segment.h"
#include "models/haplotype_segment_workspace.h"
#include "modules/batch_pool.h"
#include "modes/phaser/phaser_settings.h"
#include "modes/vorsken/vorsken.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/putils.h"

class file_guard;
class genotype_checker;
struct genotype_input_settings;

class phaser : public vorsken {
public:
	// What one worker slot keeps of its individual while it runs, and its
	// random streams (a slot's results must not depend on the thread that
	// runs it).
	struct slot_state {
		std::vector<int> snp_first, snp_last, segment_first, segment_last;  // [window]
		std::vector<bool> mask;                                               // [haplotype] batch mask less relatives
		std::vector<bool> flags;                                              // [haplotype] chosen in the current window
		std::vector<std::vector<int>> conditional_index;                      // [window] chosen haplotypes, increasing
		std::vector<std::vector<std::vector<std::vector<bool>>>> masks;       // [slot][layer][from-node][to-node]
		std::vector<int> path;                                                // [layer] sampled transition
		putils::stream rng{1};                                                // draws of the slot's individual
		// The random conditioning states of the slot's individuals: a stream
		// of its own, derived from --seed and the slot, so that it follows
		// the seed and leaves the draws of every other step as they were.
		putils::stream random_states{1};
	};
	// What one pool thread reuses from individual to individual, so that an
	// update allocates nothing once the buffers have grown: a batch holds
	// several individuals per thread, but a thread runs one at a time.
	struct thread_state {
		// The passes of the individual the thread runs.
		haplotype_segment_workspace segment_ws;
		haplotype_graph_workspace graph_ws;
		// [haplotype slot][layer][8][8] posterior weights of that individual.
		genotype_graph::SlotPosteriorTable tables;
		// Where the thread runs the windows of other slots (never
		// segment_ws, whose prepared tables helpers of its individual copy),
		// or walks the sites of another thread's backward pass.
		haplotype_segment_workspace helper_ws;
		// The same for the states it chooses for those windows (never its
		// slot's flags, the slot's own individual's).
		std::vector<bool> helper_flags;                                       // [haplotype]
	};

	phaser_settings settings;  // set by read_settings
	std::string sample_header1;
	std::string sample_header2;
	// The run's site catalogue, taken from the genotype reader once the
	// builder is done; kept here so that it outlives GH, which points to it.
	std::unique_ptr<snp_set> sites;
	genhap_set GH;
	std::vector<int> orderG;              // [position] individual: visiting order of the iteration
	std::vector<int> job_workers;         // [slot] individual of the batch, -1 when empty; read only while it runs
	std::vector<bool> batch_mask;         // [haplotype] may condition the individuals of the batch
	hmm_parameters model_parameters;
	bool burn_in;
	bool ibd_selection;
	double sum_fraction;
	std::unique_ptr<haplotype_graph> hap_graph;  // only during a graph-model iteration
	std::vector<thread_state> workspace;  // [pool thread]
	std::vector<slot_state> slots;        // [worker slot]
	std::vector<float> unit_seconds;      // [individual] time its last update took (each written by its slot)
	std::vector<int> slot_order;          // [k] the k-th slot of the batch to take
	// Slots of a batch (never more than the run's individuals) and the most
	// threads a pool of the run has (never more than --thread or the
	// slots): workspace holds one thread_state per pool thread.
	int batchSlots() const { return std::max(1, std::min(batch_size, static_cast<int>(GH.vecG.size()))); }
	int poolThreads() const { return std::max(1, std::min(common.threads, batchSlots())); }
	// The buffers of the pool thread calling (that of a slot from its job).
	thread_state& ownWorkspace() { return workspace[static_cast<size_t>(batch_pool::thisThread())]; }
	// Individuals phased at once: batchFor(--thread, units), lowered at
	// initialisation when a batch that large would leave too few
	// conditioning haplotypes.
	int batch_size;

	phaser();
	~phaser() override;

	void phase(std::vector<std::string>& arguments) { run(arguments, "Phaser"); }
	// The MCMC schedule of the phasing mode and of the modes derived from
	// it, which change it only through `schedule` and refreshGraphs: burn-in
	// iterations, then --run stages of pruning iterations each followed by
	// the pruning of the graphs, then the main iterations and the
	// normalisation.
	void phaseMcmc();
	// The schedule without MCMC: one iteration of each kind, conditioning on
	// the reference panel only, the burn-in one with the graph model.
	void phaseNoMcmc();
	void shuffle();
	void allocateMemory();
	void desallocateMemory();
	void phaseSegment(const std::string& title);
	void phaseGraph(const std::string& title);
	void phaseSegment(int slot);
	void phaseGraph(int slot);

	void declare_options() override;
	bool writes_reports() const override { return true; }
	void read_settings() override;
	void check_options() override;
	void check_files() override;
	void verbose_mode() override;
	void verbose_options() override;
	void read_files_and_initialise() override;
	void algorithm() override;
	void write_files_and_finalise() override;

	// What a derived mode changes in the schedules (set by its constructor).
	struct schedule_rules {
		// Burn-in draws combine the posteriors by sums, with a probability
		// falling from 1 to 0 over the burn-in (the calling mode: never).
		bool burn_in_sums = true;
		// Pruning iterations are titled with their run even when there is
		// only one (the calling mode).
		bool title_every_run = false;
	};
	schedule_rules schedule;

	// Input files of a derived mode that no output may name; added to the
	// file check's guard before the outputs are created.
	virtual void guardInputs(file_guard& guard);
	// The steps of the set-up that the calling mode replaces, on the main
	// thread: inputSettings reads the genotype input's settings from the
	// options; checkGenotypes handles the pedigree and checks the data (the
	// checker holds the genotype panel) before the graph jobs are ordered.
	virtual genotype_input_settings inputSettings() const;
	virtual void checkGenotypes(genotype_checker& checker);

	// K: conditioning haplotypes per window (the graph model counts only
	// --states); summed in 64 bits, as check_options bounds it.
	int64_t conditioningStates() const;
	// The four options that count conditioning states, with their values
	// (the graph model reads only the first).
	std::vector<std::pair<const char*, int>> stateCounts() const;
	// Individuals phased at once by `threads` threads in a cohort of `units`
	// phasing units: one with one thread; otherwise up to eight per thread,
	// so that a thread done with its individuals takes those no thread has
	// started and the batch does not wait for its slowest one, but never
	// fewer than one per thread nor more than an eighth of the cohort
	// beyond that (each individual of a batch copies from the others'
	// haplotypes of before the batch, so a larger share would phase worse;
	// a smaller one leaves the threads of a mid-sized cohort waiting at the
	// batches' ends; bench/models/pool_wait.sh measures the waiting).
	static int batchFor(int threads, int units);
	// The largest batch, at most `threads`, after which every individual of
	// a batch still has at least 2 conditioning haplotypes whatever the batch
	// holds; 0 when not even a batch of one has.
	int safeBatchSize(int threads) const;
	// The most haplotypes a window can choose its states from: those of
	// the conditioning pool (founders and reference, the reference alone
	// without MCMC) less the fewest that an individual's family holds.
	int64_t mostCandidates() const;
	// Threads of a stage of `jobs` graphs: --thread, but never more threads
	// than jobs (the stages' results do not depend on their thread count).
	int stageThreads(int64_t jobs) const;

protected:
	// Runs before the burn-in and again after every pruning stage, in both
	// schedules: a derived mode puts its weights on the graphs' transitions
	// here (pruning drops those of the transitions it removes). None here.
	virtual void refreshGraphs();
	void stopWorkers() override;

private:
	// The threads of the current iteration (batch_pool.h); a failure of a
	// slot reaches the main thread through run(), once the batch has ended.
	std::unique_ptr<batch_pool> pool;
	bool batch_graph = false;  // the current iteration uses the graph model
	std::mutex mutex_output;   // messages of the workers

	void startWorkers(bool graph);
	// One iteration with the selected copying model.
	void iterate(const std::string& title);
	void runBatch();
	void runSlot(int slot);
	void fillJobs(int first);
	// The seeds of one individual's window streams, drawn by its slot's
	// thread before any of its windows runs: the draws of window w come
	// from streams derived from these and w, so that its states are the
	// same whichever thread chooses them and in whatever order.
	struct window_seeds {
		uint64_t ibd = 0;      // the pair choice of the IBD selection (from the slot's stream)
		uint64_t random = 0;   // --states-random (from the slot's random_states)
	};
	// The conditioning haplotypes of window w of slot's individual, into
	// the slot's conditional_index[w]; `flags` is the scratch of the
	// thread choosing them. Reads only what no thread writes during the
	// batch; throws myException when fewer than 2 are left.
	void chooseStates(int slot, int w, const window_seeds& seeds, std::vector<bool>& flags);
	// The window model of one haploid or unrelated individual with its
	// windows shared among the threads of the batch: made by the slot's
	// thread once the windows are cut; each window chooses its own states
	// and then runs its passes, on whichever thread takes it; finish()
	// before sampling. Its posterior table and passes are those of the
	// slot's thread.
	class shared_expectation {
	public:
		shared_expectation(phaser& mode, int slot, const genotype_graph& G, const window_seeds& seeds);
		// Hands out every window, runs those nobody takes and returns once
		// all have ended; rethrows the failure of the lowest failed window.
		void finish();

	private:
		batch_pool& pool;
		const int own_slot;
		const window_seeds seeds;
		thread_state& owner;   // the buffers of the slot's thread
		haplotype_segment model;
		haplotype_segment::pass_fork fork;   // a window's two passes on two threads when one is free
		batch_pool::window_job job;
	};
	// expected: the posterior table of a haploid or unrelated individual is
	// already filled (shared_expectation).
	void updateIndividual(genotype_graph& G, int ind, int slot, bool graph, bool expected);
	// The haplotypes of the conditioning pool; own and family: [graph] those
	// of the individual and of its family (itself included).
	int64_t conditioningPool(std::vector<int64_t>& own, std::vector<int64_t>& family) const;
	// The draws of a slot's individual: the slot's own stream when a batch
	// holds several, the shared generator otherwise (then the only thread
	// drawing).
	putils::stream& slotStream(int slot) { return batch_size > 1 ? slots[slot].rng : putils::currentStream(); }
};
