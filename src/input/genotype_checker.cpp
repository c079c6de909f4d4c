// Construction, the entry points, the pedigree reset and the job order.

#include "input/genotype_checker.h"

#include <algorithm>
#include <set>

#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

// hetCounts starts with one zero per sample of the genotype panel as it stands at construction.
genotype_checker::genotype_checker(genotype_reader& GR_, reference_reader& RR_, bool chrX_)
	: GR(GR_), RR(RR_), chrX(chrX_), hetCounts(GR_.IDs.size(), 0) {}

genotype_checker::~genotype_checker() = default;

// Writes the missing encoding used throughout the checker: both allele bits cleared and the
// Missing flag set. Sample and site must lie within the panel.
void genotype_checker::wipe(int sample, int site) {
	const size_t i = static_cast<size_t>(sample), k = static_cast<size_t>(site);
	GR.G0[i][k] = false;
	GR.G1[i][k] = false;
	GR.Missing[i][k] = true;
}

// On chromosome X the haploid check ends by dropping every parent link, so no Mendel check
// follows, and the heterozygotes it blanks are already missing when missingness is counted.
// Elsewhere monomorphic sites are filled before the Mendel pass sees them.
void genotype_checker::checkGenotypeData() {
	if (chrX) {
		checkHaploidHeterozygous();
		checkMissingAndMAF(false);
	} else {
		checkMissingAndMAF(false);
		checkMendelErrors();
	}
}

void genotype_checker::checkLikelihoodData() {
	checkMissingAndMAF(true);
	checkMendelErrors();
}

// A parent index of -1 means no parent in every pedigree loop of the checker; famID becomes the
// sample's own index.
void genotype_checker::resetPedigrees() {
	for (size_t i = 0; i < GR.IDs.size(); ++i) {
		GR.Fathers[i] = -1;
		GR.Mothers[i] = -1;
		GR.famID[i] = static_cast<int>(i);
		GR.Children[i].clear();
	}
}

bool myHetCountComparison(std::pair<int, int> a, std::pair<int, int> b) { return a.second < b.second; }

// Jobs are name-keyed maps: type 4 for a trio, 3 for a duo, 1 for a male alone on chromosome X and
// 2 for any other single. main_father and main_mother are 1 only when that parent is a founder not
// yet used by an earlier job.
void genotype_checker::order(std::vector<std::map<std::string, int>>& jobs) {
	jobs.clear();
	const size_t N = GR.IDs.size();
	std::vector<bool> used(N, false);
	std::set<std::string> repeated;

	// Pairs of (sample index, count). Example: counts 3, 5, 3 for samples 0, 1, 2 end up in the
	// order 1, 0, 2.
	std::vector<std::pair<int, int>> sorted(N);
	for (size_t i = 0; i < N; ++i) sorted[i] = {static_cast<int>(i), hetCounts[i]};
	// Ascending on the reversed list is descending on the list; the stable
	// sort puts equal counts in increasing panel order, so the job list does
	// not depend on the standard library.
	std::stable_sort(sorted.rbegin(), sorted.rend(), myHetCountComparison);

	// A sample met again after it was recorded as a child or taken as a founder parent goes into
	// repeated.
	auto seen = [&](int s) {
		if (used[static_cast<size_t>(s)]) repeated.insert(GR.IDs[static_cast<size_t>(s)]);
	};
	// A founder parent's haplotypes are carried by the first record naming it.
	auto takeMain = [&](int p) {
		if (!GR.isFounder(p) || used[static_cast<size_t>(p)]) return 0;
		used[static_cast<size_t>(p)] = true;
		return 1;
	};
	auto record = [&](int type, int c, int f, int m, int mainF, int mainM) {
		std::map<std::string, int> job;
		job["type"] = type;
		job["idx_child"] = c;
		job["ord_child"] = GR.Order[static_cast<size_t>(c)];
		job["idx_father"] = f;
		job["ord_father"] = f >= 0 ? GR.Order[static_cast<size_t>(f)] : -1;
		job["idx_mother"] = m;
		job["ord_mother"] = m >= 0 ? GR.Order[static_cast<size_t>(m)] : -1;
		job["main_father"] = mainF;
		job["main_mother"] = mainM;
		jobs.push_back(std::move(job));
		used[static_cast<size_t>(c)] = true;
	};

	for (const auto& [c, count] : sorted) {
		const int f = GR.Fathers[static_cast<size_t>(c)], m = GR.Mothers[static_cast<size_t>(c)];
		if (f < 0 || m < 0) continue;
		seen(c);
		seen(m);
		seen(f);
		const int mainF = takeMain(f);
		const int mainM = takeMain(m);
		record(4, c, f, m, mainF, mainM);
	}
	for (const auto& [c, count] : sorted) {
		const int f = GR.Fathers[static_cast<size_t>(c)], m = GR.Mothers[static_cast<size_t>(c)];
		// Only children with exactly one parent: trios were taken above, and parentless samples
		// wait for the last pass.
		if ((f >= 0) == (m >= 0)) continue;
		const int p = f >= 0 ? f : m;
		seen(c);
		seen(p);
		const int mainP = takeMain(p);
		if (f >= 0) record(3, c, f, -1, mainP, -1);
		else record(3, c, -1, m, -1, mainP);
	}
	// Only samples neither recorded as children nor taken as founder parents are left to become
	// single jobs.
	for (const auto& [c, count] : sorted) {
		if (used[static_cast<size_t>(c)]) continue;
		record(chrX && GR.Sex[static_cast<size_t>(c)] ? 1 : 2, c, -1, -1, -1, -1);
	}

	// The list is written before the throw, one id per line in sorted order, so the message can
	// point at it.
	if (repeated.empty()) return;
	const std::string file = LOG.getPrefix() + ".inc.me";
	ofile fd;
	openReport(fd, file);
	fd << "id\n";
	for (const std::string& id : repeated) fd << id << "\n";
	fd.close();
	throw myException(sutils::int2str(static_cast<int>(repeated.size())) + " samples are included in several duos/trios, check list in " + file
		+ "\nYou can use the --pedwise flag to phase complex pedigrees.");
}
