// Reading step of the mutincluder mode: the scaffold, the VCF genotypes,
// one individual per VCF sample carrying its scaffold haplotypes, and the
// code of every site of every individual.

#include "modes/mutincluder/mutincluder.h"

#include <utility>

#include "containers/snp_set.h"
#include "input/genotype_reader.h"
#include "input/genhap_set_readers.h"
#include "input/haplotype_reader.h"
#include "objects/genotype_graph.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// The scaffold genotypes that contradict the VCF at the sites they share:
// how many, and the first few, for one warning.
class scaffold_conflicts {
public:
	// lines: every site line of the scaffold was kept, so that a site's
	// index in its catalogue gives its line.
	scaffold_conflicts(std::string scaffold, std::string vcf, bool lines)
		: scaffold(std::move(scaffold)), vcf(std::move(vcf)), lines(lines) {}

	// Sample `name` at catalogue site `site` (scaffold site `line_site`)
	// carries h0|h1 in the scaffold and g0/g1 in the VCF (1 = site.a1).
	void add(const std::string& name, const snp& site, const snp& line_site, bool h0, bool h1, bool g0, bool g1) {
		if (count++ >= shown) return;
		first += (first.empty() ? "" : "; ") + std::string("sample ") + name + " at position " + sutils::int2str(site.bp) + " (" +
		         (lines ? "line " + sutils::int2str(line_site.idx + 1) + " of " : "") + "[" + scaffold + "]): scaffold " + site.get(h0) +
		         "|" + site.get(h1) + ", VCF " + site.get(g0) + "/" + site.get(g1);
	}
	void warn() const {
		if (count == 0) return;
		LOG.warning(sutils::long2str(count) + (count == 1 ? " genotype" : " genotypes") + " of the scaffold [" + scaffold +
		            (count == 1 ? "] contradicts" : "] contradict") + " the VCF [" + vcf + "] at a site they share, kept as the scaffold has " +
		            (count == 1 ? "it: " : "them: ") + first + (count > shown ? "; ..." : ""));
	}

private:
	static constexpr int64_t shown = 5;
	const std::string scaffold, vcf;
	const bool lines;
	int64_t count = 0;
	std::string first;
};

}  // namespace

void mutincluder::read_files_and_initialise() {
	vorsken::read_files_and_initialise();

	haplotype_reader scaffold(input_filter);
	scaffold.readHaplotypeTarsel(settings.scaffold_haps, settings.scaffold_sample);
	header1 = scaffold.header;
	header2 = scaffold.types;

	genotype_reader genotypes(input_filter, false);
	genotypes.readGenotypeVcf(settings.input_vcf);
	// The lists filter while the files are read: a selection of no sample
	// or no site leaves nothing for the check of what is written to find.
	input_filter.requireSamples("phase", genotypes.IDs.size(), genotypes.samples_seen, genotypes.sample_source);
	input_filter.requireSites("phase", genotypes.S ? static_cast<size_t>(genotypes.S->size()) : 0, genotypes.sites_seen, genotypes.site_source);
	input_filter.warnUnmatched("[" + settings.scaffold_sample + "] or [" + settings.input_vcf + "]",
	                           "[" + settings.scaffold_haps + "] or [" + settings.input_vcf + "]");
	sites = genotypes.take_sites();

	std::vector<std::unique_ptr<genotype_graph>> graphs;
	graphs.reserve(genotypes.IDs.size());
	for (size_t i = 0; i < genotypes.IDs.size(); i++) {
		graphs.push_back(std::make_unique<genotype_graph>(unit_type::unrelated, static_cast<int>(i)));
		graphs.back()->pushChild(genotypes.IDs[i], static_cast<int>(i), genotypes.Properties[i]);
	}
	GH.initialise(std::move(graphs), sites.get());
	copyPhasedHaplotypes(GH, scaffold);
	// The sample rows are written under the scaffold's header lines, so
	// they take the scaffold's columns (every individual is in the
	// scaffold: the copy above stops the run otherwise).
	for (auto& g : GH.vecG) g->properties = scaffold.Properties[scaffold.getInd(g->name)];
	GH.summarise();
	checkWrittenSelection(GH, "[" + settings.input_vcf + "]");

	const int S = GH.sites->size();
	phase_probs.assign(GH.vecG.size(), std::vector<float>(static_cast<size_t>(S), 0.0f));
	int64_t n_hets = 0, n_homs = 0;
	scaffold_conflicts conflicts(settings.scaffold_haps, settings.input_vcf,
	                             scaffold.sites_seen == static_cast<int64_t>(scaffold.S->size()));
	for (int s = 0; s < S; s++) {
		const snp* site = GH.sites->getByIndex(s);
		int strand = 0;
		const snp* in_scaffold = scaffold.S->getByRef(site->bp, site->a0, site->a1, strand, input_filter.flippable);
		for (size_t k = 0; k < GH.vecG.size(); k++) {
			chaplotype& h0 = GH.vecH[GH.indexH[k][0]];
			chaplotype& h1 = GH.vecH[GH.indexH[k][1]];
			const int i = GH.vecG[k]->index;
			if (in_scaffold) {
				phase_probs[k][s] = h0[s] == h1[s] ? scaffold_homozygote : scaffold_heterozygote;
				// The scaffold's alleles are kept; a genotype of the VCF they
				// contradict is reported.
				if (!genotypes.Missing[i][s] && h0[s] + h1[s] != genotypes.G0[i][s] + genotypes.G1[i][s])
					conflicts.add(GH.vecG[k]->name, *site, *in_scaffold, h0[s], h1[s], genotypes.G0[i][s], genotypes.G1[i][s]);
				continue;
			}
			if (genotypes.Missing[i][s])
				LOG.error("Missing genotype not allowed pos=" + sutils::int2str(site->bp) + " in sample=" + GH.vecG[k]->name);
			h0.set(s, genotypes.G0[i][s]);
			h1.set(s, genotypes.G1[i][s]);
			if (h0[s] == h1[s]) {
				phase_probs[k][s] = new_homozygote;
				n_homs++;
			} else {
				phase_probs[k][s] = new_heterozygote;
				n_hets++;
			}
		}
	}
	conflicts.warn();
	LOG.println("  * " + sutils::long2str(n_hets) + " heterozygous genotypes to be phased");
	LOG.println("  * " + sutils::long2str(n_homs) + " homozygous genotypes that do not need phasing");
}
