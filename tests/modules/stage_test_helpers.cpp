/*
 * Builds a small seeded genotype panel, runs graph building on it and checks the results, and runs
 * code in a forked child while capturing its output. makePanel fills a genotype_reader with a
 * trio, a mother-child duo, any number of unrelated founders and one homozygous sample, then masks
 * random genotypes and lists one job map per unit, made by record. buildGraphs hands the panel's
 * reader and jobs to build_graphs and returns raw pointers that deleteGraphs must free.
 * compareGraphs and checkAgreement return an empty string on success and otherwise a list of the
 * mismatches found.
 */
#include "stage_test_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "modules/builder.h"
#include "utils/lfile.h"

namespace stagetest {

// sites is built from reader.S, which relies on reader being declared before sites in panel.
panel::panel() : reader(filter, false), sites(reader.S.get()) {}

namespace {

// prefix followed by n (built in two steps: GCC 12 warns wrongly about
// a short literal added to a temporary string).
std::string numbered(const char* prefix, int n) {
	std::string s = prefix;
	s += std::to_string(n);
	return s;
}

// Appends one entry to every per-sample vector so that index i means the same sample in all of
// them; Order gets 100 + i, matching record's ord_ fields. Parents must be added before their
// children because their IDs are looked up here; genotypes start all false.
int addSample(genotype_reader& R, const std::string& id, int fam, int father, int mother, int nSites) {
	const int i = static_cast<int>(R.IDs.size());
	R.IDs.push_back(id);
	R.Sex.push_back(false);
	R.Fathers.push_back(father);
	R.Mothers.push_back(mother);
	R.Children.emplace_back();
	R.famID.push_back(fam);
	R.Order.push_back(100 + i);
	R.Properties.push_back({numbered("fam", fam), "0", father >= 0 ? R.IDs[father] : "0",
	                        mother >= 0 ? R.IDs[mother] : "0", "1", "-9"});
	R.G0.emplace_back(nSites, false);
	R.G1.emplace_back(nSites, false);
	R.Missing.emplace_back(nSites, false);
	R.Scaffold.emplace_back();
	return i;
}

void setGenotype(genotype_reader& R, int i, int j, bool a, bool b) {
	// Stores the pair unordered: G0 is set only for two 1 alleles and G1 for at least one, so G0 +
	// G1 counts the 1 alleles and G0 never exceeds G1.
	R.G0[i][j] = a && b;
	R.G1[i][j] = a || b;
}

}  // namespace

std::unique_ptr<panel> makePanel(int nSites, int nUnrelated, unsigned seed) {
	// Every draw comes from this one generator in a fixed order, so the same seed always gives the
	// same panel.
	std::mt19937 rng(seed);
	std::bernoulli_distribution coin(0.5), het(0.35), miss(0.05);
	auto p = std::make_unique<panel>();
	genotype_reader& R = p->reader;
	for (int j = 0; j < nSites; j++) {
		snp* s = R.S->put(std::make_unique<snp>("1", 1000 + 37 * j, "A", "C", snp_format::ped));
		s->id = numbered("rs", j);
	}
	R.S->indexing();

	auto founder = [&](const std::string& id, int fam) {
		const int i = addSample(R, id, fam, -1, -1, nSites);
		for (int j = 0; j < nSites; j++) {
			const bool a = coin(rng);
			// With probability 0.35 the second allele is the opposite of the first.
			setGenotype(R, i, j, a, het(rng) ? !a : a);
		}
		return i;
	};
	// A child of f and m; an absent parent (-1) passes a random allele.
	auto child = [&](const std::string& id, int fam, int f, int m) {
		const int i = addSample(R, id, fam, f, m, nSites);
		auto from = [&](int parent, int j) {
			if (parent < 0) return coin(rng);
			// A present parent passes one of its two stored alleles, chosen at random.
			return coin(rng) ? static_cast<bool>(R.G1[parent][j]) : static_cast<bool>(R.G0[parent][j]);
		};
		for (int j = 0; j < nSites; j++) {
			const bool a = from(f, j);
			setGenotype(R, i, j, a, from(m, j));
		}
		for (const int parent : {f, m})
			if (parent >= 0) R.Children[parent].push_back(i);
		return i;
	};
	const int tf = founder("dad", 0), tm = founder("mum", 0);
	const int tc = child("kid", 0, tf, tm);
	const int dm = founder("duo_mum", 1);
	const int dc = child("duo_kid", 1, -1, dm);
	std::vector<int> unrelated;
	for (int u = 0; u < nUnrelated; u++) unrelated.push_back(founder(numbered("u", u), 2 + u));
	// Both alleles are always equal, so this sample is homozygous at every site; its family number
	// follows the last unrelated one.
	const int hap = addSample(R, "male", 2 + nUnrelated, -1, -1, nSites);
	for (int j = 0; j < nSites; j++) {
		const bool a = coin(rng);
		setGenotype(R, hap, j, a, a);
	}
	// Missing genotypes everywhere, after the children took their alleles.
	for (size_t i = 0; i < R.IDs.size(); i++)
		for (int j = 0; j < nSites; j++)
			if (miss(rng)) {
				// Masking happens only here, so the children inherited their alleles from unmasked
				// parent genotypes.
				R.G0[i][j] = R.G1[i][j] = false;
				R.Missing[i][j] = true;
			}
	// The first unrelated sample follows a scaffold at every other site:
	// G0 and G1 hold its two haplotypes in order there.
	if (!unrelated.empty()) {
		const int s = unrelated.front();
		R.Scaffold[s].assign(nSites, false);
		for (int j = 0; j < nSites; j += 2) {
			if (R.Missing[s][j]) continue;
			R.Scaffold[s][j] = true;
			// At half of the scaffolded heterozygous sites the pair is flipped to G0 true and G1
			// false, the only place where G0 can exceed G1.
			if (R.G0[s][j] != R.G1[s][j] && coin(rng)) {
				R.G0[s][j] = true;
				R.G1[s][j] = false;
			}
		}
	}

	// One job per unit, in the order trio, duo, each unrelated sample, then the homozygous sample.
	p->jobs.push_back(record(4, tc, tf, tm, 1, 0));
	p->jobs.push_back(record(3, dc, -1, dm, -1, 1));
	for (const int u : unrelated) p->jobs.push_back(record(2, u, -1, -1, -1, -1));
	p->jobs.push_back(record(1, hap, -1, -1, -1, -1));
	return p;
}

// ord_ values are 100 + index, as set by addSample; an absent parent gets -1 for both its index
// and its ord_ value.
std::map<std::string, int> record(int type, int child, int father, int mother, int mainFather, int mainMother) {
	return {{"type", type},
	        {"idx_child", child},
	        {"ord_child", 100 + child},
	        {"idx_father", father},
	        {"ord_father", father >= 0 ? 100 + father : -1},
	        {"idx_mother", mother},
	        {"ord_mother", mother >= 0 ? 100 + mother : -1},
	        {"main_father", mainFather},
	        {"main_mother", mainMother}};
}

std::string compareGraphs(const std::vector<genotype_graph*>& a, const std::vector<genotype_graph*>& b) {
	// Graphs are paired by position; a count mismatch returns at once, and otherwise each
	// differing pair is named by index and both names.
	if (a.size() != b.size()) return "different graph counts";
	std::ostringstream err;
	for (size_t i = 0; i < a.size(); i++) {
		const genotype_graph &x = *a[i], &y = *b[i];
		const bool same = x.type == y.type && x.famID == y.famID && x.name == y.name && x.index == y.index
			&& x.properties == y.properties && x.fname == y.fname && x.fmain == y.fmain && x.findex == y.findex
			&& x.fproperties == y.fproperties && x.mname == y.mname && x.mmain == y.mmain && x.mindex == y.mindex
			&& x.mproperties == y.mproperties && x.trans == y.trans && x.probs == y.probs && x.Likes == y.Likes
			&& x.probsI == y.probsI && x.probsC == y.probsC && x.Haps.bytes == y.Haps.bytes && x.Haps.length == y.Haps.length
			&& x.HapsI == y.HapsI && x.HapsC == y.HapsC && x.HapsS == y.HapsS && x.Ambs == y.Ambs && x.Missing == y.Missing
			&& x.scaffolded == y.scaffolded;
		if (!same) err << "graph " << i << " (" << x.name << " / " << y.name << ") differs; ";
	}
	return err.str();
}

std::string checkAgreement(const genhap_set& GH, const genotype_reader& R) {
	std::ostringstream err;
	for (size_t g = 0; g < GH.vecG.size(); g++) {
		const genotype_graph& G = *GH.vecG[g];
		// A graph's slot numbers index indexH[g], which points into the shared vecH list.
		auto hap = [&](int slot) -> const chaplotype& { return GH.vecH[GH.indexH[g][slot]]; };
		auto check = [&](const std::string& who, int x, int y) {
			const int s = R.getInd(who);
			if (s < 0) {
				err << "no sample " << who << "; ";
				return;
			}
			for (size_t j = 0; j < R.G0[s].size(); j++) {
				if (R.Missing[s][j]) continue;
				const int q = static_cast<int>(j);
				const int sum = static_cast<int>(R.G0[s][j]) + R.G1[s][j];
				// At each unmasked site the haplotype alleles must add up to the genotype count: a
				// heterozygous site with G0 = 0 and G1 = 1 needs 0 + 1. With no second slot the
				// one haplotype counts twice.
				const int got = y < 0 ? 2 * hap(x)[q] : hap(x)[q] + hap(y)[q];
				if (got != sum) err << who << " site " << j << "; ";
				// At a scaffolded heterozygous site order matters too: slot x must carry G0 and
				// slot y must carry G1.
				const bool ordered = !R.Scaffold[s].empty() && R.Scaffold[s][j] && R.G0[s][j] != R.G1[s][j];
				if (ordered && (hap(x)[q] != R.G0[s][j] || hap(y)[q] != R.G1[s][j])) err << who << " scaffold order " << j << "; ";
			}
		};
		switch (G.type) {
		case unit_type::haploid: check(G.name, 0, -1); break;
		case unit_type::unrelated: check(G.name, 0, 1); break;
		case unit_type::duo:
			// The duo's parent is whichever side has a non-negative index; it uses slots 0 and 1,
			// and the child shares slot 0 and has slot 2.
			check(G.findex >= 0 ? G.fname : G.mname, 0, 1);
			check(G.name, 0, 2);
			break;
		case unit_type::trio:
			// The trio's father uses slots 0 and 1 and its mother slots 2 and 3; the child is
			// checked against slots 0 and 3.
			check(G.fname, 0, 1);
			check(G.mname, 2, 3);
			check(G.name, 0, 3);
			break;
		default: err << "graph " << g << " of type " << int(G.type) << "; ";
		}
	}
	return err.str();
}

std::vector<genotype_graph*> buildGraphs(const panel& p, int threads) {
	std::vector<genotype_graph*> graphs;
	// Takes ownership out of build_graphs' unique pointers; the caller must free the result with
	// deleteGraphs.
	for (auto& g : build_graphs(p.reader, p.jobs, threads)) graphs.push_back(g.release());
	return graphs;
}

void deleteGraphs(std::vector<genotype_graph*>& graphs) {
	for (genotype_graph* G : graphs) delete G;
	graphs.clear();
}

child_result runChild(const std::function<void()>& body) {
	int fd[2];
	if (pipe(fd) != 0) return {-1, "pipe failed"};
	// Buffered output is flushed before fork, since otherwise both processes would hold a copy and
	// print it twice.
	std::cout.flush();
	std::fflush(nullptr);
	const pid_t pid = fork();
	if (pid < 0) return {-1, "fork failed"};
	if (pid == 0) {
		close(fd[0]);
		// In the child both standard output and standard error go into the pipe.
		dup2(fd[1], 1);
		dup2(fd[1], 2);
		close(fd[1]);
		body();
		std::cout.flush();
		std::fflush(nullptr);
		// _exit ends the child without running atexit handlers or static destructors inherited
		// from the parent process.
		_exit(0);
	}
	// The parent closes its write end so that read returns 0 once the child has exited.
	close(fd[1]);
	std::string out;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
	close(fd[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	// A child killed by a signal gives -1, as do pipe and fork failures.
	return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Points descriptor 1 at descriptor 2, so later standard output goes to standard error.
void stdoutToStderr() { dup2(2, 1); }

}  // namespace stagetest
