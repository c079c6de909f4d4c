// The phasing mode's initialisation: reads the genotypes, the reference
// panel and the map, checks the data, builds one graph per phasing unit,
// draws first haplotypes and sets the copying-model parameters.

#include "modes/phaser/phaser.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string_view>

#include "containers/snp_set.h"
#include "input/genotype_checker.h"
#include "input/genhap_set_readers.h"
#include "input/haplotype_reader.h"
#include "modes/vorsken/genotype_input.h"
#include "modules/builder.h"
#include "modules/graph_stages.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

using Strings = std::vector<std::string>;

// The pedigree correction finds parents and sex by these column names.
void checkPedigreeColumns(const std::string& header) {
	std::vector<std::string> columns;
	sutils::tokenize(header, columns);
	for (const char* name : {"father", "mother", "sex"})
		if (std::find(columns.begin(), columns.end(), name) == columns.end())
			LOG.error(std::string("--pedwise needs the pedigree columns father, mother and sex in the sample header, but column [") + name +
			          "] is missing from [" + header + "] (a VCF input carries no pedigree: use PED/MAP, BED/BIM/FAM or GEN/SAMPLE)");
}

}

int phaser::batchFor(int threads, int units) {
	if (threads <= 1) return 1;
	return static_cast<int>(std::clamp<int64_t>(units / 8, threads, 8 * int64_t{threads}));
}

int64_t phaser::conditioningPool(std::vector<int64_t>& own, std::vector<int64_t>& family) const {
	const std::vector<bool>& pool = settings.no_mcmc ? GH.referenceH : GH.founderH;
	const size_t N = GH.vecG.size();
	own.assign(N, 0);
	family.assign(N, 0);
	for (size_t g = 0; g < N; g++)
		for (int h : GH.indexH[g]) own[g] += pool[h] ? 1 : 0;
	for (size_t g = 0; g < N; g++)
		for (int r : GH.familyG[g]) family[g] += own[r];
	return std::count(pool.begin(), pool.end(), true);
}

int64_t phaser::mostCandidates() const {
	std::vector<int64_t> own, family;
	const int64_t n_pool = conditioningPool(own, family);
	return n_pool - (family.empty() ? 0 : *std::min_element(family.begin(), family.end()));
}

int phaser::safeBatchSize(int threads) const {
	std::vector<int64_t> own, family;  // [graph] pool haplotypes
	const int64_t n_pool = conditioningPool(own, family);
	const int N = static_cast<int>(GH.vecG.size());
	int64_t relatives = 0;  // most pool haplotypes of an individual's relatives, itself left out
	for (int g = 0; g < N; g++) relatives = std::max(relatives, family[g] - own[g]);
	// Worst batches: the individuals with the most pool haplotypes together
	// (the window model also leaves out the individual's relatives; the
	// graph model leaves out every batch member's family).
	std::sort(own.begin(), own.end(), std::greater<>());
	std::sort(family.begin(), family.end(), std::greater<>());
	auto left = [&](int T) {  // pool haplotypes left to some individual of the worst batch of T
		int64_t top_own = 0, top_family = 0;
		for (int k = 0; k < T; k++) {
			top_own += own[k];
			top_family += family[k];
		}
		return n_pool - std::max(top_own + relatives, top_family);
	};
	if (N == 0 || left(1) < 2) return 0;
	// The unrelated individuals' selection may keep one haplotype of a pair,
	// or none: a batch must leave half of the pool (or 20 haplotypes), so
	// that no window is ever down to a couple of candidates.
	const int64_t keep = std::max<int64_t>(2, std::min<int64_t>((n_pool + 1) / 2, 20));
	int best = 1;
	for (int T = 2; T <= std::min(threads, N) && left(T) >= keep; T++) best = T;
	return best == std::min(threads, N) ? threads : best;
}

genotype_input_settings phaser::inputSettings() const { return genotype_input_settings::fromOptions(*this); }

void phaser::checkGenotypes(genotype_checker& checker) {
	if (settings.noped) checker.resetPedigrees();
	if (settings.pedwise) {
		checker.wipeMendelErrors();
		checker.resetPedigrees();
	}
	checker.checkGenotypeData();
}

void phaser::read_files_and_initialise() {
	vorsken::read_files_and_initialise();

	const int T = common.threads;
	const bool chrX = settings.chrX;

	genotype_input input(input_filter, inputSettings());
	input.readGenotypes("phase");
	genotype_reader& panel = input.panel;
	const int n_samples = static_cast<int>(panel.IDs.size());
	if (settings.input_ref.empty() && n_samples < 10)
		LOG.error("You cannot phase less than 10 samples wihout using a reference panel!");

	sample_header1 = panel.header;
	sample_header2 = panel.types;
	if (settings.pedwise) checkPedigreeColumns(sample_header1);

	input.readReference();
	reference_reader& reference = *input.reference;
	if (!settings.input_ref.empty() && reference.empty()) {
		std::string why = "its sample file holds no sample";
		if (!input_filter.grpExcludeFile.empty() || !input_filter.grpIncludeFile.empty())
			why = "the group lists removed all its samples (" +
			      (input_filter.grpExcludeFile.empty() ? "" : "--exclude-grp [" + input_filter.grpExcludeFile + "]") +
			      (input_filter.grpExcludeFile.empty() || input_filter.grpIncludeFile.empty() ? "" : ", ") +
			      (input_filter.grpIncludeFile.empty() ? "" : "--include-grp [" + input_filter.grpIncludeFile + "]") + ")";
		// Without MCMC the panel is all there is to condition on.
		if (settings.no_mcmc) LOG.error("The reference panel given with --input-ref holds no haplotype, which --no-mcmc conditions on alone: " + why);
		LOG.warning("The reference panel given with --input-ref holds no haplotype, so the run conditions on its own samples alone: " + why);
	}
	input.readMap();

	genotype_checker checker(panel, reference, chrX);
	checkGenotypes(checker);
	std::vector<std::map<std::string, int>> jobs;
	checker.order(jobs);

	GH.initialise(build_graphs(panel, jobs, stageThreads(static_cast<int64_t>(jobs.size()))), panel.S.get());
	// The checker and the builder were the panel's last readers of its
	// sites; GH and the reference panel keep pointing to them.
	sites = panel.take_sites();
	if (!settings.input_ref.empty()) addReferencePanel(GH, reference, chrX);
	// An output window over no site of the run is refused before the
	// iterations rather than written as an empty file after them.
	if (!settings.output_max.empty()) checkWrittenSelection(GH, "the run");

	// Too large a batch would leave some individual with nothing to copy
	// from; lower it here rather than fail in the middle of the iterations.
	batch_size = safeBatchSize(batchFor(T, static_cast<int>(GH.vecG.size())));
	if (batch_size < 1)
		LOG.error("Too few haplotypes to condition on: " + sutils::int2str(static_cast<int>(GH.vecG.size())) +
		          " phasing units leave fewer than 2 conditioning haplotypes to some individual; add samples or a reference panel with --input-ref");
	if (batch_size < T)
		LOG.warning("With " + sutils::int2str(static_cast<int>(GH.vecG.size())) + " phasing units, a batch of " + sutils::int2str(T) +
		            " individuals would leave too few haplotypes to condition on: at most " + sutils::int2str(batch_size) +
		            " individuals are phased at once");

	allocateMemory();
	GH.summarise();

	sample_graphs(GH, true, stageThreads(static_cast<int64_t>(GH.vecG.size())), true);

	if (settings.missing_maf) GH.initialise();
	else if (!settings.input_init.empty()) {
		haplotype_reader init(input_filter);
		const Strings v = settings.input_init;
		if (v.size() == 1) init.readHaplotypeTarsel(v[0] + ".haps", v[0] + ".sample");
		else init.readHaplotypeTarsel(v[0], v[1]);
		copyPhasedHaplotypes(GH, init);
	}

	const int64_t K = conditioningStates();
	if (!settings.input_map.empty()) model_parameters.initialise(GH.sites->vec_snp, settings.effective_size);
	else model_parameters.initialise(GH.sites->vec_snp, settings.rho);
	const int64_t N = settings.no_mcmc ? GH.nReference : static_cast<int64_t>(GH.nFounder) + GH.nReference;
	if (N < 3)
		LOG.error("The copying model needs at least 3 haplotypes to copy from, but only " + std::to_string(N) +
		          (settings.no_mcmc ? " reference haplotypes are given" : " are available"));
	model_parameters.update(static_cast<int>(N), static_cast<int>(std::min(K, N)));
	// A window (a block of the graph model) takes at most the haplotypes it
	// may choose from, whatever a count asks for: the selections keep no
	// more (genhap_set::statesKept), and the results are those of the count
	// as given. Only a count given is said: the default is no choice.
	const int64_t most = mostCandidates();
	for (const auto& [name, value] : stateCounts())
		if (given(name) && value > most && (!settings.graph_model || std::string_view(name) == "states"))
			LOG.warning("--" + std::string(name) + " " + sutils::int2str(value) + " is more than the " + std::to_string(most) +
			            " haplotypes a window can choose from: a window conditions on " + std::to_string(most) + " at most");
}
