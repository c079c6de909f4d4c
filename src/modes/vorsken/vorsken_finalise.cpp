// The common last step (nothing is shared by every mode at the end of a
// run) and the check, made before any output is written, that the output
// filter leaves something to write.

#include "modes/vorsken/vorsken.h"

#include <limits>
#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"
#include "output/haplotype_writer.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

void vorsken::write_files_and_finalise() {}

void vorsken::checkWrittenSelection(genhap_set& GH, const std::string& input) {
	// The columns the writers make, with and without the output filter: the
	// sample lists may leave none of the individuals of a graph file, which
	// were read whole.
	filter_writer everything;
	const size_t samples = haplotype_writer(everything, GH, "", "", false).columns.size();
	if (samples > 0 && haplotype_writer(output_filter, GH, "", "", false).columns.empty())
		throw myException("No sample to write: " + input_filter.removedAllSamples(static_cast<int64_t>(samples), input));

	const int nSites = GH.sites ? GH.sites->size() : 0;
	const filter_writer& f = output_filter;
	int inWindow = 0, listed = 0, kept = 0, beyond = 0;
	int32_t firstBeyond = 0;
	for (int s = 0; s < nSites; s++) {
		const int32_t bp = GH.sites->getByIndex(s)->bp;
		const bool window = f.from <= bp && bp < f.to;
		const bool lists = !f.snpExclude.count(bp) && (f.snpInclude.empty() || f.snpInclude.count(bp));
		inWindow += window;
		listed += lists;
		kept += window && lists;
		if (lists && bp >= f.to && beyond++ == 0) firstBeyond = bp;
	}
	// The default end of the window leaves out sites the input window was
	// widened to read, or that a graph file holds: say so, as the readers do.
	if (beyond > 0 && !given("output-to")) {
		const std::string past = std::to_string(filter_writer::windowBound(std::numeric_limits<double>::infinity()));
		LOG.warning(sutils::int2str(beyond) + " sites of " + input + " lie at or beyond position " + std::to_string(f.to) +
		            ", the default end of the output window, and are not written (the first at pos=" + sutils::int2str(firstBeyond) +
		            "); --output-to " + past + " writes them");
	}
	if (nSites == 0 || kept > 0) return;
	// What removed them: the one selection that leaves none on its own, or
	// both when each does or neither does.
	std::vector<std::string> causes;
	if (listed == 0 || inWindow > 0) {
		if (!f.snpExclude.empty()) causes.push_back("the site exclude list [" + input_filter.snpExcludeFile + "] of --exclude-snp");
		if (!f.snpInclude.empty()) causes.push_back("the site include list [" + input_filter.snpIncludeFile + "] of --include-snp");
	}
	if (inWindow == 0 || listed > 0)
		causes.push_back("the output window [" + std::to_string(f.from) + ", " + std::to_string(f.to) +
		                 ") of --output-from and --output-to");
	throw myException("No site to write: " + sutils::joined(causes) + " removed all the " + sutils::int2str(nSites) + " sites of " + input);
}
