// Haplotype outputs: HAPS/SAMPLE written back byte for byte from what was
// read, the column order and allele slots of every unit type, the VCF and
// reference-panel layouts against golden text, and the reference output
// read back through the reference reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "common/adopt.h"
#include "input/filter_reader.h"
#include "input/genhap_set_readers.h"
#include "input/haplotype_reader.h"
#include "input/reference_reader.h"
#include "output/filter_writer.h"
#include "output/haplotype_writer.h"
#include "common/scratch.h"
#include "utils/lfile.h"
#include "utils/ifile.h"
#include "utils/ofile.h"
#include "writer_fixtures.h"

namespace {

// The allele block of each site of the writer set, columns in key order:
// u, dad, mom (slot 3 then 2), kid, h1 (haploid), dc, dm.
const char* ALLELES[3] = {
	"1 0 1 0 0 1 1 0 0 0 1 1 1 0",
	"0 1 0 1 0 1 0 0 0 0 1 0 1 0",
	"1 1 0 0 1 0 0 1 0 0 1 0 1 0",
};

// mom has no property strings: her name stands as ID_1.
const std::string SAMPLES = "fu u 0\nfd dad 0\nmom mom\nfk kid 0 x\nfh h1 0\nfc dc 0\nfm dm 0\n";

void writeText(const std::string& file, const std::string& text) {
	ofile F;
	ASSERT_TRUE(F.open(file));
	F.write(text.data(), static_cast<std::streamsize>(text.size()));
	F.close();
}

std::string readText(const std::string& file) {
	ifile F;
	EXPECT_TRUE(F.open(file));
	return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// Random HAPS/SAMPLE text: n samples (some with more columns), m sites of
// the five-column layout at non-decreasing positions.
void randomPair(std::mt19937& rng, int n, int m, std::string& haps, std::string& sample) {
	sample = "ID_1 ID_2 missing sex\n0 0 0 D\n";
	// Appended field by field: GCC 12 reports a false -Wrestrict on
	// "literal" + std::to_string(...) once this is inlined.
	for (int k = 0; k < n; k++) {
		const std::string id = std::to_string(k);
		sample.append("F").append(id).append(" S").append(id).append(" 0");
		if (k % 3) sample.append(" D ").append(std::to_string(1 + k % 2));
		sample.append("\n");
	}
	haps.clear();
	int bp = 10;
	for (int j = 0; j < m; j++) {
		const int step = static_cast<int>(rng() % 3);
		bp += step;
		// Sites may share a position, not their alleles too.
		const std::string a1 = step == 0 ? "T" + std::string(static_cast<size_t>(j % 7 + 1), 'G') : j % 5 ? "T" : "GC";
		haps += "20 rs" + std::to_string(j) + " " + std::to_string(bp) + " A " + a1;
		for (int a = 0; a < 2 * n; a++) haps += rng() % 2 ? " 1" : " 0";
		haps += "\n";
	}
}

}  // namespace

TEST(HaplotypeWriter, HapsSampleReadAndWrittenAgainIsIdentical) {
	for (const std::string& ext : {std::string(), std::string(".gz")}) {
		std::mt19937 rng(17);
		std::string haps, sample;
		randomPair(rng, 9, 150, haps, sample);
		const std::string inHaps = scratch::path("in.haps" + ext), inSample = scratch::path("in.sample" + ext);
		writeText(inHaps, haps);
		writeText(inSample, sample);

		filter_reader input;
		haplotype_reader R(input);
		R.readHaplotypeTarsel(inHaps, inSample);
		// One identity-only graph per sample, as the converting mode makes.
		std::vector<genotype_graph*> graphs;
		for (size_t k = 0; k < R.IDs.size(); k++) {
			auto* g = new genotype_graph(unit_type::unrelated, static_cast<int>(k));
			g->pushChild(R.IDs[k], static_cast<int>(k), R.Properties[k]);
			graphs.push_back(g);
		}
		genhap_set GH;
		GH.initialise(adopt(graphs), R.S.get());
		copyPhasedHaplotypes(GH, R);

		filter_writer output;
		output.initialise(input);
		output.initialise(0, 1000000000);
		haplotype_writer W(output, GH, R.header, R.types, false);
		const std::string outHaps = scratch::path("out.haps" + ext), outSample = scratch::path("out.sample" + ext);
		W.writeHaplotypeHap(outHaps, outSample);
		EXPECT_EQ(scratch::slurp(outSample), scratch::slurp(inSample)) << ext;
		EXPECT_EQ(scratch::slurp(outHaps), scratch::slurp(inHaps)) << ext;
		EXPECT_EQ(readText(outHaps), haps) << ext;
	}
}

TEST(HaplotypeWriter, ColumnsFollowOrderNumbersAndSlotRoles) {
	writer_set run;
	filter_writer output;
	haplotype_writer W(output, run.GH, "ID_1 ID_2 missing", "0 0 0", false);
	const std::string haps = scratch::path("mixed.haps"), sample = scratch::path("mixed.sample");
	W.writeHaplotypeHap(haps, sample);
	EXPECT_EQ(scratch::slurp(sample), "ID_1 ID_2 missing\n0 0 0\n" + SAMPLES);
	// The PED site knows one allele: "0" holds the place of the other.
	EXPECT_EQ(scratch::slurp(haps), std::string("1 rs1 100 A G ") + ALLELES[0] + "\n1 rs2 200 C 0 " + ALLELES[1] + "\n1 rs3 300 T C " +
	                                    ALLELES[2] + "\n");

	// What was written reads back through this system's own reader (whose
	// sample rows need three columns).
	run.GH.vecG[1]->mproperties = {"fmom", "0"};
	haplotype_writer again(output, run.GH, "ID_1 ID_2 missing", "0 0 0", false);
	again.writeHaplotypeHap(haps, sample);
	filter_reader input;
	haplotype_reader R(input);
	R.readHaplotypeTarsel(haps, sample);
	ASSERT_EQ(R.S->size(), 3);
	EXPECT_EQ(R.S->getByIndex(1)->a1, "0");
	ASSERT_EQ(R.IDs.size(), 7u);
	EXPECT_EQ(R.IDs[2], "mom");
	EXPECT_EQ(R.H0[2], (std::vector<bool>{false, false, true}));  // mom: slot 3 first
	EXPECT_EQ(R.H1[2], (std::vector<bool>{true, true, false}));
	EXPECT_EQ(R.H1[4], R.H0[4]);                                  // haploid h1 twice
}

TEST(HaplotypeWriter, FilterAndNoChildrenDropColumnsAndLines) {
	writer_set run;
	filter_writer output;
	output.indExclude["dad"] = false;
	output.snpExclude[200] = true;
	haplotype_writer W(output, run.GH, "H", "T", true);
	const std::string haps = scratch::path("f.haps"), sample = scratch::path("f.sample");
	W.writeHaplotypeHap(haps, sample);
	// Without children: u, mom, h1 (its own unit), dm.
	EXPECT_EQ(scratch::slurp(sample), "H\nT\nfu u 0\nmom mom\nfh h1 0\nfm dm 0\n");
	EXPECT_EQ(scratch::slurp(haps), "1 rs1 100 A G 1 0 0 1 0 0 1 0\n1 rs3 300 T C 1 1 1 0 0 0 1 0\n");
}

TEST(HaplotypeWriter, VcfAgainstGoldenText) {
	writer_set run;
	filter_writer output;
	haplotype_writer W(output, run.GH, "ID_1 ID_2 missing", "0 0 0", false);
	::setenv("TZ", "UTC", 1);
	::tzset();
	START_DATE = 1700000000;
	const std::string file = scratch::path("out.vcf.gz");
	W.writeHaplotypeVcf(file);
	auto gt = [](const std::string& alleles) {
		std::string out;
		for (size_t i = 0; i + 2 < alleles.size(); i += 4) {
			out += '\t';
			out += alleles[i];
			out += '|';
			out += alleles[i + 2];
		}
		return out;
	};
	EXPECT_EQ(gt(ALLELES[0]), "\t1|0\t1|0\t0|1\t1|0\t0|0\t1|1\t1|0");
	const std::string golden =
		"##fileformat=VCFv4.1\n"
		"##fileDate=14112023_22h13m20s\n"
		"##source=VORSKEN2.v778\n"
		"##log_file=\n"
		"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Phased Genotype\">\n"
		"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tu\tdad\tmom\tkid\th1\tdc\tdm\n"
		"1\t100\trs1\tA\tG\t.\tPASS\t.\tGT" + gt(ALLELES[0]) + "\n"
		"1\t200\trs2\tC\t.\t.\tPASS\t.\tGT" + gt(ALLELES[1]) + "\n"
		"1\t300\trs3\tT\tC\t50\tPASS\tDP=4\tGT" + gt(ALLELES[2]) + "\n";
	EXPECT_EQ(readText(file), golden);
}

TEST(HaplotypeWriter, ReferencePanelAgainstGoldenTextAndReadBack) {
	writer_set run;
	filter_writer output;
	haplotype_writer W(output, run.GH, "ID_1 ID_2 missing", "0 0 0", false);
	const std::string haps = scratch::path("ref.haplotypes"), legend = scratch::path("ref.legend"), sample = scratch::path("ref.samples");
	W.writeHaplotypeRef(haps, legend, sample);
	EXPECT_EQ(scratch::slurp(sample), "ID_1 ID_2 missing\n" + SAMPLES);
	EXPECT_EQ(scratch::slurp(legend), "id position a0 a1\nrs1 100 A G\nrs2 200 C 0\nrs3 300 T C\n");
	EXPECT_EQ(scratch::slurp(haps), std::string(ALLELES[0]) + "\n" + ALLELES[1] + "\n" + ALLELES[2] + "\n");

	filter_reader input;
	reference_reader R(input, run.sites.get());
	R.readReferenceTarsel(haps, legend, sample);
	ASSERT_EQ(R.IDs.size(), W.columns.size());
	for (size_t c = 0; c < W.columns.size(); c++) {
		const int slot0[8] = {0, 0, 0, 0, 0, 0, 0, 3}, slot1[8] = {0, 1, 2, 1, 1, 3, 1, 2};
		const haplotype_index& col = W.columns[c];
		const chaplotype& a = run.GH.vecH[run.GH.indexH[col.graph][slot0[col.type]]];
		const chaplotype& b = run.GH.vecH[run.GH.indexH[col.graph][slot1[col.type]]];
		for (int j = 0; j < 3; j++) {
			EXPECT_EQ(R.H0[c][j], a[j] != 0) << c << " " << j;
			EXPECT_EQ(R.H1[c][j], b[j] != 0) << c << " " << j;
		}
	}
}

TEST(HaplotypeWriter, NoColumnLeavesSiteColumnsOnly) {
	writer_set run;
	filter_writer output;
	output.indInclude["nobody"] = false;
	haplotype_writer W(output, run.GH, "H", "T", false);
	EXPECT_TRUE(W.columns.empty());
	const std::string haps = scratch::path("none.haplotypes"), legend = scratch::path("none.legend"), sample = scratch::path("none.samples");
	W.writeHaplotypeRef(haps, legend, sample);
	EXPECT_EQ(scratch::slurp(haps), "\n\n\n");
	const std::string vcf = scratch::path("none.vcf");
	W.writeHaplotypeVcf(vcf);
	const std::string text = scratch::slurp(vcf);
	EXPECT_NE(text.find("\tINFO\tFORMAT\n1\t100\trs1\tA\tG\t.\tPASS\t.\tGT\n"), std::string::npos) << text;
}

TEST(HaplotypeWriter, FailedWritesNameTheFile) {
	writer_set run;
	filter_writer output;
	haplotype_writer W(output, run.GH, "H", "T", false);
	EXPECT_ERROR(W.writeHaplotypeHap("/dev/full", scratch::path("full.sample")), "Impossible to write file \\[/dev/full\\]");
	EXPECT_ERROR(W.writeHaplotypeVcf("/nonexistent-dir/out.vcf"), "Impossible to create file \\[/nonexistent-dir/out.vcf\\]");
}
