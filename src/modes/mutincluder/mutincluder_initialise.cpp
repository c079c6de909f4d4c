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

// The first few cases of one warning, and how many there were.
class first_few {
public:
	// Counts one more case; its text is made only when it is shown.
	template <typename Text>
	void add(const Text& text) {
		if (count++ < shown) first += (first.empty() ? "" : "; ") + text();
	}
	int64_t size() const { return count; }
	std::string list() const { return first + (count > shown ? "; ..." : ""); }

private:
	static constexpr int64_t shown = 5;
	int64_t count = 0;
	std::string first;
};

// Where a site of the scaffold is: its line when every site line of the
// scaffold was kept (a site's index in the catalogue then gives it), else
// the file alone.
class scaffold_lines {
public:
	scaffold_lines(std::string file, bool lines) : file(std::move(file)), lines(lines) {}
	std::string place(const snp& site) const { return (lines ? "line " + sutils::int2str(site.idx + 1) + " of " : "") + "[" + file + "]"; }
	const std::string file;

private:
	const bool lines;
};

// The scaffold genotypes that contradict the VCF at the sites they share:
// how many, and the first few, for one warning.
class scaffold_conflicts {
public:
	scaffold_conflicts(const scaffold_lines& scaffold, std::string vcf) : scaffold(scaffold), vcf(std::move(vcf)) {}

	// Sample `name` at catalogue site `site` (scaffold site `line_site`)
	// carries h0|h1 in the scaffold and g0/g1 in the VCF (1 = site.a1).
	void add(const std::string& name, const snp& site, const snp& line_site, bool h0, bool h1, bool g0, bool g1) {
		cases.add([&] {
			return "sample " + name + " at position " + sutils::int2str(site.bp) + " (" + scaffold.place(line_site) + "): scaffold " + site.get(h0) + "|" +
			       site.get(h1) + ", VCF " + site.get(g0) + "/" + site.get(g1);
		});
	}
	void warn() const {
		const int64_t count = cases.size();
		if (count == 0) return;
		LOG.warning(sutils::long2str(count) + (count == 1 ? " genotype" : " genotypes") + " of the scaffold [" + scaffold.file +
		            (count == 1 ? "] contradicts" : "] contradict") + " the VCF [" + vcf + "] at a site they share, kept as the scaffold has " +
		            (count == 1 ? "it: " : "them: ") + cases.list());
	}

private:
	const scaffold_lines& scaffold;
	const std::string vcf;
	first_few cases;
};

// Scaffold sites at a position of the VCF whose alleles match none of the
// VCF's sites there: the copy counts them among the sites not found, and
// their haplotypes are dropped, which a scaffold coded on other alleles
// would otherwise do without a word.
void warnOtherAlleles(const snp_set& scaffold_sites, const snp_set& vcf_sites, const scaffold_lines& scaffold, const std::string& vcf,
                      bool flippable) {
	first_few cases;
	for (int j = 0; j < scaffold_sites.size(); j++) {
		const snp& site = *scaffold_sites.getByIndex(j);
		int strand = 0;
		if (vcf_sites.getByRef(site.bp, site.a0, site.a1, strand, flippable) != nullptr || strand != -2) continue;
		cases.add([&] {
			std::string others;
			for (auto [it, end] = vcf_sites.map_snp.equal_range(site.bp); it != end; ++it)
				others += (others.empty() ? "" : ", ") + it->second->a0 + "/" + it->second->a1;
			return "position " + sutils::int2str(site.bp) + " (" + scaffold.place(site) + "): scaffold " + site.a0 + "/" + site.a1 + ", VCF " + others;
		});
	}
	const int64_t count = cases.size();
	if (count == 0) return;
	LOG.warning(sutils::long2str(count) + (count == 1 ? " site" : " sites") + " of the scaffold [" + scaffold.file + (count == 1 ? "] lies" : "] lie") +
	            " at a position of the VCF [" + vcf + "] with other alleles: counted among the sites not found, " + (count == 1 ? "its" : "their") +
	            " haplotypes left out: " + cases.list());
}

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
	const scaffold_lines scaffold_file(settings.scaffold_haps, scaffold.sites_seen == static_cast<int64_t>(scaffold.S->size()));
	warnOtherAlleles(*scaffold.S, *sites, scaffold_file, settings.input_vcf, input_filter.flippable);
	// The sample rows are written under the scaffold's header lines, so
	// they take the scaffold's columns (every individual is in the
	// scaffold: the copy above stops the run otherwise).
	for (auto& g : GH.vecG) g->properties = scaffold.Properties[scaffold.getInd(g->name)];
	GH.summarise();
	checkWrittenSelection(GH, "[" + settings.input_vcf + "]");

	const int S = GH.sites->size();
	phase_probs.assign(GH.vecG.size(), std::vector<float>(static_cast<size_t>(S), 0.0f));
	int64_t n_hets = 0, n_homs = 0;
	scaffold_conflicts conflicts(scaffold_file, settings.input_vcf);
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
