#pragma once
// Small runs for the pedigree-correction tests: a site catalogue, a
// haplotype set of unrelated (or haploid) samples with PED-style property
// strings, an output filter; and a simulator of families with known
// transmitted haplotypes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scratch.h"
#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"

namespace pedtest {

// The header the PLINK readers set: father, mother and sex are properties
// 2, 3 and 4.
inline const std::string plinkHeader = "ID_1 ID_2 missing father mother sex plink_pheno";

struct sample {
	std::string name;
	std::string father = "0";
	std::string mother = "0";
	std::string sex = "1";
	std::string h0;  // "0101..." one character per site
	std::string h1;  // ignored for a haploid sample
	int type = 2;    // 1 haploid, 2 unrelated (3 or 4 to test refusals)
};

// Owns the catalogue the set points at.
struct run {
	snp_set sites;
	genhap_set GH;
	filter_writer filter;
	std::string header1 = plinkHeader;
	std::string header2 = "0 0 0 D D D B";
};

// cm may be empty (no map: every site keeps -1).
std::unique_ptr<run> makeRun(const std::vector<int>& bp, const std::vector<double>& cm, const std::vector<sample>& samples);
// bp 1000, 2000, ...; cm 0, step, 2 step, ...
std::unique_ptr<run> makeRun(int nsites, double cmStep, const std::vector<sample>& samples);

std::string hapString(const chaplotype& h, int n);
// Haplotype of slot k of the named sample's graph.
std::string setHap(const run& r, const std::string& name, int slot);
std::string rowString(unsigned char* row, int n);

// ---- simulation with known truth ----
struct simulated {
	std::vector<sample> samples;           // what the correction gets
	std::vector<std::vector<uint8_t>> paternal, maternal;  // [sample][site] truth: transmitted alleles (founders: their own haplotypes)
	std::vector<std::vector<uint8_t>> errorSite;           // [sample][site] a genotyping error was planted
	std::vector<bool> isFounder;
};

struct family_spec {
	std::string prefix;
	int children = 1;
	bool fatherInRun = true;
	bool motherInRun = true;
	int fatherSwitches = 0;   // switch errors put into the founders' input phase
	int motherSwitches = 0;
	int childErrors = 2;      // genotyping errors per child
	int childSwitchEvery = 150;  // the child's input phase switches about this often (at least 25 sites apart)
};

// Founders' haplotypes at random allele frequencies; each child takes one
// crossover-recombined haplotype from each parent. A parent that is not in
// the run is still simulated (its transmitted haplotype is known) but
// left out of the samples.
simulated simulateFamilies(int nsites, const std::vector<family_spec>& fams, uint64_t seed);

}  // namespace pedtest
