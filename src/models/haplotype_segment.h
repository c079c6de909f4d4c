#pragma once
// The window copying model: for one individual's genotype graph, the
// posterior weight of every transition layer (from each node of the segment
// before it to each node of the segment after it), given the conditioning
// haplotypes chosen for each window of consecutive segments. One
// forward-backward pass per window over (node, conditioning haplotype)
// states; a layer inside several windows keeps the last window's values.
//
// Made, used for one expectation and dropped by the worker thread that
// phases the individual. It reads the run's haplotypes, the conditioning
// lists, the graph and the parameters without locks (the caller keeps every
// haplotype another thread may write out of the lists) and writes only its
// workspace and the posterior table it is given.
//
// Split over haplotype_segment.cpp (checks, windows, the site-major gather
// of conditioning alleles, layers, the public passes),
// haplotype_segment_passes.cpp (the forward and backward recursions) and
// haplotype_segment_kernels.h (the loops over conditioning haplotypes). All
// work memory is a haplotype_segment_workspace, the caller's when given.

#include <cstdint>
#include <functional>
#include <vector>

#include "models/haplotype_segment_workspace.h"
#include "objects/chaplotype.h"

class genotype_graph;
class hmm_parameters;

class haplotype_segment {
public:
	using Table = std::vector<std::vector<std::vector<double>>>;   // [layer][from-node][to-node]
	using Mask = std::vector<std::vector<std::vector<bool>>>;      // [layer][from-node][to-node]

	const std::vector<chaplotype>& haplotypes;                     // every haplotype of the run
	const std::vector<std::vector<int>>& conditional_index;        // [window] conditioning haplotypes
	std::vector<int> snp_first;       // [window] first site
	std::vector<int> snp_last;        // [window] last site, inclusive
	std::vector<int> segment_first;   // [window] first segment
	std::vector<int> segment_last;    // [window] last segment, inclusive

	// The first two are kept by reference and must outlive the object.
	haplotype_segment(const std::vector<chaplotype>& haplotypes, const std::vector<std::vector<int>>& conditional_index,
	                  const std::vector<int>& segment_first, const std::vector<int>& segment_last,
	                  const std::vector<int>& snp_first, const std::vector<int>& snp_last);
	// The same, working in a workspace that outlives the object (one per
	// worker slot, so nothing is allocated once it has grown).
	haplotype_segment(const std::vector<chaplotype>& haplotypes, const std::vector<std::vector<int>>& conditional_index,
	                  const std::vector<int>& segment_first, const std::vector<int>& segment_last,
	                  const std::vector<int>& snp_first, const std::vector<int>& snp_last,
	                  haplotype_segment_workspace& workspace);
	~haplotype_segment();
	haplotype_segment(const haplotype_segment&) = delete;
	haplotype_segment& operator=(const haplotype_segment&) = delete;

	// Haploid and unrelated graphs: every node pair of consecutive segments
	// is allowed. Raises myException on a layer that underflows or is not a
	// number; the failing layer is then left unnormalised.
	void expectation(const genotype_graph* graph, const hmm_parameters& P, Table& out);
	// One haplotype slot of a duo or trio graph, restricted to the node
	// pairs the slot's mask allows.
	void expectation(const genotype_graph* graph, const hmm_parameters& P, const Mask& mask, Table& out);

	// The passes of one window on their own, for inspection: F and Fs get
	// the forward values (node-major, nodes x K) and sums at the last site of
	// each segment of the window; B the backward values at the first site of
	// each segment but the window's first, Bs the backward sums at site 0.
	void forward(int w, const genotype_graph* graph, const hmm_parameters& P, std::vector<std::vector<double>>& F,
	             std::vector<std::vector<double>>& Fs);
	void backward(int w, const genotype_graph* graph, const hmm_parameters& P, std::vector<std::vector<double>>& B,
	              std::vector<double>& Bs);
	void forward(int w, const genotype_graph* graph, const hmm_parameters& P, const Mask& mask,
	             std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& Fs);
	void backward(int w, const genotype_graph* graph, const hmm_parameters& P, const Mask& mask,
	              std::vector<std::vector<double>>& B, std::vector<double>& Bs);

	// The same expectation in parts, so that several threads can share the
	// windows of one individual: begin checks the graph and prepares (on
	// the thread that owns the object and its workspace; the conditioning
	// lists need not be chosen yet, each window checks its own when it
	// runs), then each window runs once,
	// on any thread, with a workspace of that thread's own (or the object's
	// on the owning thread). Each window writes only the layers no later
	// window writes, so the windows may run in any order and at the same
	// time, and the table ends as expectation leaves it.
	// A window's forward and backward passes are independent until its
	// layers: given a fork, the window hands both to it, which runs them
	// one after the other or at once (each with the scratch it names: null
	// for the window's own workspace) and returns once both have ended.
	using pass = std::function<void(haplotype_segment_workspace* scratch)>;
	using pass_fork = std::function<void(const pass& forward, const pass& backward)>;
	void begin(const genotype_graph* graph, const hmm_parameters& P, Table& out);
	int windows() const { return static_cast<int>(snp_first.size()); }
	void window(int w, const genotype_graph* graph, const hmm_parameters& P, Table& out, haplotype_segment_workspace& scratch,
	            const pass_fork* fork = nullptr) const;
	haplotype_segment_workspace& workspace() { return ws; }

private:
	haplotype_segment_workspace own;   // used when no workspace is given
	haplotype_segment_workspace& ws;
	int K = 0;    // conditioning haplotypes of the last window inspected
	int Kp = 0;   // K rounded up to whole lanes

	// One window's work memory and sizes.
	struct window_run {
		haplotype_segment_workspace& ws;
		int K = 0;
		int Kp = 0;
	};

	void run(const genotype_graph& G, const hmm_parameters& P, const Mask* mask, Table& out);
	// Segment first sites and the slot mask as node bit sets (all pairs
	// allowed without a mask); checks the graph's shape.
	void prepare(const genotype_graph& G, const hmm_parameters& P, const Mask* mask);
	// Window bounds, buffer sizes and the site-major conditioning alleles.
	void startWindow(window_run& r, const genotype_graph& G, int w) const;
	// The passes keep the window's alleles and snapshots in r.ws and the
	// values of the sites they walk in `scratch`.
	void forwardPass(window_run& r, haplotype_segment_workspace& scratch, const genotype_graph& G, const hmm_parameters& P, int w,
	                 bool masked) const;
	void backwardPass(window_run& r, haplotype_segment_workspace& scratch, const genotype_graph& G, const hmm_parameters& P, int w) const;
	// Layer s (inside window w) from the snapshots, normalised.
	void layer(const window_run& r, const genotype_graph& G, const hmm_parameters& P, int w, int s, bool masked, Table& out) const;
	// Window w: passes, its layers up to lastLayer, and layer 0 or the last
	// layer when it holds them.
	void runWindow(window_run& r, const genotype_graph& G, const hmm_parameters& P, int w, bool masked, int lastLayer, Table& out,
	               const pass_fork* fork) const;
	// Checks that every cell a window may write exists.
	void checkTable(const genotype_graph& G, const Table& out) const;
	// One pass of window w in the object's workspace, for the inspection
	// calls (K and Kp then describe that window).
	void inspectForward(const genotype_graph& G, const hmm_parameters& P, int w, bool masked);
	void inspectBackward(const genotype_graph& G, const hmm_parameters& P, int w);
	void copyForward(const genotype_graph& G, int w, std::vector<std::vector<double>>& F, std::vector<std::vector<double>>& Fs) const;
	void copyBackward(const genotype_graph& G, int w, std::vector<std::vector<double>>& B, std::vector<double>& Bs) const;
};
