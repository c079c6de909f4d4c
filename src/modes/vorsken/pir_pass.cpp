/*
 * Reads a PIR file in two stages. readMap checks the "MAP n" head and turns each of the n site
 * lines into a catalogue index, or -1, while counting matches and keeping the first miss. run then
 * resolves that map, reads sample blocks a chunk at a time on the calling thread, and claims each
 * block for the graph its sample names. It parses and applies the chunk's blocks in parallel and
 * adds their counts in file order, then logs warnings for skipped blocks and malformed or unused
 * reads. pir_file and line carry over from readMap into the block reading, so the map must be read
 * before any block.
 */
#include "modes/vorsken/pir_pass.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "utils/text_fields.h"
#include "models/sequencer.h"
#include "modules/for_each_job.h"
#include "objects/genotype_graph.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

pir_pass::pir_pass(std::string file_, int threads_, std::string title_, std::string driver_prefix_, std::string worker_prefix_)
	: file(std::move(file_)), threads(threads_), title(std::move(title_)), driver_prefix(std::move(driver_prefix_)),
	  worker_prefix(std::move(worker_prefix_)) {}

pir_pass::~pir_pass() = default;

void pir_pass::readMap(const snp_set& sites) {
	// line and pir_map are reset, so a second call starts counting again and does not append to
	// the old map.
	if (!pir_file.open(file)) throw myException(file + " is impossible to open, check file existence or reading permissions");
	line = 0;
	pir_map.clear();
	auto where = [&] { return "PIR file [" + file + "] line " + std::to_string(line); };

	std::string text;
	text_fields f;
	// An empty file leaves line at 0, which the next check reports as "is empty".
	if (std::getline(pir_file, text)) {
		line++;
		f.split(text);
	}
	if (line == 0) throw myException("PIRs file wrongly formatted (I do not detect a map inside)! [" + file + "] is empty");
	if (f.size() == 0 || f[0] != "MAP")
		throw myException("PIRs file wrongly formatted (I do not detect a map inside)! " + where() + " begins with [" + (f.size() ? f.str(0) : std::string()) +
		                  "] instead of MAP");
	int32_t n = 0;
	if (f.size() < 2) throw myException(where() + ": the map header needs the number of site lines after MAP");
	// "MAP 3" announces three site lines; "MAP -1" or "MAP x" is refused. "MAP 0" is accepted and
	// yields an empty map.
	if (!sequencer::wholeNumber(f[1], n) || n < 0)
		throw myException(where() + ": the number of site lines [" + f.str(1) + "] must be a whole number from 0 to 2147483647");

	found = 0;
	first_not_found.clear();
	int not_found = 0;
	// The count from the file sizes nothing: the map grows line by line.
	for (int32_t k = 0; k < n; k++) {
		// A file that ends early is refused, naming how many of the announced lines were read.
		if (!std::getline(pir_file, text))
			throw myException("PIR file [" + file + "] ends after " + std::to_string(k) + " of the " + std::to_string(n) +
			                  " site lines of its map");
		line++;
		f.split(text);
		if (f.size() < 3) throw myException(where() + ": a site line needs a position and two alleles, found [" + text + "]");
		int32_t position = 0;
		if (!sequencer::wholeNumber(f[0], position))
			throw myException(where() + ": the position [" + f.str(0) + "] is not a whole number");
		// A site line matches only on position and both alleles in the run's order. A miss still
		// pushes -1, so pir_map keeps one entry per site line and the site numbers of reads index
		// it directly.
		const snp* s = sites.getByRef(position, f.str(1), f.str(2));
		pir_map.push_back(s ? s->idx : -1);
		if (s) found++;
		else if (not_found++ == 0)
			first_not_found = "line " + std::to_string(line) + ", position " + sutils::printable(f.str(0)) + ", alleles " + sutils::printable(f.str(1)) + "/" +
			                  sutils::printable(f.str(2));
	}
	LOG.println("  * " + sutils::int2str(found) + " sites found in the genotype map");
	LOG.println("  * " + sutils::int2str(not_found) + " sites not found in the genotype map");
}

std::string pir_pass::noReadUsed(int64_t declared) const {
	const std::string none = "None of the " + sutils::long2str(declared) + " reads of the PIR file [" + file + "] was used: ";
	const std::string sites = std::to_string(pir_map.size()) + " site lines of its map";
	// The reasons are tried from the most basic to the most specific: empty map, no site of the
	// run, then reads lacking two usable entries.
	if (pir_map.empty()) return none + "its map lists no site (MAP 0), so no read entry can name one";
	if (found == 0)
		return none + "none of the " + sites + " names a site of the run (its position, then its two alleles in the run's order); the first: " +
		       first_not_found;
	return none + "no read holds two entries at sites of the run with one of the site's alleles, which a read needs to link them (" +
	       std::to_string(found) + " of the " + sites + " are sites of the run)";
}

void pir_pass::summaryLine(int64_t first, int64_t second, const std::string& text) {
	LOG.println("  * " + sutils::long2str(first) + " / " + sutils::long2str(second) + " " + text);
}

pir_totals pir_pass::run(const genhap_set& GH, const work& apply) {
	LOG.println("\nReading map in [" + file + "]");
	readMap(*GH.sites);
	LOG.println("");
	LOG.printlnL(title);
	resolved = sequencer::resolve(*GH.sites, pir_map);

	const int n_individuals = static_cast<int>(GH.vecG.size());
	std::vector<bool> claimed(static_cast<size_t>(n_individuals), false);  // [graph] a block was read for it
	std::unordered_map<std::string, int> graph_of;                          // name -> last graph of that name
	// For repeated names the later graph overwrites the earlier one, so a block is matched to the
	// last graph of that name.
	for (int g = 0; g < n_individuals; g++) graph_of[GH.vecG[g]->name] = g;
	// A block naming a parent is counted as unused rather than unknown. Empty names and "0" are
	// not collected.
	std::unordered_set<std::string> parents;                                // named by duo and trio graphs
	for (const auto& G : GH.vecG)
		if (G->type == unit_type::duo || G->type == unit_type::trio)
			for (const std::string* name : {&G->fname, &G->mname})
				if (!name->empty() && *name != "0") parents.insert(*name);
	pir_totals totals;

	// What one block of a chunk leads to.
	struct job {
		int graph = -1;
		bool apply_here = false;
		pir_counts counts;
		int declared = 0, kept = 0;
		int64_t malformed = 0, first_malformed_line = 0;
	};
	// For example, 8 threads give chunks of 32 blocks, and any count below 4 threads gives 16. The
	// blocks and jobs vectors are reused for every chunk.
	const size_t chunk = static_cast<size_t>(std::max(16, 4 * threads));
	std::vector<pir_block> blocks(chunk);
	std::vector<job> jobs(chunk);
	job_progress progress(driver_prefix, worker_prefix, n_individuals);
	for (bool ended = false; !ended;) {
		size_t n = 0;
		std::exception_ptr unreadable;  // a malformed block ends the chunk before it
		try {
			while (n < chunk && !ended) {
				if (!sequencer::readBlock(pir_file, line, blocks[n])) {
					ended = true;
					break;
				}
				totals.blocks++;
				job& j = jobs[n++];
				j = job();
				// n has already been incremented, so n - 1 is the block just read.
				const auto it = graph_of.find(blocks[n - 1].sample);
				if (it == graph_of.end()) {
					if (parents.count(blocks[n - 1].sample)) totals.unused++;
					else totals.unknown++;
				} else if (claimed[it->second]) totals.repeated++;
				else {
					j.graph = it->second;
					claimed[j.graph] = true;
					j.apply_here = GH.vecG[j.graph]->type == unit_type::unrelated;
					if (!j.apply_here) totals.unused++;
				}
			}
		} catch (const myException&) {
			// The error is held back so that the blocks read before the bad one are still parsed
			// and applied. It is rethrown after that, unless a callback's exception leaves
			// for_each_job first.
			unreadable = std::current_exception();
		}

		for_each_job(static_cast<int>(n), threads, [&](int k) {
			job& j = jobs[static_cast<size_t>(k)];
			std::string sample;
			// Each job builds its own sequencer and writes only to jobs[k]. pir_map and resolved
			// are shared read-only. Blocks that are not applied are still parsed, so their
			// declared and kept reads are counted.
			sequencer reads(GH.sites, pir_map);
			reads.resolved = &resolved;
			reads.parseBlock(blocks[static_cast<size_t>(k)], sample, j.declared, j.kept);
			if (j.apply_here) apply(j.graph, reads, j.counts);
			j.malformed = reads.n_malformed;
			j.first_malformed_line = reads.first_malformed_line;
		}, &progress, false);
		progress.first += static_cast<int64_t>(n);
		if (unreadable) std::rethrow_exception(unreadable);

		for (size_t k = 0; k < n; k++) {
			const job& j = jobs[k];
			totals.declared += j.declared;
			totals.kept += j.kept;
			totals.het += j.counts.n_het;
			totals.covered += j.counts.n_covered;
			totals.first += j.counts.n_first;
			totals.second += j.counts.n_second;
			if (j.apply_here) totals.applied++;
			if (j.malformed > 0) {
				// Chunks and jobs are summed in file order, so the first job with malformed
				// triplets gives the earliest such line.
				if (totals.malformed == 0) totals.first_malformed_line = j.first_malformed_line;
				totals.malformed += j.malformed;
			}
		}
	}
	progress.show(driver_prefix, n_individuals);
	LOG.printlnC("");

	if (totals.malformed > 0)
		LOG.warning(sutils::long2str(totals.malformed) +
		            " read triplets dropped (a site number that is not a whole number or lies outside the map, a quality that is not a whole number, or an incomplete triplet); the first at line " +
		            sutils::long2str(totals.first_malformed_line) + " of [" + file + "]");
	if (totals.unknown > 0)
		LOG.warning(sutils::long2str(totals.unknown) + " PIR blocks name no individual of the run and were skipped");
	if (totals.unused > 0)
		LOG.warning(sutils::long2str(totals.unused) +
		            " PIR blocks name members of duos or trios, or haploid individuals: the reads reweight the graphs of unrelated individuals only, so theirs were not used");
	if (totals.repeated > 0)
		LOG.warning(sutils::long2str(totals.repeated) + " PIR blocks repeat an individual already read and were skipped");
	// Otherwise "0 / n PIRs used" would be all that is said of a read file
	// that changed nothing.
	if (totals.kept == 0 && totals.declared > 0) LOG.warning(noReadUsed(totals.declared));
	// Closing the file lets a later readMap open it again.
	pir_file.close();
	return totals;
}
