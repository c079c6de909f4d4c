#pragma once
// The phasing mode: reads unphased genotypes (and optionally a reference
// panel, a genetic map and initial haplotypes), builds one genotype graph
// per phasing unit, runs the MCMC schedule (burn-in, pruning and main
// iterations over all individuals in batches of worker threads, with the
// window or the graph copying model), then writes the most likely
// haplotypes and, when asked, the graphs.
//
// Threads: everything runs on the main thread except the per-individual
// updates of a batch (phaseSegment(int), phaseGraph(int)). A worker writes
// only its slot's entries of workspace and slot_state, its individual's
// haplotypes and its individual's graph; the haplotypes of every individual
// of the batch are out of every conditioning set of the batch, so nothing a
// worker reads is being written. With the window model a worker also runs
// windows of other slots' individuals (phaser_windows.cpp), writing only
// those windows' layers of that slot's posterior table and its own
// helper_ws. The graph model is changed (rem, add) only by the main thread
// between batches.
//
// Split: phaser_management.cpp (construction, driver, schedules, shuffle,
// workspace), phaser_parameters.cpp (options), phaser_initialise.cpp,
// phaser_batches.cpp (one iteration in batches), phaser_algorithm.cpp (one
// individual), phaser_windows.cpp (windows shared within a batch) and
// phaser_finalise.cpp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "models/haplotype_graph.h"
#include "models/haplotype_graph_workspace.h"
#include "models/haplotype_segment.h"
#include "models/haplotype_segment_workspace.h"
#include "modes/vorsken/vorsken.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/putils.h"

class file_guard;

class phaser : public vorsken {
public:
	// The windows of one slot's individual, handed out to whichever thread
	// of the batch is free (window model, haploid and unrelated graphs).
	struct window_share {
		std::mutex lock;                               // guards the members up to next
		const haplotype_segment* model = nullptr;      // while its windows are handed out
		const genotype_graph* graph = nullptr;
		genotype_graph::PosteriorTable* out = nullptr;
		int count = 0;                                 // windows
		int next = 0;                                  // next window to hand out
		std::atomic<bool> open{false};                 // windows left to hand out (a hint read without the lock)
		std::atomic<int> done{0};                      // windows finished
		int failed_window = 0;                         // lowest window that failed, when failure is set
		std::exception_ptr failure;
	};

	// What one worker slot reuses from individual to individual, so that an
	// update allocates nothing once the buffers have grown.
	struct slot_state {
		haplotype_segment_workspace segment_ws;
		haplotype_graph_workspace graph_ws;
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
		std::unique_ptr<window_share> share = std::make_unique<window_share>();
		// Where the slot's thread runs the windows of other slots (never
		// segment_ws, whose prepared tables helpers of this slot copy).
		haplotype_segment_workspace helper_ws;
	};

	std::string sample_header1;
	std::string sample_header2;
	// The run's site catalogue: the genotype reader creates it and hands it
	// on; kept here so that it outlives GH, which points to it.
	std::unique_ptr<snp_set> sites;
	genhap_set GH;
	std::vector<int> orderG;              // [position] individual: visiting order of the iteration
	std::vector<bool> batch_mask;         // [haplotype] may condition the individuals of the batch
	hmm_parameters model_parameters;
	bool burn_in;
	bool ibd_selection;
	bool graph_model;
	double sum_fraction;
	std::unique_ptr<haplotype_graph> hap_graph;  // only during a graph-model iteration
	// [worker slot][haplotype slot][layer][8][8] posterior weights.
	std::vector<genotype_graph::SlotPosteriorTable> workspace;
	std::vector<slot_state> slots;        // [worker slot]
	// Individuals phased at once: the --thread value, lowered at
	// initialisation when a batch that large would leave too few
	// conditioning haplotypes.
	int batch_size;

	phaser();
	~phaser() override;

	void phase(std::vector<std::string>& arguments);
	void phaseMcmc();
	void phaseNoMcmc();
	void shuffle();
	void allocateMemory();
	void desallocateMemory();
	void phaseSegment(const std::string& title);
	void phaseGraph(const std::string& title);
	void phaseSegment(int slot);
	void phaseGraph(int slot);

	void declare_options() override;
	void check_options() override;
	void check_files() override;
	void verbose_mode() override;
	void verbose_options() override;
	void read_files_and_initialise() override;
	void write_files_and_finalise() override;

	// Input files of a derived mode that no output may name; added to the
	// file check's guard before the outputs are created.
	virtual void guardInputs(file_guard& guard);

	// K: conditioning haplotypes per window (the graph model counts only
	// --states); summed in 64 bits, as check_options bounds it.
	int64_t conditioningStates() const;
	// The largest batch, at most `threads`, after which every individual of
	// a batch still has at least 2 conditioning haplotypes whatever the batch
	// holds; 0 when not even a batch of one has.
	int safeBatchSize(int threads) const;
	// Threads of a stage of `jobs` graphs: --thread, but never more threads
	// than jobs (the stages' results do not depend on their thread count).
	int stageThreads(int64_t jobs) const;

private:
	// The batch machinery of one iteration: worker threads that take the
	// slots of each batch from the shared counter; the main thread takes
	// slots too. A failure inside a worker is kept and reported by the main
	// thread once every slot of the batch has ended.
	std::condition_variable batch_start;
	std::condition_variable batch_done;
	// Written under mutex_workers; atomic so that a thread can watch them
	// for a moment before it goes to sleep (a batch lasts milliseconds, a
	// wake-up through the kernel a good part of one).
	std::atomic<uint64_t> batch_generation{0};
	int batch_slots = 0;                 // slots of the current batch
	int batch_threads = 1;               // threads of the iteration, the main one included
	std::atomic<int> batch_finished{0};  // slots of the current batch that ended
	std::atomic<bool> batch_stop{false};
	bool batch_graph = false;  // the current iteration uses the graph model
	std::string worker_error;  // first failure of the batch
	std::mutex mutex_output;   // progress and messages of the workers

	void startWorkers(bool graph);
	void stopWorkers();
	void runBatch();
	void workerLoop(int worker);
	// Runs the batch's slots of thread `worker` (0: the main thread).
	void takeSlots(uint64_t generation, int worker);
	void runSlot(int slot);
	[[noreturn]] void failBatch();
	void fillJobs(int first);
	// The window model's expectation of a slot's individual, its windows
	// shared with the other threads of the batch.
	void sharedExpectation(int slot, haplotype_segment& model, const genotype_graph& G, genotype_graph::PosteriorTable& out);
	// Runs one window of another slot's individual; false when none is left.
	bool helpOthers(int worker);
	// One round of waiting for work or for others: a pause, and every so
	// often the core given up.
	static void idleRound(int& rounds);
	// Runs window w of a share, keeping a failure for its owner.
	void runSharedWindow(window_share& share, const haplotype_segment& model, const genotype_graph& G, genotype_graph::PosteriorTable& out,
	                     int w, haplotype_segment_workspace& scratch);
	void updateIndividual(genotype_graph& G, int ind, int slot, bool graph);
};
