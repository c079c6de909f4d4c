#include "modes/vorsken/pir_pass.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "utils/text_fields.h"
#include "models/sequencer.h"
#include "objects/genotype_graph.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

pir_pass::pir_pass(std::string file_, int threads_, std::string title_, std::string driver_prefix_, std::string worker_prefix_)
	: file(std::move(file_)), threads(threads_), title(std::move(title_)), driver_prefix(std::move(driver_prefix_)),
	  worker_prefix(std::move(worker_prefix_)) {}

pir_pass::~pir_pass() = default;

void pir_pass::readMap(const snp_set& sites) {
	if (!pir_file.open(file)) throw myException(file + " is impossible to open, check file existence or reading permissions");
	line = 0;
	pir_map.clear();
	auto where = [&] { return "PIR file [" + file + "] line " + std::to_string(line); };

	std::string text;
	text_fields f;
	if (std::getline(pir_file, text)) {
		line++;
		f.split(text);
	}
	if (line == 0 || f.size() == 0 || f[0] != "MAP") throw myException("PIRs file wrongly formatted (I do not detect a map inside)!");
	int32_t n = 0;
	if (f.size() < 2) throw myException(where() + ": the map header needs the number of site lines after MAP");
	if (!sequencer::wholeNumber(f[1], n) || n < 0)
		throw myException(where() + ": the number of site lines [" + f.str(1) + "] must be a whole number from 0 to 2147483647");

	int found = 0, not_found = 0;
	// The count from the file sizes nothing: the map grows line by line.
	for (int32_t k = 0; k < n; k++) {
		if (!std::getline(pir_file, text))
			throw myException("PIR file [" + file + "] ends after " + std::to_string(k) + " of the " + std::to_string(n) +
			                  " site lines of its map");
		line++;
		f.split(text);
		if (f.size() < 3) throw myException(where() + ": a site line needs a position and two alleles, found [" + text + "]");
		int32_t position = 0;
		if (!sequencer::wholeNumber(f[0], position))
			throw myException(where() + ": the position [" + f.str(0) + "] is not a whole number");
		const snp* s = sites.getByRef(position, f.str(1), f.str(2));
		pir_map.push_back(s ? s->idx : -1);
		if (s) found++;
		else not_found++;
	}
	LOG.println("  * " + sutils::int2str(found) + " sites found in the genotype map");
	LOG.println("  * " + sutils::int2str(not_found) + " sites not found in the genotype map");
}

void pir_pass::summaryLine(int64_t first, int64_t second, const std::string& text) {
	LOG.println("  * " + sutils::long2str(first) + " / " + sutils::long2str(second) + " " + text);
}

void pir_pass::record(const std::string& text) {
	// Under mutex_pir.
	if (!stopped) failure = text;
	stopped = true;
}

void pir_pass::worker(bool in_order) {
	const std::vector<std::unique_ptr<genotype_graph>>& graphs = GH->vecG;
	pir_block block;
	while (true) {
		int g = -1;
		bool apply_here = false;
		int64_t step = 0;
		{
			std::lock_guard<std::mutex> lock(mutex_pir);
			if (stopped || ended) return;
			try {
				if (!sequencer::readBlock(pir_file, line, block)) {
					ended = true;
					return;
				}
			} catch (...) {
				record(failureText());
				return;
			}
			step = ++totals.blocks;
			const auto it = graph_of.find(block.sample);
			if (it == graph_of.end()) totals.unknown++;
			else if (claimed[it->second]) totals.repeated++;
			else {
				g = it->second;
				claimed[g] = true;
				apply_here = graphs[g]->type == unit_type::unrelated;
			}
			if (!in_order)
				LOG.printC(worker_prefix + sutils::long2str(std::min<int64_t>(step, n_individuals)) + "/" +
				           sutils::int2str(n_individuals) + "]");
		}

		pir_counts counts;
		std::string sample;
		int declared = 0, kept = 0;
		sequencer reads(GH->sites, pir_map);
		reads.resolved = &resolved;
		try {
			reads.parseBlock(block, sample, declared, kept);
			if (apply_here) (*apply)(g, reads, counts);
		} catch (...) {
			std::lock_guard<std::mutex> lock(mutex_pir);
			record(failureText());
			return;
		}

		std::lock_guard<std::mutex> lock(mutex_pir);
		totals.declared += declared;
		totals.kept += kept;
		totals.het += counts.n_het;
		totals.covered += counts.n_covered;
		totals.first += counts.n_first;
		totals.second += counts.n_second;
		if (apply_here) totals.applied++;
		if (reads.n_malformed > 0) {
			if (totals.malformed == 0 || reads.first_malformed_line < totals.first_malformed_line)
				totals.first_malformed_line = reads.first_malformed_line;
			totals.malformed += reads.n_malformed;
		}
		if (in_order)
			LOG.printC(driver_prefix + sutils::long2str(std::min<int64_t>(step, n_individuals)) + "/" +
			           sutils::int2str(n_individuals) + "]");
	}
}

pir_totals pir_pass::run(const genhap_set& GH_, const work& apply_) {
	GH = &GH_;
	apply = &apply_;
	LOG.println("\nReading map in [" + file + "]");
	try {
		readMap(*GH->sites);
	} catch (const myException& e) {
		LOG.error(e.what());
	}
	LOG.println("");
	LOG.printlnL(title);
	resolved = sequencer::resolve(*GH->sites, pir_map);

	n_individuals = static_cast<int>(GH->vecG.size());
	claimed.assign(static_cast<size_t>(n_individuals), false);
	graph_of.clear();
	for (int g = 0; g < n_individuals; g++) graph_of[GH->vecG[g]->name] = g;
	totals = pir_totals();
	ended = stopped = false;
	failure.clear();

	if (threads < 2) worker(true);
	else {
		std::vector<std::thread> id_workers(static_cast<size_t>(threads));
		for (int t = 0; t < threads; t++) {
			try {
				id_workers[t] = std::thread([this] { worker(false); });
			} catch (const std::system_error& e) {
				std::lock_guard<std::mutex> lock(mutex_pir);
				record("Cannot create worker thread " + sutils::int2str(t + 1) + " of " + sutils::int2str(threads) + " (" +
				       e.what() + ")");
				break;
			}
		}
		for (std::thread& t : id_workers)
			if (t.joinable()) t.join();
	}
	if (stopped) LOG.error(failure);
	LOG.printlnC(driver_prefix + sutils::int2str(n_individuals) + "/" + sutils::int2str(n_individuals) + "]");

	if (totals.malformed > 0)
		LOG.warning(sutils::long2str(totals.malformed) +
		            " read triplets dropped (a site number that is not a whole number or lies outside the map, a quality that is not a whole number, or an incomplete triplet); the first at line " +
		            sutils::long2str(totals.first_malformed_line) + " of [" + file + "]");
	if (totals.unknown > 0)
		LOG.warning(sutils::long2str(totals.unknown) + " PIR blocks name no individual of the run and were skipped");
	if (totals.repeated > 0)
		LOG.warning(sutils::long2str(totals.repeated) + " PIR blocks repeat an individual already read and were skipped");
	pir_file.close();
	GH = nullptr;
	apply = nullptr;
	return totals;
}
