// Binary graph files: exact bytes of the layout, write/read/write identity
// in every compression, the v2.1 and v2.0 fixtures, the version marks, the
// three-file reader's list checks, and files cut or corrupted anywhere,
// which must end the run with a message and never crash.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "common/adopt.h"
#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "input/graph_reader.h"
#include "objects/genotype_graph.h"
#include "output/graph_writer.h"
#include "common/scratch.h"
#include "utils/lfile.h"
#include "utils/ofile.h"

namespace {

// Fixture directory, built from the TEST_DATA_DIR macro; the v2.1 and v2.0 tests read their
// prepared files from here.
const std::string DATA = std::string(TEST_DATA_DIR) + "/graphs/";

// Raw byte builders that mirror the writer: int32 and float64 copy the value's bytes in host
// order, text is a 4-byte length followed by the characters, and bytes2 gives two raw bytes for
// the marks. The layout test checks that -1.0 comes out as 00 ... F0 BF, so the expected strings
// hold only on a little-endian host.
std::string int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string float64(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string text(const std::string& s) { return int32(static_cast<int32_t>(s.size())) + s; }
std::string bytes2(int a, int b) { return std::string{static_cast<char>(a), static_cast<char>(b)}; }

// Each bit is the low bit of one draw, so a given seed always yields the same bits, graphs and
// files.
std::vector<bool> randomBits(std::mt19937& rng, int n) {
	std::vector<bool> v(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = rng() & 1;
	return v;
}

// Graphs of every type over n sites, children carrying one haplotype of
// each parent, a few genotypes missing; uniform weights.
std::vector<genotype_graph*> buildGraphs(int n, unsigned seed) {
	std::mt19937 rng(seed);
	std::vector<genotype_graph*> out;
	const std::vector<bool> none(static_cast<size_t>(n), false);
	// Marks exactly one site per call, chosen by rng() % n, so n must be positive. Because rng is
	// shared, reordering the build calls below changes every graph.
	auto miss = [&] {
		std::vector<bool> m(static_cast<size_t>(n), false);
		m[rng() % n] = true;
		return m;
	};
	auto* hap = new genotype_graph(unit_type::haploid, 0);
	(void)hap->buildHap(randomBits(rng, n), miss());
	auto* unr = new genotype_graph(unit_type::unrelated, 1);
	(void)unr->buildUnr(randomBits(rng, n), randomBits(rng, n), miss());
	// The two father and two mother haplotypes are drawn once so that the duo and trio children
	// can reuse f1, f0 and m1.
	const std::vector<bool> f0 = randomBits(rng, n), f1 = randomBits(rng, n), m0 = randomBits(rng, n), m1 = randomBits(rng, n);
	auto* duo = new genotype_graph(unit_type::duo, 2);
	(void)duo->buildDuo(f0, f1, none, f1, randomBits(rng, n), miss());
	auto* trio = new genotype_graph(unit_type::trio, 3);
	(void)trio->buildTrio(f0, f1, none, m0, m1, miss(), f0, m1, none);
	out = {hap, unr, duo, trio};
	// Individuals get index 3i for the child, 3i+1 for the father and 3i+2 for the mother, the
	// same scheme the v2.0 sample-list test expects from the reader.
	for (size_t k = 0; k < out.size(); k++) {
		const int i = static_cast<int>(k);
		out[k]->pushChild("ind" + std::to_string(i), 3 * i, {"fam" + std::to_string(i), "1"});
		// Only graphs that report three or more slots get a father, and only the trio gets a
		// mother. She is marked main when i is even, so for the trio at i = 3 that flag is false.
		if (out[k]->slots() >= 3) out[k]->pushFather("dad" + std::to_string(i), true, 3 * i + 1, {"famd"});
		if (out[k]->type == unit_type::trio) out[k]->pushMother("mum" + std::to_string(i), i % 2 == 0, 3 * i + 2, {});
		out[k]->initialise();
	}
	return out;
}

std::unique_ptr<snp_set> makeSites(int n) {
	auto S = std::make_unique<snp_set>();
	for (int i = 0; i < n; i++) {
		snp* s = S->put(std::make_unique<snp>("20", 1000 + 10 * i, "A", "C", snp_format::ped));
		s->id = "rs" + std::to_string(i);
		if (i % 2) s->cm = 0.25 * i;
		if (i == 1) s->properties = {"PASS", "DP=3"};
	}
	S->indexing();
	return S;
}

// A haplotype set over fresh sites and graphs, kept together.
struct run_set {
	// Held through a pointer so its address stays put while GH refers to it. Declared before GH,
	// it is built first and destroyed after it.
	std::unique_ptr<snp_set> sites;
	genhap_set GH;
	run_set(int n, unsigned seed) : sites(makeSites(n)) {
		std::vector<genotype_graph*> graphs = buildGraphs(n, seed);
		GH.initialise(adopt(graphs), sites.get());
	}
};

// The default headers are the ones the layout test spells out byte by byte.
void writeFile(genhap_set& GH, const std::string& file, const std::string& h1 = "ID_1 ID_2 missing", const std::string& h2 = "0 0 0") {
	graph_writer W(GH, h1, h2);
	W.writeBinaryGraph(file);
}

// Reads a file and writes it again under another name.
std::string rewrite(const std::string& file, const std::string& again) {
	// The sites are moved out of the reader and kept alive in this scope while GH points at them.
	// The headers are passed through so that the second file can match the first byte for byte.
	graph_reader R;
	R.readBinaryGraph(file);
	std::unique_ptr<snp_set> sites = R.take_sites();
	genhap_set GH;
	GH.initialise(R.take_graphs(), sites.get());
	writeFile(GH, again, R.header1, R.header2);
	return scratch::slurp(again);
}

// Runs body with stdout captured through gtest's internal hooks and returns what it printed, so
// the reader's log can be searched.
std::string captured(const std::function<void()>& body) {
	::testing::internal::CaptureStdout();
	body();
	return ::testing::internal::GetCapturedStdout();
}

// Every call reuses the same scratch file. pattern is a regular expression, which is why callers
// escape their brackets.
void expectReadDies(const std::string& bytes, const std::string& pattern) {
	const std::string file = scratch::path("dying.graph");
	scratch::spit(file, bytes);
	graph_reader R;
	EXPECT_ERROR(R.readBinaryGraph(file), pattern);
}

// A valid file of the built graphs, with each graph's record offset.
struct graph_file {
	std::string bytes;
	std::vector<size_t> recordAt;  // [graph] first byte of its record
};

// Compact: the unrelated and the trio graph only, with one-letter names
// and no properties, so that a test per byte stays cheap.
graph_file validFile(int nSites = 6, bool compact = false) {
	run_set run(nSites, 7);
	if (compact) {
		// Drops the haploid and duo graphs, so only the unrelated graph and the trio remain to be
		// written.
		run.GH.vecG[0].reset();
		run.GH.vecG[2].reset();
		for (auto& g : run.GH.vecG) {
			if (!g) continue;
			g->name = g->type == unit_type::unrelated ? "u" : "c";
			g->properties.clear();
			g->fname = g->mname = "0";
			g->fproperties.clear();
			g->mproperties.clear();
		}
	}
	const std::string file = scratch::path("valid.graph");
	writeFile(run.GH, file, "h", "t");
	graph_file out{scratch::slurp(file), {}};
	// The file ends with the two-byte trailer, so the last record ends two bytes before the end.
	size_t end = out.bytes.size() - 2;
	std::vector<std::string> records;
	// Each remaining graph is written alone to a scratch file, only to learn the length of its
	// record.
	for (const auto& g : run.GH.vecG) {
		if (!g) continue;
		ofile F;
		const std::string one = scratch::path("one.rec");
		EXPECT_TRUE(F.open(one, true));
		g->writeBinary(F);
		F.close();
		records.push_back(scratch::slurp(one));
	}
	// Walking back from the trailer, each record starts at the next record's start minus its own
	// length. For a 300-byte file with records of 100 and 80 bytes, end goes 298, then 218, then
	// 118, so recordAt is {118, 218}. This relies on the records sitting back to back right before
	// the trailer.
	for (size_t k = records.size(); k-- > 0;) {
		end -= records[k].size();
		out.recordAt.insert(out.recordAt.begin(), end);
	}
	return out;
}

}  // namespace

TEST(GraphFile, TwoSitesAndNoGraphIsTheDocumentedLayout) {
	snp_set S;
	S.put(std::make_unique<snp>("1", 100, "A", "G", snp_format::ped));
	S.put(std::make_unique<snp>("1", 200, "C", "T", snp_format::ped));
	S.getByIndex(0)->id = "rs1";
	S.getByIndex(1)->id = "rs2";
	S.getByIndex(1)->properties = {"q"};
	S.indexing();
	genhap_set GH;
	// With no graphs, only the marks, headers, the two sites and a zero graph count are written.
	GH.initialise(std::vector<std::unique_ptr<genotype_graph>>(), &S);
	const std::string file = scratch::path("two.graph");
	writeFile(GH, file);

	// Order: mark AA 51, two headers, site count. Each site then has chromosome, bp, cM (-1 when
	// unset), index, a0, a1, an id count with the ids, and a property count with the properties.
	// Last come the graph count and trailer AA 15.
	const std::string expected = bytes2(0xAA, 0x51) + text("ID_1 ID_2 missing") + text("0 0 0") + int32(2) +
	                             text("1") + int32(100) + float64(-1) + int32(0) + text("A") + text("G") + int32(1) + text("rs1") + int32(0) +
	                             text("1") + int32(200) + float64(-1) + int32(1) + text("C") + text("T") + int32(1) + text("rs2") + int32(1) + text("q") +
	                             int32(0) + bytes2(0xAA, 0x15);
	EXPECT_EQ(scratch::hex(scratch::slurp(file)), scratch::hex(expected));
	EXPECT_EQ(scratch::hex(float64(-1)), "00 00 00 00 00 00 F0 BF");

	graph_reader R;
	const std::string log = captured([&] { R.readBinaryGraph(file); });
	// A file opening with AA 51 is reported as v2.2.
	EXPECT_NE(log.find("\nReading genotype graphs in [" + file + "]\n  * Binary graph file v2.2 detected!\n  * 2 sites found\n"), std::string::npos) << log;
	EXPECT_TRUE(R.graphs.empty());
	ASSERT_EQ(R.sites->size(), 2);
	const snp& s = *R.sites->getByIndex(1);
	EXPECT_EQ(s.chr, "1");
	EXPECT_EQ(s.id, "rs2");
	EXPECT_EQ(s.bp, 200);
	EXPECT_EQ(s.idx, 1);
	// Sites read back are tagged with the graph format, whatever format they were built in.
	EXPECT_EQ(s.format, snp_format::graph);
	EXPECT_EQ(s.properties, std::vector<std::string>{"q"});
}

TEST(GraphFile, WriteReadWriteGivesIdenticalBytesInEveryCompression) {
	// Each extension gets a fresh run with the same seed, so all three cases write the same
	// graphs.
	for (const std::string ext : {"", ".gz", ".bz2"}) {
		run_set run(40, 11);
		const std::string first = scratch::path("first.graph" + ext), second = scratch::path("second.graph" + ext);
		writeFile(run.GH, first, "ID_1 ID_2 missing sex", "0 0 0 D");
		const std::string bytes = scratch::slurp(first);
		EXPECT_EQ(rewrite(first, second), bytes) << ext;
		// A compressed file must not begin with the plain mark, which shows that the extension
		// really selected a compressed stream.
		if (!ext.empty()) {
			EXPECT_NE(bytes.substr(0, 2), bytes2(0xAA, 0x51)) << "compressed " << ext;
		}
	}
}

TEST(GraphFile, ReadGraphsMatchTheWrittenOnes) {
	run_set run(12, 3);
	const std::string file = scratch::path("match.graph");
	writeFile(run.GH, file);
	graph_reader R;
	R.readBinaryGraph(file);
	ASSERT_EQ(R.graphs.size(), run.GH.vecG.size());
	for (size_t k = 0; k < R.graphs.size(); k++) {
		const genotype_graph& a = *R.graphs[k];
		const genotype_graph& b = *run.GH.vecG[k];
		EXPECT_EQ(a.type, b.type);
		EXPECT_EQ(a.name, b.name);
		EXPECT_EQ(a.fmain, b.fmain);
		EXPECT_EQ(a.mproperties, b.mproperties);
		EXPECT_EQ(a.trans, b.trans);
		EXPECT_EQ(a.probs, b.probs);
		EXPECT_EQ(a.HapsC, b.HapsC);
		EXPECT_EQ(a.Haps.bytes, b.Haps.bytes);
		EXPECT_EQ(a.Ambs, b.Ambs);
		// checkGraph returns an empty string for a graph that is consistent over the given number
		// of sites.
		EXPECT_EQ(graph_reader::checkGraph(a, 12), "");
	}
	// The value is 0.25 times 3 from makeSites, read back as a double.
	EXPECT_DOUBLE_EQ(R.sites->getByIndex(3)->cm, 0.75);
}

TEST(GraphFile, Version21FixtureLoads) {
	graph_reader R;
	const std::string log = captured([&] { R.readBinaryGraph(DATA + "v21.graph"); });
	EXPECT_NE(log.find("  * Binary graph file v2.1 detected!"), std::string::npos);
	EXPECT_EQ(R.header1, "ID_1 ID_2 missing sex");
	EXPECT_EQ(R.header2, "0 0 0 D");
	ASSERT_EQ(R.sites->size(), 2);
	// In this fixture, site 0's chromosome reads back as rs1, the same text as its id.
	EXPECT_EQ(R.sites->getByIndex(0)->chr, "rs1");
	EXPECT_EQ(R.sites->getByIndex(0)->id, "rs1");
	EXPECT_TRUE(R.sites->getByIndex(0)->properties.empty());
	EXPECT_DOUBLE_EQ(R.sites->getByIndex(0)->cm, 0.5);
	EXPECT_EQ(R.sites->getByIndex(1)->a1, "T");
	ASSERT_EQ(R.graphs.size(), 2u);
	EXPECT_EQ(R.graphs[0]->type, unit_type::unrelated);
	EXPECT_EQ(R.graphs[0]->name, "ind1");
	EXPECT_EQ(R.graphs[0]->properties, (std::vector<std::string>{"fam1", "1"}));
	EXPECT_EQ(R.graphs[1]->type, unit_type::haploid);
	EXPECT_EQ(R.graphs[1]->getA(0, 0, 1), 1);
}

TEST(GraphFile, Version20FixtureLoadsFromThreeFiles) {
	graph_reader R;
	// The v2.0 layout keeps sites and samples in text lists beside the binary graph file.
	const std::string log = captured([&] { R.readBinaryGraph20(DATA + "v20.graph", DATA + "v20.sites", DATA + "v20.samples"); });
	EXPECT_NE(log.find("  * 2 sites included"), std::string::npos) << log;
	EXPECT_NE(log.find("  * 2 graphs included"), std::string::npos);
	EXPECT_NE(log.find("\nBinary graph file v2.0 detected!"), std::string::npos);
	EXPECT_EQ(R.header1, "ID_1 ID_2 missing");
	EXPECT_EQ(R.header2, "0 0 0");
	ASSERT_EQ(R.sites->size(), 2);
	EXPECT_EQ(R.sites->getByIndex(1)->id, "200");
	EXPECT_EQ(R.sites->getByIndex(1)->idx, 1);
	EXPECT_EQ(R.sites->getByIndex(1)->a0, "C");
	ASSERT_EQ(R.graphs.size(), 2u);
	const genotype_graph& g = *R.graphs[1];
	EXPECT_EQ(g.slots(), 1);
	// The sample list, not the record, supplies the family and the three indexes: graph 1 gets
	// famID 1 and indexes 3, 4 and 5.
	EXPECT_EQ(g.famID, 1);
	EXPECT_EQ(g.name, "hap1");
	EXPECT_EQ(g.index, 3);
	EXPECT_EQ(g.findex, 4);
	EXPECT_EQ(g.mindex, 5);
	EXPECT_TRUE(g.fmain && g.mmain);
	EXPECT_EQ(g.mproperties, std::vector<std::string>{"0"});
}

TEST(GraphFile, SiteIdentifiersKeepTheFirstOfMany) {
	const std::string file = scratch::path("ids.graph");
	// Site 0 carries three ids and two properties. Site 1 has an id count of 0 and a property
	// count of -4, and the graph count is -1.
	scratch::spit(file, bytes2(0xAA, 0x51) + text("h1") + text("h2") + int32(2) +
	                        text("1") + int32(5) + float64(1) + int32(0) + text("A") + text("C") + int32(3) + text("a") + text("b") + text("c") +
	                        int32(2) + text("p") + text("q") +
	                        text("1") + int32(6) + float64(2) + int32(1) + text("A") + text("C") + int32(0) + int32(-4) +
	                        int32(-1) + bytes2(0xAA, 0x15));
	graph_reader R;
	captured([&] { R.readBinaryGraph(file); });
	ASSERT_EQ(R.sites->size(), 2);
	// Only the first of several ids is kept, and a site with none ends with an empty id.
	EXPECT_EQ(R.sites->getByIndex(0)->id, "a");
	EXPECT_EQ(R.sites->getByIndex(0)->properties, (std::vector<std::string>{"p", "q"}));
	EXPECT_EQ(R.sites->getByIndex(1)->id, "");
	EXPECT_TRUE(R.graphs.empty());
}

TEST(GraphFile, VersionMarks) {
	const std::string rest = text("h1") + text("h2") + int32(0) + int32(0) + bytes2(0xAA, 0x15);
	// Second mark bytes 0x15 and 0x55 are both accepted as v2.1, while 0x51 reads as v2.2.
	for (const int second : {0x15, 0x55}) {
		const std::string file = scratch::path("marks.graph");
		scratch::spit(file, bytes2(0xAA, second) + rest);
		graph_reader R;
		EXPECT_NE(captured([&] { R.readBinaryGraph(file); }).find("v2.1 detected"), std::string::npos) << second;
	}
	// A wrong second byte, a wrong first byte, an empty file and a lone first byte all fail at the
	// mark.
	for (const std::string& head : {bytes2(0xAA, 0x11), bytes2(0x00, 0x51), std::string(), std::string(1, '\xAA')})
		expectReadDies(head + rest, "Binary graph file format unsupported!");
	// A trailer one byte short, and a trailer replaced by AA 11, both fail at the tail check.
	expectReadDies(bytes2(0xAA, 0x51) + rest.substr(0, rest.size() - 1), "Binary file corrupted \\(tail\\)");
	expectReadDies(bytes2(0xAA, 0x51) + rest.substr(0, rest.size() - 2) + bytes2(0xAA, 0x11), "Binary file corrupted \\(tail\\)");
}

TEST(GraphFile, NegativeCountsReadNothing) {
	const std::string file = scratch::path("negative.graph");
	// A site count of -3 and a graph count of -1 both read as zero items rather than failing.
	scratch::spit(file, bytes2(0xAA, 0x51) + text("h1") + text("h2") + int32(-3) + int32(-1) + bytes2(0xAA, 0x15));
	graph_reader R;
	EXPECT_NE(captured([&] { R.readBinaryGraph(file); }).find("  * 0 sites found"), std::string::npos);
	EXPECT_TRUE(R.graphs.empty());
}

TEST(GraphFileDeathTest, FileCutAtEveryOffsetEndsWithAMessage) {
	// The compact file keeps the per-byte loops below cheap.
	const graph_file valid = validFile(2, true);
	// Regex covering every message a truncated read may end with, from the version mark through
	// the headers, site table and graph records to the tail.
	const std::string known =
		"(Binary graph file format unsupported!|reading header[12]|reading total number of sites|reading snp [0-9]+ "
		"|Binary file corrupted 1\\.2|Reading genotype graph [0-9]+ : read |Binary file corrupted \\(tail\\))";
	// Every proper prefix is tried, from the empty file up to one byte short.
	for (size_t cut = 0; cut < valid.bytes.size(); cut++) expectReadDies(valid.bytes.substr(0, cut), known);
	// A cut ten bytes into the second record must be reported against graph 1.
	expectReadDies(valid.bytes.substr(0, valid.recordAt[1] + 10), "Reading genotype graph 1 : read ");
}

// Any single corrupted byte either still reads as a valid file or ends the
// run with status 1; never a crash (the sanitizer build watches reads).
TEST(GraphFileDeathTest, EveryFlippedByteReadsOrEndsCleanly) {
	const graph_file valid = validFile(2, true);
	const std::string file = scratch::path("flipped.graph");
	for (size_t at = 0; at < valid.bytes.size(); at++) {
		std::string bytes = valid.bytes;
		// Odd offsets flip the top bit and even offsets the low four bits, so each byte changes in
		// its high bit or its low nibble by turns.
		bytes[at] = static_cast<char>(bytes[at] ^ (at % 2 ? 0x80 : 0x0F));
		scratch::spit(file, bytes);
		// The read runs in a child process. A clean read exits 0 and an error thrown as
		// myException exits 1. The predicate accepts only a normal exit with status 0 or 1, so a
		// signal or any other status fails that byte.
		EXPECT_EXIT(
			{
				scratch::stdoutToStderr();
				graph_reader R;
				try {
					R.readBinaryGraph(file);
				} catch (const myException&) {
					std::exit(1);
				}
				std::exit(0);
			},
			[](int status) { return WIFEXITED(status) && WEXITSTATUS(status) <= 1; }, "")
			<< "byte " << at;
	}
}

TEST(GraphFileDeathTest, CorruptedFieldsAreRejected) {
	const graph_file valid = validFile();
	// The first record's type byte, and the byte right after its identity
	// (the trans count) of the second.
	std::string badType = valid.bytes;
	// The first byte of a record is its type, and the reader reports 7 as an invalid record.
	badType[valid.recordAt[1]] = 7;
	expectReadDies(badType, "Reading genotype graph 1 : invalid record \\(type 7\\)");

	std::string hugeCount = valid.bytes;
	const std::string count = int32(0x7fffffff);
	// ind0 has no parents: type, famID, name "ind0", index, two properties, two parents.
	const size_t transCount = valid.recordAt[0] + 1 + 4 + 8 + 4 + 4 + (4 + 4) + (4 + 1) + 2 * (5 + 1 + 4 + 4);
	hugeCount.replace(transCount, 4, count);
	expectReadDies(hugeCount, "Reading genotype graph 0 : read trans [0-9]+ failed");

	std::string badIndex = valid.bytes;
	// Sites start after the marks, the two headers and the count; the
	// index of site 0 follows its chromosome "20", bp and cM.
	const size_t index0 = 2 + (4 + 1) + (4 + 1) + 4 + (4 + 2) + 4 + 8;
	badIndex.replace(index0, 4, int32(5));
	expectReadDies(badIndex, "reading snp 0 index: found 5 expected 0");
}

// What no record check sees: bytes after the trailer, and a site table
// that is no chromosome in order. Each names the file and the site.
TEST(GraphFileDeathTest, TrailingBytesAndBadSiteTablesAreRejected) {
	const graph_file valid = validFile();
	// A single byte after the trailer must be refused even though every record reads.
	expectReadDies(valid.bytes + "x", "Binary file corrupted : bytes after the last record in \\[");
	// Site 0: chromosome "20", bp, cM, index, then the a0 text.
	const size_t bp0 = 2 + (4 + 1) + (4 + 1) + 4 + (4 + 2), cm0 = bp0 + 4, a0 = cm0 + 8 + 4 + 4;
	auto with = [&](size_t at, const std::string& bytes) {
		std::string damaged = valid.bytes;
		damaged.replace(at, bytes.size(), bytes);
		return damaged;
	};
	auto real = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
	// A bp of -5 fails at site 0 against a start of 0. A bp of 2000000000 at site 0 makes site 1's
	// 1010 go backwards, and a cM of 1e9 likewise makes site 1's 0.25 go backwards.
	expectReadDies(with(bp0, int32(-5)), "reading snp 0 position: found -5 after 0 in \\[");
	expectReadDies(with(bp0, int32(2000000000)), "reading snp 1 position: found [0-9]+ after 2000000000 in \\[");
	expectReadDies(with(cm0, real(std::numeric_limits<double>::quiet_NaN())), "reading snp 0 position in cM: found nan");
	expectReadDies(with(cm0, real(std::numeric_limits<double>::infinity())), "reading snp 0 position in cM: found inf");
	expectReadDies(with(cm0, real(1e9)), "reading snp 1 position in cM: found .* after 1000000000");
	// A newline in place of the allele letter is rejected as a control character.
	expectReadDies(with(a0, "\n"), "reading snp 0 alleles: a control character in the allele text in \\[");
}

TEST(GraphFile, DamagedCompressedFilesNameTheFile) {
	for (const std::string ext : {".gz", ".bz2"}) {
		SCOPED_TRACE(ext);
		run_set run(6, 5);
		const std::string file = scratch::path("damaged.graph" + ext);
		writeFile(run.GH, file);
		const std::string bytes = scratch::slurp(file);
		// Half of a compressed stream must be reported as a truncated file, with its path.
		scratch::spit(file, bytes.substr(0, bytes.size() / 2));
		graph_reader R;
		EXPECT_ERROR(R.readBinaryGraph(file), "File \\[" + file + "\\] is truncated");
	}
}

TEST(GraphFileDeathTest, InvalidGraphsNameTheGraphAndTheReason) {
	run_set run(6, 5);
	// The NaN weight reaches the file, and the reader's check names graph 1 and transition 0.
	run.GH.vecG[1]->probs[0] = std::numeric_limits<float>::quiet_NaN();
	const std::string file = scratch::path("nan.graph");
	writeFile(run.GH, file);
	graph_reader R;
	EXPECT_ERROR(R.readBinaryGraph(file), "Reading genotype graph 1 : invalid record \\(weight of transition 0 is not a finite non-negative number\\) in \\[");
}

// The validator on one mutation at a time of a valid graph.
TEST(GraphValidator, RejectsEveryInconsistency) {
	// Each case picks a graph of run_set(6, 5) by position, in the order buildGraphs makes them: 0
	// haploid, 1 unrelated, 2 duo, 3 trio. It applies one mutation and names a fragment of the
	// expected reason.
	struct Case {
		const char* what;
		int graph;
		std::function<void(genotype_graph&)> mutate;
		// The reason is searched as a substring. In the transition cases a byte's high four bits
		// hold the to-node and its low four the from-node. So setting 0x01 moves layer 0's start
		// edge off node 0, and HapsC[0] << 4 names one node past the first segment.
		const char* reason;
	} cases[] = {
		{"type 0", 1, [](genotype_graph& g) { g.type = static_cast<unit_type>(0); }, "type 0"},
		{"type 5", 1, [](genotype_graph& g) { g.type = static_cast<unit_type>(5); }, "type 5"},
		{"no segment", 1, [](genotype_graph& g) { g.HapsC.clear(); g.HapsI.clear(); g.HapsS.clear(); }, "no segment"},
		{"nine nodes", 3, [](genotype_graph& g) { g.HapsC[0] = 9; }, "segment 0 has 9 nodes"},
		{"segment without site", 3, [](genotype_graph& g) { g.HapsS.back() = 0; }, "has no site"},
		{"HapsI chain", 3, [](genotype_graph& g) { g.HapsI[0] = 1; }, "segment 0 starts at bit 1 instead of 0"},
		{"Haps too long", 1, [](genotype_graph& g) { g.Haps.length += 1; }, "bits instead of"},
		{"extra Haps byte", 1, [](genotype_graph& g) { g.Haps.bytes.push_back(0); }, "bytes instead of"},
		{"Ambs count", 2, [](genotype_graph& g) { g.Ambs.push_back(false); }, "7 ambiguity flags instead of 6"},
		{"layer count", 1, [](genotype_graph& g) { g.probsC.pop_back(); g.probsI.pop_back(); }, "layers for"},
		{"probsI chain", 2, [](genotype_graph& g) { g.probsI[1] += 1; }, "layer 1 starts at"},
		{"empty layer", 1, [](genotype_graph& g) { g.probsC[0] = 0; }, "layer 0 is empty"},
		{"probs count", 1, [](genotype_graph& g) { g.probs.push_back(0.5f); }, "weights for"},
		{"trans bytes", 2, [](genotype_graph& g) { g.trans.push_back(0); }, "transition bytes instead of"},
		{"negative weight", 2, [](genotype_graph& g) { g.probs.back() = -0.5f; }, "not a finite non-negative number"},
		{"infinite weight", 3, [](genotype_graph& g) { g.probs[0] = std::numeric_limits<float>::infinity(); }, "not a finite"},
		{"start from-node", 3, [](genotype_graph& g) { g.trans[0] |= 0x01; }, "of layer 0 names a node out of range"},
		{"end to-node", 3, [](genotype_graph& g) { g.trans.back() |= 0x10; }, "names a node out of range"},
		{"to-node beyond the segment", 1, [](genotype_graph& g) { g.trans[0] = static_cast<uint8_t>(g.HapsC[0] << 4); }, "of layer 0 names a node out of range"},
	};
	{
		run_set run(6, 5);
		// Coverage is checked against the caller's site count: the duo over 6 sites fails when 7
		// are expected.
		EXPECT_EQ(graph_reader::checkGraph(*run.GH.vecG[2], 7), "segments cover 6 sites instead of 7");
	}
	// Each case starts from a fresh valid set, so mutations never accumulate. The ASSERT checks
	// that the untouched graph passes, so any reason found afterwards comes from the mutation
	// alone.
	for (const Case& c : cases) {
		run_set run(6, 5);
		genotype_graph& g = *run.GH.vecG[static_cast<size_t>(c.graph)];
		ASSERT_EQ(graph_reader::checkGraph(g, 6), "") << c.what;
		c.mutate(g);
		EXPECT_NE(graph_reader::checkGraph(g, 6).find(c.reason), std::string::npos)
			<< c.what << ": " << graph_reader::checkGraph(g, 6);
	}
}

TEST(GraphValidator, EveryTransitionMustBeLinkedBothWays) {
	// Haploid, two segments of one site: 0 | 0 1, with the middle layer
	// leaving only node 0 of the second segment.
	genotype_graph g(unit_type::haploid, 0);
	g.pushHaps({{false}});
	g.pushHaps({{false}, {true}});
	g.pushTrans({{0}, {0}});
	g.pushTrans({{0}, {0}});
	g.pushTrans({{0, 1}, {0, 0}});
	g.Ambs = {false, true};
	g.initialise();
	EXPECT_EQ(graph_reader::checkGraph(g, 2), "transition 3 of layer 2 has no predecessor");
	// Two nodes then one: node 1 of the first segment leads nowhere.
	genotype_graph h(unit_type::haploid, 0);
	h.pushHaps({{false}, {true}});
	h.pushHaps({{false}});
	h.pushTrans({{0, 0}, {0, 1}});
	h.pushTrans({{0}, {0}});
	h.pushTrans({{0}, {0}});
	h.Ambs = {true, false};
	EXPECT_EQ(graph_reader::checkGraph(h, 2), "transition 1 of layer 0 has no successor");
}

TEST(GraphFile20DeathTest, ListsAreChecked) {
	const std::string sites = scratch::path("l.sites"), samples = scratch::path("l.samples"), graph = scratch::path("l.graph");
	// Each call rewrites all three scratch files, so every case stands alone.
	auto dies = [&](const std::string& siteText, const std::string& sampleText, const std::string& graphBytes, const std::string& pattern) {
		scratch::spit(sites, siteText);
		scratch::spit(samples, sampleText);
		scratch::spit(graph, graphBytes);
		graph_reader R;
		EXPECT_ERROR(R.readBinaryGraph20(graph, sites, samples), pattern);
	};
	// A v2.0 graph file with no individuals: the AA 55 mark, a zero count, and AA 55 again as the
	// trailer.
	const std::string empty20 = bytes2(0xAA, 0x55) + int32(0) + bytes2(0xAA, 0x55);
	dies("1 100 A G\n1 100 C T\n1 99 A C\n", "", empty20, "Physical positions corrupted curr_pos=99 prev_pos=100 at line 3 of");
	dies("1 100 A G\n1 100 C\n", "", empty20, "Line=2 found=3 fields expected=4 in \\[.*l.sites\\]");
	dies("1 100 A G\n", "2 a 0 0\n2 b 0 0 x\n", empty20, "Line=2 found=5 fields expected=4 in \\[.*l.samples\\]");
	// The first column of a sample line is the graph type, and 5 is outside 1 to 4.
	dies("1 100 A G\n", "5 a 0 0\n", empty20, "Graph type is unrecognised, only haploid \\(1\\), unrelated \\(2\\), duo \\(3\\) and trio \\(4\\) are supported");
	// The binary count of 4 must match the 3 sample lines.
	dies("", "2 a 0 0\n2 b 0 0\n2 c 0 0\n", bytes2(0xAA, 0x55) + int32(4), "Different number of individuals, in binary file=4 \\[.*l.graph\\] in sample file=3 \\[.*l.samples\\]");
	// The v2.1 mark is refused by this reader, one byte after the mark cannot hold the count, and
	// an AA 15 trailer fails the v2.0 tail.
	dies("", "", bytes2(0xAA, 0x51) + int32(0), "Binary graph file format unsupported");
	dies("", "", bytes2(0xAA, 0x55) + "\x01", "Binary file corrupted 1");
	dies("", "", bytes2(0xAA, 0x55) + int32(0) + bytes2(0xAA, 0x15), "Binary file corrupted \\(tail\\)");
	const std::string fixture = scratch::slurp(DATA + "v20.graph");
	// Cutting 20 bytes off the fixture breaks its second graph.
	dies("1 100 A G\n1 200 C T\n", "2 ind1 0 0\n1 hap1 0 0\n", fixture.substr(0, fixture.size() - 20), "Reading genotype graph 1 : read ");
	// A site list a line short: the list is named beside the graph file.
	dies("1 100 A G\n", "2 ind1 0 0\n1 hap1 0 0\n", fixture,
	     "Reading genotype graph 0 : its segments cover 2 sites in \\[.*l.graph\\], but the site list \\[.*l.sites\\] holds 1 sites");
}

TEST(GraphFile20, SampleListGivesFamiliesAndIndexes) {
	const std::string sites = scratch::path("f.sites"), samples = scratch::path("f.samples"), graph = scratch::path("f.graph");
	// A haploid graph over one site: fields 17 to 32 of its record.
	const std::string flt = [] { const float one = 1.0f; return std::string(reinterpret_cast<const char*>(&one), 4); }();
	// These bytes are used as given; each record below is the type byte 1 followed by them.
	const std::string haploid = int32(2) + bytes2(0, 0) + int32(2) + flt + flt + int32(2) + int32(0) + int32(1) + int32(2) + int32(1) +
	                            int32(1) + int32(1) + std::string(1, '\0') + int32(1) + int32(1) + std::string(1, '\0') + int32(1) + int32(0) +
	                            int32(1) + int32(1) + int32(1) + int32(1);
	std::string records;
	for (int k = 0; k < 3; k++) records += std::string(1, '\x01') + haploid;
	scratch::spit(sites, "1 100 A G\n");
	// The sample lines name types 2, 3 and 4, and give the third one father f and mother m.
	scratch::spit(samples, "2 a 0 0\n3 b f 0\n4 c f m\n");
	scratch::spit(graph, bytes2(0xAA, 0x55) + int32(3) + records + bytes2(0xAA, 0x55));
	graph_reader R;
	const std::string log = captured([&] { R.readBinaryGraph20(graph, sites, samples); });
	EXPECT_NE(log.find("  * 3 graphs included"), std::string::npos);
	ASSERT_EQ(R.graphs.size(), 3u);
	for (int k = 0; k < 3; k++) {
		const genotype_graph& g = *R.graphs[static_cast<size_t>(k)];
		// Families and indexes follow the list order: family k, then indexes 3k, 3k+1 and 3k+2.
		EXPECT_EQ(g.famID, k);
		EXPECT_EQ(g.index, 3 * k);
		EXPECT_EQ(g.findex, 3 * k + 1);
		EXPECT_EQ(g.mindex, 3 * k + 2);
		EXPECT_EQ(g.slots(), 1);  // the record's type wins over the list's
	}
	EXPECT_EQ(R.graphs[2]->fname, "f");
	// The mother column ends up as c's mother property.
	EXPECT_EQ(R.graphs[2]->mproperties, std::vector<std::string>{"m"});
}
