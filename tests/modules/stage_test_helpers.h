#pragma once
// Fixtures of the stage tests: an in-memory genotype panel holding a trio,
// a duo (mother only), unrelated samples (one with a scaffold) and a
// haploid sample, with the job records the data checker would make; graph
// comparison; the haplotype-genotype agreement check; and a forked child
// run that captures the screen output and exit status of a fatal path.

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "input/genotype_reader.h"
#include "objects/genotype_graph.h"

namespace stagetest {

using job_list = std::vector<std::map<std::string, int>>;

struct panel {
	filter_reader filter;
	genotype_reader reader;
	snp_set* sites;   // the reader's catalogue, owned by the reader
	job_list jobs;
	panel();
};

// nSites sites; samples in panel order: father, mother, child (trio), a
// mother and her child (duo), nUnrelated unrelated samples (the first with
// a scaffold over every site), one haploid sample. Genotypes are Mendel
// consistent, with about 5% missing.
std::unique_ptr<panel> makePanel(int nSites, int nUnrelated, unsigned seed);

// A job record.
std::map<std::string, int> record(int type, int child, int father, int mother, int mainFather, int mainMother);

// Empty when the two graph lists are equal in identity and content.
std::string compareGraphs(const std::vector<genotype_graph*>& a, const std::vector<genotype_graph*>& b);
// Empty when every graph's haplotypes carry every non-missing genotype of
// its members (haploid: the allele; unrelated: the allele sum, and the
// scaffold's order where given; duo: parent slots 0+1, child 0+2; trio:
// father 0+1, mother 2+3, child 0+3).
std::string checkAgreement(const genhap_set& GH, const genotype_reader& reader);

// Graphs of a fresh build with the given thread count (caller owns them);
// the build writes its progress lines.
std::vector<genotype_graph*> buildGraphs(const panel& p, int threads);
void deleteGraphs(std::vector<genotype_graph*>& graphs);

// Runs body in a forked child with standard output captured; the child
// ends with status 0 when body returns.
struct child_result {
	int status;          // exit status, or -1 when the child did not exit
	std::string output;  // standard output and standard error
};
child_result runChild(const std::function<void()>& body);

// Makes LOG.error's screen line (standard output) visible to death tests.
void stdoutToStderr();

}  // namespace stagetest
