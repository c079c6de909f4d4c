// Mendel errors of duos and trios (".ind.me", ".snp.me") and the
// informative parental heterozygotes that order the jobs.
//
// Each child is compared with its parents 64 sites at a time. Every value
// at a site depends on that site's bits only, and a wipe touches that site
// only, so computing a whole word before wiping it gives exactly what a
// site-by-site pass gives, including a parent wiped for one child being
// already missing for the next child.

#include <bit>
#include <string>

#include "input/genotype_checker.h"
#include "input/genotype_checker_kernels.h"
#include "input/genotype_planes.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

namespace {

using namespace checker_kernels;

std::string str(int64_t n) { return sutils::long2str(static_cast<long>(n)); }

// One sample's 64 sites: which of them hold a genotype, and the genotype classes.
struct member_words {
	uint64_t present;
	classes genotype;
};

// Only present is cut by the tail mask. The classes of padding bits stay unmasked, but every use
// below is ANDed with presence masks of the members.
member_words loadMember(const genotype_reader& GR, size_t i, size_t w, uint64_t tail) {
	const uint64_t g0 = planes::load(GR.G0[i], w), g1 = planes::load(GR.G1[i], w);
	return {~planes::load(GR.Missing[i], w) & tail, classify(g0, g1)};
}

// A zero mask returns at once; otherwise the masked sites take the missing encoding, as in wipe.
void wipeWord(genotype_reader& GR, size_t i, size_t w, uint64_t mask) {
	if (mask == 0) return;
	planes::store(GR.G0[i], w, 0, mask);
	planes::store(GR.G1[i], w, 0, mask);
	planes::store(GR.Missing[i], w, ~uint64_t{0}, mask);
}

}  // namespace

void genotype_checker::checkMendelErrors() { mendelPass(false); }

void genotype_checker::wipeMendelErrors() { mendelPass(true); }

void genotype_checker::mendelPass(bool wipeErrors) {
	const size_t N = GR.IDs.size(), L = static_cast<size_t>(GR.S->size());
	const size_t W = planes::wordCount(L);
	std::vector<int64_t> trioErrors(N, 0), fatherErrors(N, 0), motherErrors(N, 0);  // [sample]
	std::vector<int64_t> siteMendel(L, 0);                                             // [site]
	// Counts, per site, the children with a genotype there, whatever their parents show; at most N
	// each.
	site_counter siteTotal(L, N);
	bool anyChild = false;

	for (size_t i = 0; i < N; ++i) {
		const int f = GR.Fathers[i], m = GR.Mothers[i];
		// Samples without parents are skipped, so their hetCounts never grow here.
		if (f < 0 && m < 0) continue;
		anyChild = true;
		int64_t het = 0;
		for (size_t w = 0; w < W; ++w) {
			const uint64_t tail = planes::tailMask(L, w);
			const member_words child = loadMember(GR, i, w, tail);
			if (child.present == 0) continue;
			// An absent parent reads as missing everywhere, which keeps it out of every mask
			// below.
			const member_words father = f >= 0 ? loadMember(GR, static_cast<size_t>(f), w, tail) : member_words{0, {}};
			const member_words mother = m >= 0 ? loadMember(GR, static_cast<size_t>(m), w, tail) : member_words{0, {}};
			// Three disjoint site sets: both parents present (trio check), or exactly one present
			// (duo check). A site where the child has no parent genotype adds only to its total.
			const uint64_t both = child.present & father.present & mother.present;
			const uint64_t onlyFather = child.present & father.present & ~mother.present;
			const uint64_t onlyMother = child.present & mother.present & ~father.present;
			uint64_t trioErr = 0, fatherErr = 0, motherErr = 0;
			// Trio sites also get each parent's duo error, for the per-parent columns. Informative
			// heterozygotes weigh 1 or 2: father het, mother hom0, child het adds 1; both parents
			// het with a hom0 child adds 2.
			if (both != 0) {
				const trio_result t = trio(father.genotype, mother.genotype, child.genotype);
				trioErr = both & t.error;
				het += std::popcount(both & t.one) + 2 * std::popcount(both & t.two);
				fatherErr = both & duo(father.genotype, child.genotype).error;
				motherErr = both & duo(mother.genotype, child.genotype).error;
			}
			// A duo site adds one heterozygote when the parent is heterozygous and the child
			// homozygous.
			if (onlyFather != 0) {
				const duo_result d = duo(father.genotype, child.genotype);
				fatherErr |= onlyFather & d.error;
				het += std::popcount(onlyFather & ~d.error & d.one);
			}
			if (onlyMother != 0) {
				const duo_result d = duo(mother.genotype, child.genotype);
				motherErr |= onlyMother & d.error;
				het += std::popcount(onlyMother & ~d.error & d.one);
			}
			trioErrors[i] += std::popcount(trioErr);
			fatherErrors[i] += std::popcount(fatherErr);
			motherErrors[i] += std::popcount(motherErr);
			// A site is counted once per child, however many of the three checks fail there.
			for (uint64_t e = trioErr | fatherErr | motherErr; e != 0; e &= e - 1) ++siteMendel[64 * w + static_cast<size_t>(std::countr_zero(e))];
			siteTotal.add(w, child.present);
			// The child is wiped on any error, each parent on the trio error or its own duo error;
			// a parent keeps its genotype on the other parent's duo error.
			if (wipeErrors) {
				wipeWord(GR, i, w, trioErr | fatherErr | motherErr);
				if (f >= 0) wipeWord(GR, static_cast<size_t>(f), w, trioErr | fatherErr);
				if (m >= 0) wipeWord(GR, static_cast<size_t>(m), w, trioErr | motherErr);
			}
		}
		hetCounts[i] += static_cast<int32_t>(het);
	}
	// With no child in the panel nothing is logged and no report file is written.
	if (!anyChild) return;

	LOG.println("\nChecking Mendel errors...");
	const double dL = static_cast<double>(L);
	int64_t highTrios = 0, highFather = 0, highMother = 0, highDuos = 0, highSites = 0;
	for (size_t i = 0; i < N; ++i) {
		const bool hasFather = GR.Fathers[i] >= 0, hasMother = GR.Mothers[i] >= 0;
		// Rates divide by all L sites, not by the sites where the pair has genotypes: with 1000
		// sites a pair needs more than 50 errors.
		const bool highF = static_cast<double>(fatherErrors[i]) / dL > 0.05, highM = static_cast<double>(motherErrors[i]) / dL > 0.05;
		if (hasFather && hasMother) {
			if (static_cast<double>(trioErrors[i]) / dL > 0.05) ++highTrios;
			if (highF) ++highFather;
			if (highM) ++highMother;
		} else if (hasFather) {
			if (highF) ++highDuos;
		} else if (hasMother) {
			if (highM) ++highDuos;
		}
	}
	// A site's rate is its erroring children over its present children: 3 of 40 is 7.5%, above the
	// cut. Sites with no present child are skipped, which also avoids dividing by zero.
	const std::vector<int64_t> total = siteTotal.values();
	for (size_t k = 0; k < L; ++k)
		if (total[k] > 0 && static_cast<double>(siteMendel[k]) / static_cast<double>(total[k]) > 0.05) ++highSites;
	if (highTrios > 0) LOG.println("  * " + str(highTrios) + " trios with high Mendel error rate (> 5%)");
	if (highFather > 0) LOG.println("  * " + str(highFather) + " father-child affiliations in trio with high Mendel error rate (> 5%)");
	if (highMother > 0) LOG.println("  * " + str(highMother) + " mother-child affiliations in trio with high Mendel error rate (> 5%)");
	if (highDuos > 0) LOG.println("  * " + str(highDuos) + " duos with high Mendel error rate (> 5%)");
	if (highTrios + highFather + highMother + highDuos == 0) LOG.println("  * Low level of Mendel error in all trios and duos");
	LOG.println("  * " + str(highSites) + " SNPs with high Mendel error rate (> 5%)");

	ofile fdi;
	openReport(fdi, LOG.getPrefix() + ".ind.me");
	fdi << "id\tfather_id\tfather_mendel\tmother_id\tmother_mendel\tfather_mother_mende\tfamID\n";
	for (size_t i = 0; i < N; ++i) {
		const int f = GR.Fathers[i], m = GR.Mothers[i];
		// An absent parent is written as "0"; the third count column holds the trio errors.
		fdi << GR.IDs[i] + "\t" + (f >= 0 ? GR.IDs[static_cast<size_t>(f)] : std::string("0")) + "\t" + str(fatherErrors[i]) + "\t"
				+ (m >= 0 ? GR.IDs[static_cast<size_t>(m)] : std::string("0")) + "\t" + str(motherErrors[i]) + "\t" + str(trioErrors[i]) + "\t" + str(GR.famID[i]) + "\n";
	}
	fdi.close();
	ofile fds;
	openReport(fds, LOG.getPrefix() + ".snp.me");
	fds << "id\tposition\tmendel\ttotal\n";
	for (size_t k = 0; k < L; ++k) {
		const snp* s = GR.S->getByIndex(static_cast<int>(k));
		fds << s->id + "\t" + str(s->bp) + "\t" + str(siteMendel[k]) + "\t" + str(total[k]) + "\n";
	}
	fds.close();
}
