// The same genotype matrix in every input format and compression reads to
// the same panel; filters and windows select the same samples and sites
// whichever reader applies them.

#include <gtest/gtest.h>

#include <functional>

#include "genotype_fixtures.h"
#include "utils/lfile.h"

namespace {

using fixtures::packing;

struct format_case {
	const char* name;
	packing pack;
	// Writes the files of the matrix and reads them into the panel.
	std::function<void(genotype_reader&, const fixtures::matrix&, packing)> read;
	bool pedOrder;
};

void readPed(genotype_reader& G, const fixtures::matrix& m, packing p) {
	G.readGenotypePed(fixtures::writeAs("g.ped", fixtures::pedText(m), p), fixtures::writeAs("g.map", fixtures::mapText(m), p), "0");
}
void readBed(genotype_reader& G, const fixtures::matrix& m, packing p, bool snpMajor) {
	G.readGenotypeBed(fixtures::writeAs("g.bed", fixtures::bedBytes(m, snpMajor), p), fixtures::writeAs("g.bim", fixtures::bimText(m), p),
		fixtures::writeAs("g.fam", fixtures::famText(m), p));
}
void readGen(genotype_reader& G, const fixtures::matrix& m, packing p, bool six) {
	G.readGenotypeTarsel(fixtures::writeAs("g.gen", fixtures::genText(m, six), p), fixtures::writeAs("g.sample", fixtures::sampleText(m), p), 0.9, false);
}
void readVcf(genotype_reader& G, const fixtures::matrix& m, packing p) { G.readGenotypeVcf(fixtures::writeAs("g.vcf", fixtures::vcfText(m), p)); }

const format_case cases[] = {
	{"ped", packing::plain, readPed, true},
	{"ped_gz", packing::gz, readPed, true},
	{"bed_snp_major", packing::plain, [](auto& G, auto& m, auto p) { readBed(G, m, p, true); }, false},
	{"bed_ind_major", packing::plain, [](auto& G, auto& m, auto p) { readBed(G, m, p, false); }, false},
	{"bed_snp_major_bgz", packing::bgz, [](auto& G, auto& m, auto p) { readBed(G, m, p, true); }, false},
	{"bed_ind_major_bz2", packing::bz2, [](auto& G, auto& m, auto p) { readBed(G, m, p, false); }, false},
	{"gen_five", packing::plain, [](auto& G, auto& m, auto p) { readGen(G, m, p, false); }, false},
	{"gen_six", packing::plain, [](auto& G, auto& m, auto p) { readGen(G, m, p, true); }, false},
	{"gen_six_bgz", packing::bgz, [](auto& G, auto& m, auto p) { readGen(G, m, p, true); }, false},
	{"vcf", packing::plain, readVcf, false},
	{"vcf_gz", packing::gz, readVcf, false},
	{"vcf_bgz", packing::bgz, readVcf, false},
	{"vcf_bz2", packing::bz2, readVcf, false},
};

class plinkGenvcfPlanes : public ::testing::TestWithParam<format_case> {
protected:
	void SetUp() override { LOG.muteC(); }
	void TearDown() override { LOG.unmuteC(); }
};

TEST_P(plinkGenvcfPlanes, everyFormatReadsTheSamePanel) {
	const format_case& c = GetParam();
	const fixtures::matrix m = fixtures::small();
	fixtures::owned_panel panel;
	c.read(panel.G, m, c.pack);
	fixtures::expectPlanes(panel.G, m, fixtures::upTo(5), fixtures::upTo(7), c.pedOrder);
	for (size_t i = 0; i < panel.G.IDs.size(); ++i) {
		EXPECT_EQ(panel.G.Fathers[i], -1);
		EXPECT_EQ(panel.G.famID[i], static_cast<int>(i));
	}
}

// Sample s2 is both included and excluded (exclusion wins), s4 is not
// included. Sites: the window [200, 700) keeps 200 (its lower bound) and
// drops 700 (its upper bound); 100 is on the include list but outside the
// window (an include list never widens it); 400 is included and excluded.
TEST_P(plinkGenvcfPlanes, filtersSelectTheSameSamplesAndSites) {
	const format_case& c = GetParam();
	const fixtures::matrix m = fixtures::small();
	fixtures::owned_panel panel(false, 200, 700);
	panel.filter.indExclude["s2"] = false;
	for (const char* s : {"s1", "s2", "s3", "s5"}) panel.filter.indInclude[s] = false;
	for (int bp : {100, 200, 300, 400, 500, 600}) panel.filter.snpInclude[bp] = true;
	panel.filter.snpExclude[400] = true;
	c.read(panel.G, m, c.pack);
	fixtures::expectPlanes(panel.G, m, {0, 2, 4}, {1, 2, 4, 5}, c.pedOrder);
}

INSTANTIATE_TEST_SUITE_P(plink, plinkGenvcfPlanes, ::testing::ValuesIn(cases), [](const auto& info) { return std::string(info.param.name); });

// More samples and sites than one 64-bit word, and more sites than the
// BED reader's 512-site groups and the VCF reader's 256-site blocks, so
// that the word-wise paths cross every boundary.
TEST(plinkGenvcfWide, bedLayoutsAndVcfAgreeAcrossWords) {
	LOG.muteC();
	fixtures::matrix m;
	uint32_t state = 12345;
	auto next = [&state]() {
		state = state * 1103515245u + 12345u;
		return (state >> 16) & 0x7fff;
	};
	const int N = 70, L = 1100;
	for (int i = 0; i < N; ++i) m.samples.push_back(std::string("i").append(std::to_string(i)));
	for (int k = 0; k < L; ++k) {
		m.positions.push_back(1000 + 10 * k);
		m.ids.push_back(std::string("v").append(std::to_string(k)));
		m.a0.push_back("A");
		m.a1.push_back("C");
	}
	m.codes.assign(N, std::vector<int>(L, 0));
	for (auto& row : m.codes)
		for (int& c : row) c = static_cast<int>(next() % 4) - 1;
	m.pedSwap.assign(N, std::vector<bool>(L, false));
	// Every kept site but the ones at multiples of 7, every sample but i3.
	std::vector<int> sites, samples;
	for (int k = 0; k < L; ++k)
		if (k % 7 != 0) sites.push_back(k);
	for (int i = 0; i < N; ++i)
		if (i != 3) samples.push_back(i);
	for (int variant = 0; variant < 3; ++variant) {
		for (bool filtered : {false, true}) {
			fixtures::owned_panel panel;
			if (filtered) {
				panel.filter.indExclude["i3"] = false;
				for (int k = 0; k < L; k += 7) panel.filter.snpExclude[m.positions[static_cast<size_t>(k)]] = true;
			}
			if (variant == 2) readVcf(panel.G, m, packing::gz);
			else readBed(panel.G, m, packing::plain, variant == 0);
			fixtures::expectPlanes(panel.G, m, filtered ? samples : fixtures::upTo(N), filtered ? sites : fixtures::upTo(L), false);
		}
	}
	LOG.unmuteC();
}

}  // namespace
