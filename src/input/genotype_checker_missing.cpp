// Missing data and allele counts (".ind.mm", ".snp.mm") and the haploid
// heterozygotes of males on chromosome X (".ind.hh", ".snp.hh").
//
// The planes are walked 64 sites at a time: per-sample counts are
// popcounts, per-site counts go through bit-sliced counters.

#include <bit>
#include <string>

#include "input/genotype_checker.h"
#include "input/genotype_checker_kernels.h"
#include "input/genotype_planes.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

namespace {

using checker_kernels::site_counter;

std::string str(int64_t n) { return sutils::long2str(static_cast<long>(n)); }

}  // namespace

// With likelihoods, fully missing samples or sites are only logged and monomorphic sites are left
// unfilled; with genotypes the former throws and the latter are filled.
void genotype_checker::checkMissingAndMAF(bool likelihoods) {
	LOG.println("\nChecking missingness and MAF...");
	const size_t N = GR.IDs.size(), L = static_cast<size_t>(GR.S->size()), R = RR.IDs.size();
	const size_t W = planes::wordCount(L);

	// Samples fall in four classes (diploid or haploid, founder or not).
	// Per site, each class counts its missing samples and each founder
	// status its a1 alleles; everything else follows: a sample of a class
	// that is not missing shows 2 (diploid) or 1 (haploid) alleles, and
	// the a0 count is the alleles shown minus the a1 count. Two or three
	// counter additions per sample and word instead of nine.
	enum { dipFounder, dipOther, hapFounder, hapOther };
	// Counter bounds: at most N missing samples per class, at most 2N set alleles per founder
	// status, 2R over the reference haplotypes.
	std::vector<site_counter> missingBy(4, site_counter(L, N));
	site_counter founderB(L, 2 * N), otherB(L, 2 * N), refB(L, 2 * R);
	int64_t classSize[4] = {0, 0, 0, 0};
	std::vector<int64_t> missingInd(N, 0);     // [sample]
	for (size_t j = 0; j < N; ++j) {
		// A male on chromosome X is haploid: only his first allele bit is counted.
		const bool diploid = !(chrX && GR.Sex[j]);
		const bool founder = GR.isFounder(static_cast<int>(j));
		const int cls = diploid ? (founder ? dipFounder : dipOther) : (founder ? hapFounder : hapOther);
		++classSize[cls];
		site_counter& miss = missingBy[static_cast<size_t>(cls)];
		site_counter& alleleB = founder ? founderB : otherB;
		const std::vector<bool>&g0 = GR.G0[j], &g1 = GR.G1[j], &missPlane = GR.Missing[j];
		int64_t count = 0;
		for (size_t w = 0; w < W; ++w) {
			const uint64_t m = planes::load(missPlane, w);
			const uint64_t present = ~m & planes::tailMask(L, w);
			count += std::popcount(m);
			miss.add(w, m);
			// A set allele bit counts as one B allele, and only where the genotype is present.
			alleleB.add(w, planes::load(g0, w) & present);
			if (diploid) alleleB.add(w, planes::load(g1, w) & present);
		}
		missingInd[j] = count;
	}
	// Reference haplotypes are never missing: their observed alleles are the
	// same number at every site.
	int64_t refAll = 0;
	// Reference males on chromosome X add their first haplotype only, to refB and to refAll alike.
	for (size_t r = 0; r < R; ++r) {
		const bool diploid = !(chrX && RR.Sex[r]);
		refAll += diploid ? 2 : 1;
		for (size_t w = 0; w < W; ++w) {
			refB.add(w, planes::load(RR.H0[r], w));
			if (diploid) refB.add(w, planes::load(RR.H1[r], w));
		}
	}

	std::vector<std::vector<int64_t>> missingCls(4);
	for (size_t c = 0; c < 4; ++c) missingCls[c] = missingBy[c].values();
	const std::vector<int64_t> fB = founderB.values(), oB = otherB.values(), rB = refB.values();
	std::vector<int64_t> missingSite(L), mB(L), mAll(L), fAll(L);
	for (size_t k = 0; k < L; ++k) {
		// Example: 10 diploid founders with 2 missing at site k show 16 alleles; with 5 of them B,
		// founderA gives 11. Haploid classes add one allele per present sample.
		const int64_t shownDipF = classSize[dipFounder] - missingCls[dipFounder][k], shownDipO = classSize[dipOther] - missingCls[dipOther][k];
		const int64_t shownHapF = classSize[hapFounder] - missingCls[hapFounder][k], shownHapO = classSize[hapOther] - missingCls[hapOther][k];
		missingSite[k] = missingCls[dipFounder][k] + missingCls[dipOther][k] + missingCls[hapFounder][k] + missingCls[hapOther][k];
		mB[k] = fB[k] + oB[k];
		fAll[k] = 2 * shownDipF + shownHapF;
		mAll[k] = fAll[k] + 2 * shownDipO + shownHapO;
	}
	// A counts are derived: over all panel samples, over founders only, and over the reference
	// panel.
	auto mainA = [&](size_t k) { return mAll[k] - mB[k]; };
	auto founderA = [&](size_t k) { return fAll[k] - fB[k]; };
	auto refA = [&](size_t k) { return refAll - rB[k]; };

	// The first few fully missing samples and sites are named: a count
	// alone leaves the user to search the data for them.
	constexpr int64_t named = 5;
	int64_t highInd = 0, fullInd = 0, highSite = 0, fullSite = 0;
	std::string fullInds, fullSites;
	// The first name gets ": ", the next four ", ", and the sixth adds ", ..." once; later ones
	// add nothing. With seven: ": a, b, c, d, e, ...".
	auto name = [](std::string& list, int64_t count, const std::string& what) {
		if (count <= named) list += (count > 1 ? ", " : ": ") + what;
		else if (count == named + 1) list += ", ...";
	};
	for (size_t j = 0; j < N; ++j) {
		// A sample is high above 5% of the L sites, a site above 5% of the N samples.
		if (static_cast<double>(missingInd[j]) > 0.05 * static_cast<double>(L)) ++highInd;
		if (missingInd[j] == static_cast<int64_t>(L)) name(fullInds, ++fullInd, GR.IDs[j]);
	}
	for (size_t k = 0; k < L; ++k) {
		if (static_cast<double>(missingSite[k]) > 0.05 * static_cast<double>(N)) ++highSite;
		if (missingSite[k] == static_cast<int64_t>(N)) {
			const snp* s = GR.S->getByIndex(static_cast<int>(k));
			name(fullSites, ++fullSite, "pos=" + str(s->bp) + (s->id.empty() ? "" : " id=" + s->id));
		}
	}
	LOG.println("  * " + str(highInd) + " individuals with high rates of missing data (>5%)");
	LOG.println("  * " + str(highSite) + " SNPs with high rates of missing data (>5%)");
	// Genotype input stops the run on fully missing samples before sites are checked; likelihoods
	// only log them.
	if (fullInd > 0) {
		if (!likelihoods) throw myException(str(fullInd) + " fully missing individuals (=100%)" + fullInds);
		LOG.println("  * " + str(fullInd) + " fully missing individuals (=100%)" + fullInds);
	}
	if (fullSite > 0) {
		if (!likelihoods) throw myException(str(fullSite) + " fully missing SNPs (=100%)" + fullSites);
		LOG.println("  * " + str(fullSite) + " fully missing SNPs (=100%)" + fullSites);
	}

	// Totals add the reference panel to the genotype panel. No A allele calls resetSnp with true,
	// no B allele with false, and its return adds up in filled; a site with no allele at all,
	// possible only with likelihoods and no reference, takes the first branch. A singleton has one
	// copy of either allele, e.g. A 1 and B 199.
	if (L > 0) {
		int64_t monomorphic = 0, filled = 0, singletons = 0;
		for (size_t k = 0; k < L; ++k) {
			const int64_t totalA = mainA(k) + refA(k), totalB = mB[k] + rB[k];
			if (totalA == 0) {
				++monomorphic;
				if (!likelihoods) filled += GR.resetSnp(true, static_cast<int>(k));
			} else if (totalB == 0) {
				++monomorphic;
				if (!likelihoods) filled += GR.resetSnp(false, static_cast<int>(k));
			} else if (totalA == 1 || totalB == 1)
				++singletons;
		}
		if (monomorphic > 0) LOG.println("  * " + str(monomorphic) + " monomorphic SNPs");
		if (filled > 0) LOG.println("  * " + str(filled) + " missing genotypes automatically imputed at monomorphic SNPs");
		if (singletons > 0) LOG.println("  * " + str(singletons) + " singletons SNPs");
	}

	ofile fdi;
	openReport(fdi, LOG.getPrefix() + ".ind.mm");
	fdi << "id\tmissing\n";
	for (size_t j = 0; j < N; ++j) fdi << GR.IDs[j] + "\t" + str(missingInd[j]) + "\n";
	fdi.close();
	ofile fds;
	openReport(fds, LOG.getPrefix() + ".snp.mm");
	// The reference columns and the panel-plus-reference totals appear only when R is nonzero.
	if (R == 0) fds << "id\tposition\tA\tB\tmissing\tcount_A_main\tcount_B_main\tcount_A_founder\tcount_B_founder\n";
	else fds << "id\tposition\tA\tB\tmissing\tcount_A_main\tcount_B_main\tcount_A_founder\tcount_B_founder\tcount_A_ref\tcount_B_ref\tcount_A_total\tcount_B_total\n";
	std::string row;
	// Each field is followed by a tab; row is cleared and refilled for every site.
	auto field = [&row](const std::string& text) {
		row += text;
		row += '\t';
	};
	for (size_t k = 0; k < L; ++k) {
		const snp* s = GR.S->getByIndex(static_cast<int>(k));
		row.clear();
		for (const std::string& text : {s->id, str(s->bp), s->a0, s->a1, str(missingSite[k]), str(mainA(k)), str(mB[k]), str(founderA(k)), str(fB[k])}) field(text);
		if (R > 0) {
			for (const std::string& text : {str(refA(k)), str(rB[k]), str(mainA(k) + refA(k)), str(mB[k] + rB[k])}) field(text);
			row.pop_back();
		}
		row += '\n';
		fds << row;
	}
	fds.close();
}

// Works on males only: a heterozygote is g0 differing from g1, and each one is blanked in place
// with the missing encoding while counted per sample and per site.
void genotype_checker::checkHaploidHeterozygous() {
	LOG.println("\nChecking haploid heterozygous in chrX...");
	const size_t N = GR.IDs.size(), L = static_cast<size_t>(GR.S->size());
	const size_t W = planes::wordCount(L);
	site_counter perSite(L, N);
	std::vector<int64_t> perSample(N, 0);   // [sample]
	int64_t males = 0, total = 0;
	for (size_t j = 0; j < N; ++j) {
		if (!GR.Sex[j]) continue;
		++males;
		for (size_t w = 0; w < W; ++w) {
			const uint64_t het = planes::load(GR.G0[j], w) ^ planes::load(GR.G1[j], w);
			if (het == 0) continue;
			perSample[j] += std::popcount(het);
			perSite.add(w, het);
			planes::store(GR.G0[j], w, 0, het);
			planes::store(GR.G1[j], w, 0, het);
			planes::store(GR.Missing[j], w, ~uint64_t{0}, het);
		}
		total += perSample[j];
	}
	const std::vector<int64_t> siteCounts = perSite.values();
	int64_t highInd = 0, highSite = 0;
	// A male is high above 1% of the L sites, a site above 1% of the males; females keep zero in
	// both.
	for (size_t j = 0; j < N; ++j)
		if (static_cast<double>(perSample[j]) > 0.01 * static_cast<double>(L)) ++highInd;
	if (L > 0)
		for (size_t k = 0; k < L; ++k)
			if (static_cast<double>(siteCounts[k]) > 0.01 * static_cast<double>(males)) ++highSite;
	LOG.println("  * " + str(total) + " haploid heterozygous blanked in " + str(males) + " males chrX");
	if (highInd > 0) LOG.println("  * " + str(highInd) + " individuals with high rates of haploid heterozygous (>1%)");
	if (highSite > 0) LOG.println("  * " + str(highSite) + " SNPs with high rates of haploid heterozygous (>1%)");

	ofile fdi;
	openReport(fdi, LOG.getPrefix() + ".ind.hh");
	fdi << "id\tmale\thaploid_hets\tn_snp\n";
	// n_snp repeats L on every row, the denominator of each sample's count.
	for (size_t j = 0; j < N; ++j) fdi << GR.IDs[j] + "\t" + (GR.Sex[j] ? "1" : "0") + "\t" + str(perSample[j]) + "\t" + str(static_cast<int64_t>(L)) + "\n";
	fdi.close();
	ofile fds;
	openReport(fds, LOG.getPrefix() + ".snp.hh");
	fds << "id\tpos\thaploid_hets\tn_males\n";
	for (size_t k = 0; k < L; ++k) {
		const snp* s = GR.S->getByIndex(static_cast<int>(k));
		fds << s->id + "\t" + str(s->bp) + "\t" + str(siteCounts[k]) + "\t" + str(males) + "\n";
	}
	fds.close();
	// Dropping all parent links here is why the chromosome X path runs no Mendel check and order()
	// then yields single jobs only.
	resetPedigrees();
}
