/*
 * Writes the per-graph table as text after checking its shape. writeProbabilities checks that
 * there is one row per graph and one value per catalogue site, then chooses the graphs whose names
 * the filter keeps. It then writes one line per kept site: chromosome, id, position and one value
 * per chosen graph.
 */
#include "output/prob_writer.h"

#include <charconv>
#include <cstdio>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"
#include "output/output_file.h"
#include "utils/sutils.h"

prob_writer::prob_writer(filter_writer& filter_, genhap_set& GH_, std::vector<std::vector<float>>& probabilities_)
	: filter(filter_), GH(GH_), probabilities(probabilities_) {}

prob_writer::~prob_writer() = default;

void prob_writer::writeProbabilities(const std::string& file) {
	const int nSites = GH.sites ? GH.sites->size() : 0;
	if (probabilities.size() != GH.vecG.size())
		throw myException("Probability table has " + sutils::int2str(static_cast<int>(probabilities.size())) + " rows for " +
		          sutils::int2str(static_cast<int>(GH.vecG.size())) + " individuals");
	for (size_t j = 0; j < probabilities.size(); j++)
		if (probabilities[j].size() != static_cast<size_t>(nSites))
			throw myException("Probability table row " + sutils::int2str(static_cast<int>(j)) + " has " +
			          sutils::int2str(static_cast<int>(probabilities[j].size())) + " values for " + sutils::int2str(nSites) + " sites");

	// Columns keep vecG order. They are not sorted by individual index, unlike the haplotype
	// writer's columns.
	std::vector<size_t> written;  // [column] graph
	for (size_t j = 0; j < GH.vecG.size(); j++)
		if (GH.vecG[j] && filter.checkInd(GH.vecG[j]->name)) written.push_back(j);

	LOG.println("\nWriting probabilities in [" + file + "] in TEXT format");
	ofile F;
	openOutput(F, file);
	std::string line;
	char buf[64];
	for (int i = 0; i < nSites; i++) {
		const snp& s = *GH.sites->getByIndex(i);
		if (!filter.checkSnp(s.bp)) continue;
		line.clear();
		line += s.chr;
		line += ' ';
		line += s.id;
		line += ' ';
		const auto r = std::to_chars(buf, buf + sizeof(buf), s.bp);
		line.append(buf, r.ptr);
		for (const size_t j : written) {
			// The standard stream's default: %g, six significant digits.
			const int n = std::snprintf(buf, sizeof(buf), " %g", static_cast<double>(probabilities[j][static_cast<size_t>(i)]));
			line.append(buf, static_cast<size_t>(n));
		}
		line += '\n';
		F.write(line.data(), static_cast<std::streamsize>(line.size()));
	}
	closeOutput(F);
}
