#pragma once
// The read pass of the read-aware modes: opens a PIR file, maps its site
// lines onto the run's catalogue, then applies the file's sample blocks to
// the individuals they name through the mode's callback.
//
// The calling thread reads the blocks, a chunk at a time, and claims each
// for its individual in file order: the first block of an individual is
// applied, later ones are skipped and counted, as are blocks naming nobody
// of the run. The blocks of a chunk are then parsed and applied on
// for_each_job (one job per block, each writing only its own graph or
// haplotypes and its own counts), and their counts added in file order.
// Blocks of individuals whose graph is not of type 2 (the parents of duos
// and trios included, which have no graph of their own) count only
// towards the reads, by design: the reads reweight the graphs of unrelated
// individuals only. A failure (a malformed head or block, or the callback
// throwing) reaches the caller as myException, the earliest block's first.
//
// Threads: run is called on the main thread; the jobs see the members only
// through their reads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/sequencer.h"
#include "utils/ifile.h"

class genhap_set;
class snp_set;

// What the mode's work on one individual counts.
struct pir_counts {
	int n_het = 0;      // heterozygous sites (pile-up)
	int n_covered = 0;  // of them covered by a read
	int n_first = 0;    // the mode's own pair: sites to phase or layers examined
	int n_second = 0;   // sites phased or layers reweighted
};

// The sums of a pass.
struct pir_totals {
	int64_t blocks = 0;    // blocks read
	int64_t applied = 0;   // blocks applied to an individual of type 2
	int64_t declared = 0;  // read lines announced by the headers
	int64_t kept = 0;      // reads kept
	int64_t het = 0, covered = 0, first = 0, second = 0;
	int64_t unknown = 0;   // blocks naming no individual
	int64_t unused = 0;    // blocks naming an individual of a graph not of type 2 (a duo's or trio's member, a haploid)
	int64_t repeated = 0;  // blocks of an individual already read
	int64_t malformed = 0;               // read triplets dropped as malformed
	int64_t first_malformed_line = 0;    // the smallest line holding one, 0 when none
};

class pir_pass {
public:
	// Applies the block's reads to graph `graph` of the run; may throw.
	using work = std::function<void(int graph, sequencer& reads, pir_counts& counts)>;

	// title goes to the log; the prefixes open the progress lines of the
	// in-order loop and of the workers.
	pir_pass(std::string file, int threads, std::string title, std::string driver_prefix, std::string worker_prefix);
	~pir_pass();
	pir_pass(const pir_pass&) = delete;
	pir_pass& operator=(const pir_pass&) = delete;

	// The whole pass over the individuals of GH: map, blocks, warnings.
	// The mode writes its summary lines from the totals.
	pir_totals run(const genhap_set& GH, const work& apply);

	// A summary line of a pass: "  * first / second text", screen and log.
	static void summaryLine(int64_t first, int64_t second, const std::string& text);

	// Opens the file and reads the map: [site line] catalogue site or -1.
	// Throws myException naming the file and the line on a malformed head.
	void readMap(const snp_set& sites);
	const std::vector<int>& siteMap() const { return pir_map; }

private:
	std::string file;
	int threads;
	std::string title, driver_prefix, worker_prefix;

	ifile pir_file;
	int64_t line = 0;                // lines of pir_file read so far
	std::vector<int> pir_map;        // [site line] catalogue site or -1
	std::vector<pir_site> resolved;  // [site line] pir_map with the alleles
	int found = 0;                   // site lines that are sites of the run
	std::string first_not_found;     // the first that is not, as "line L, position P, alleles A/B"

	// Why none of the `declared` reads of a pass was kept, for its warning.
	std::string noReadUsed(int64_t declared) const;
};
