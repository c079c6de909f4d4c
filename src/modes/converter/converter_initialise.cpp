// The converting mode's reading: graphs from a binary graph file, or
// phased haplotypes, into the run's haplotype set; the site sets of the
// pair tables.

#include "modes/converter/converter.h"

#include "input/graph_reader.h"
#include "input/genhap_set_readers.h"
#include "input/haplotype_reader.h"
#include "input/pair_reader.h"
#include "objects/genotype_graph.h"
#include "utils/lfile.h"

void converter::read_files_and_initialise() {
	vorsken::read_files_and_initialise();
	if (settings.graph_input) readGraphs();
	else readHaplotypes();
}

void converter::readGraphs() {
	const std::vector<std::string>& files = settings.input_graph;
	graph_reader reader;
	if (files.size() == 3) reader.readBinaryGraph20(files[0], files[1], files[2]);
	else reader.readBinaryGraph(files[0]);
	header1 = reader.header1;
	header2 = reader.header2;
	sites = reader.take_sites();
	GH.initialise(reader.take_graphs(), sites.get());
	GH.summarise();
	// The sample and site lists apply to what is written: run the checks on
	// the graphs' samples and sites so that entries naming none of them are
	// reported as for any other input.
	for (const auto& g : GH.vecG)
		for (const std::string* name : {&g->name, &g->fname, &g->mname})
			if (!name->empty() && *name != "0") input_filter.checkInd(*name);
	for (int s = 0; s < sites->size(); s++) input_filter.checkSnp(sites->getByIndex(s)->bp);
	const std::string input = "[" + files[0] + "]";
	input_filter.warnUnmatched(input, files.size() == 3 ? "[" + files[1] + "]" : input);
	if (!settings.output_max.empty() || !settings.output_sample.empty()) checkWrittenSelection(GH, input);

	if (settings.input_sets.empty()) return;
	pair_reader sets;
	sets.readPairs(settings.input_sets, sites.get());
	sets.checkAndOrder();
	pair_sets.reserve(sets.IDs.size());
	for (size_t w = 0; w < sets.IDs.size(); w++) {
		const std::vector<int> indexes(sets.Indexes[w].begin(), sets.Indexes[w].end());
		pair_sets.emplace_back(sets.IDs[w], indexes, static_cast<int>(GH.vecG.size()));
	}
}

void converter::readHaplotypes() {
	const std::vector<std::string>& files = settings.input_haps;
	haplotype_reader reader(input_filter);
	reader.readHaplotypeTarsel(files[0], files[1]);
	input_filter.requireSamples("convert", reader.IDs.size(), reader.samples_seen, "[" + files[1] + "]");
	input_filter.requireSites("convert", static_cast<size_t>(reader.S->size()), reader.sites_seen, "[" + files[0] + "]");
	input_filter.warnUnmatched("[" + files[1] + "]", "[" + files[0] + "]");
	header1 = reader.header;
	header2 = reader.types;
	// Graphs without segments: they give each sample its two haplotype
	// slots and its identity for the writers.
	std::vector<std::unique_ptr<genotype_graph>> graphs;
	graphs.reserve(reader.IDs.size());
	for (size_t i = 0; i < reader.IDs.size(); i++) {
		graphs.push_back(std::make_unique<genotype_graph>(unit_type::unrelated, static_cast<int>(i)));
		graphs.back()->pushChild(reader.IDs[i], static_cast<int>(i), reader.Properties[i]);
	}
	// The haplotypes are copied by site index from the reader's own
	// catalogue, so the reader keeps it until they are.
	GH.initialise(std::move(graphs), reader.S.get());
	copyPhasedHaplotypes(GH, reader);
	sites = reader.take_sites();
	GH.summarise();
	checkWrittenSelection(GH, "[" + files[0] + "]");
}
