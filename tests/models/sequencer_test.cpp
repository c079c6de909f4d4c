// The read processor: one table of block texts read from plain, gzip and
// bzip2 files; hand-computed reweightings of a two-segment graph and a
// haplotype pair; the edge cases of both operations; a brute-force oracle
// over every slot path on random graphs; and the rescue of products that
// underflow.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "common/scratch.h"
#include "containers/snp_set.h"
#include "models/sequencer.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/ofile.h"

namespace {

// n sites at 100, 200, ... with alleles A/G (every third C/T).
std::unique_ptr<snp_set> catalogue(int n) {
	// Sites go on chromosome 1 at 100, 200, ...; with n = 3 they are A/G, A/G and C/T. indexing
	// runs after every site is put.
	auto S = std::make_unique<snp_set>();
	for (int i = 0; i < n; i++) S->put(std::make_unique<snp>("1", 100 * (i + 1), i % 3 == 2 ? "C" : "A", i % 3 == 2 ? "T" : "G", snp_format::vcf));
	S->indexing();
	return S;
}

std::string dumpReads(const sequencer& s) {
	std::ostringstream out;
	for (const pir_read& r : s.reads) {
		// A ';' goes before every read but the first, because tellp is 0 only while nothing has
		// been written; entries are site:value joined by ','.
		out << (out.tellp() > 0 ? ";" : "");
		for (size_t e = 0; e < r.size(); e++) out << (e ? "," : "") << r[e].site << ":" << r[e].value;
	}
	return out.str();
}

// One row of the table test: the input text and what a single readPIRs call must leave. A value of
// -7 in n_listed and n_kept means the call leaves the test's starting values alone.
struct block_case {
	const char* name;
	const char* text;
	const char* sample;  // of the first block
	int n_listed;
	int n_kept;
	const char* reads;
	int n_malformed;
	int64_t first_malformed_line;
	const char* second;  // sample of the next block, "" at the end of the file
};

// Site map of the cases: map line 2 matches no catalogue site.
const std::vector<int> case_map = {0, 1, -1, 2};

const block_case block_cases[] = {
	{"two reads", "S1 2\n0 A 30 1 G 30\n0 G 10 3 T 20\n", "S1", 2, 2, "0:0.001,1:0.999;0:0.9,2:0.99", 0, 0, ""},
	{"blank line between blocks", "S1 1\n0 A 30 1 A 30\n\n  \nS2 0\n", "S1", 1, 1, "0:0.001,1:0.001", 0, 0, "S2"},
	{"count 0 reads no line", "S1 0\nS2 1\n0 A 30 1 A 30\n", "S1", 0, 0, "", 0, 0, "S2"},
	{"last line without a line end", "S1 1\n0 A 30 1 A 30", "S1", 1, 1, "0:0.001,1:0.001", 0, 0, ""},
	{"incomplete triplet", "S1 1\n0 A 30 1 A 30 3\n", "S1", 1, 1, "0:0.001,1:0.001", 1, 2, ""},
	{"site -1, n, 99999999999, quality x", "S1 3\n0 A 30 -1 A 30 1 A 30\n4 A 30 0 A 30 1 A 30\n99999999999 A 3 0 A 30 1 A x\n", "S1", 3,
	 2, "0:0.001,1:0.001;0:0.001,1:0.001", 4, 2, ""},
	{"quality 0 is no evidence", "S1 1\n0 G 0 1 A 0\n", "S1", 1, 1, "0:0.5,1:0.5", 0, 0, ""},
	{"carriage returns", "S1 1\r\n0 A 30 1 A 30\r\nS2 0\r\n", "S1", 1, 1, "0:0.001,1:0.001", 0, 0, "S2"},
	{"lower-case bases read as upper case", "S1 1\n0 a 30 1 g 30\n", "S1", 1, 1, "0:0.001,1:0.999", 0, 0, ""},
	{"foreign base", "S1 1\n0 C 30 1 A 30\n", "S1", 1, 0, "", 0, 0, ""},
	{"unmatched map line", "S1 1\n0 A 30 2 A 30\n", "S1", 1, 0, "", 0, 0, ""},
	{"one site twice", "S1 1\n0 A 30 0 G 30 1 A 30\n", "S1", 1, 1, "0:0.001,0:0.999,1:0.001", 0, 0, ""},
	{"no block", "\n\n", "", -7, -7, "", 0, 0, ""},
};

// Only the extension changes between the compressions the table test uses.
std::string writeText(const std::string& name, const std::string& text) {
	const std::string file = scratch::path(name);
	ofile out;
	EXPECT_TRUE(out.open(file));
	out << text;
	out.close();
	return file;
}

TEST(sequencer_blocks, tableOfBlocksFromEveryCompression) {
	auto S = catalogue(3);
	for (const block_case& c : block_cases)
		for (const char* ext : {".txt", ".gz", ".bz2"}) {
			SCOPED_TRACE(std::string(c.name) + ext);
			const std::string file = writeText(std::string("pir") + ext, c.text);
			ifile in;
			ASSERT_TRUE(in.open(file));
			// One line counter serves both calls, so the second block continues the numbering
			// where the first stopped.
			int64_t line = 0;
			sequencer seq(S.get(), case_map);
			// Preset values show whether readPIRs wrote the sample and counts or left them.
			std::string sample = "unchanged";
			int listed = -7, kept = -7;
			seq.readPIRs(in, line, sample, listed, kept);
			EXPECT_EQ(sample, c.sample);
			EXPECT_EQ(listed, c.n_listed);
			EXPECT_EQ(kept, c.n_kept);
			EXPECT_EQ(dumpReads(seq), c.reads);
			EXPECT_EQ(seq.n_malformed, c.n_malformed);
			EXPECT_EQ(seq.first_malformed_line, c.first_malformed_line);
			// When a first block was read, a fresh sequencer reads on from the same stream to
			// check that the first call stopped at the next header or at the end of the file.
			if (*c.sample) {
				sequencer next(S.get(), case_map);
				std::string second = "unchanged";
				next.readPIRs(in, line, second, listed, kept);
				EXPECT_EQ(second, c.second);
			}
		}
}

TEST(sequencer_blocks, badBlocksNameTheFileAndLine) {
	auto S = catalogue(3);
	const struct {
		const char* text;
		const char* message;
	} cases[] = {
		{"S1 1\n0 A 30 1 A 30\n\nS2\n", "line 4: a block header needs a sample name and a read count"},
		{"S1 x\n", "line 1: the read count [x] of a block header must be a whole number"},
		{"S1 -1\n", "line 1: the read count [-1]"},
		{"S1 2147483648\n", "line 1: the read count [2147483648]"},
		{"S1 3z\n", "line 1: the read count [3z]"},
		// A file cut short: the block's sample and header line are named.
		{"S1 5\n0 A 30 1 A 30\n", "line 2: the file ends after 1 of the 5 read lines of the block of sample [S1] (header at line 1)"},
		{"S1 2147483647\n0 A 30 1 A 30", "line 2: the file ends after 1 of the 2147483647 read lines of the block of sample [S1]"},
		{"S1 1\n0 A 30\nS2 1\n0 A 30 1 A", "line 4: the file ends inside a read triplet, without a line end, in the last read line of the block of sample [S2] (header at line 3)"},
		{"S1 1\n0 A 30\nS2 1\n0 A 30 1 A 3x", "line 4: the file ends inside a read triplet"},
		{"S1 2\n0 A 30 1 A 30\n0 A 3 1 G -30\n", "line 3: the quality [-30] of a read of sample [S1] is negative"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		const std::string file = writeText("bad.pir", c.text);
		ifile in;
		ASSERT_TRUE(in.open(file));
		int64_t line = 0;
		sequencer seq(S.get(), case_map);
		std::string sample;
		int listed = 0, kept = 0;
		try {
			seq.readPIRs(in, line, sample, listed, kept);
			// Some bad texts fail only in the second block, so a second call is made when the
			// first block of S1 succeeded.
			if (sample == "S1") seq.readPIRs(in, line, sample, listed, kept);
			ADD_FAILURE() << "no error";
		} catch (const myException& e) {
			EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
			// The message must also name the file.
			EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
		}
	}
}

TEST(sequencer_blocks, errorRatesAreClampedAtBothEnds) {
	// Quality 0 and below give 0.5, no evidence either way; q10 gives 0.1 and q30 gives 0.001.
	EXPECT_FLOAT_EQ(sequencer::errorRate(0), 0.5f);
	EXPECT_FLOAT_EQ(sequencer::errorRate(-20), 0.5f);
	EXPECT_FLOAT_EQ(sequencer::errorRate(10), 0.1f);
	EXPECT_FLOAT_EQ(sequencer::errorRate(30), 0.001f);
	// No base is certain: an a1 base of the highest qualities stays below 1.
	for (int q : {70, 76, 93, 255}) {
		EXPECT_LT(1.0f - sequencer::errorRate(q), 1.0f) << q;
		EXPECT_GT(sequencer::errorRate(q), 0.0f) << q;
	}
	// From 4 to 70 the rate is exactly 10^(-q/10) rounded to float.
	for (int q = 4; q <= 70; q++) EXPECT_EQ(sequencer::errorRate(q), static_cast<float>(std::pow(10.0, q * -0.1))) << q;
}

// ---- graphs ----

// Adds a layer from per-transition slot pairs {from, to}.
void addLayer(genotype_graph& g, const std::vector<std::vector<std::pair<int, int>>>& transitions) {
	// T has two rows per slot, from-nodes at 2s and to-nodes at 2s + 1, with one column per
	// transition: two slots and {{0, 0}, {0, 1}} give T = {{0}, {0}, {0}, {1}}.
	std::vector<std::vector<int>> T(2 * g.slots());
	for (const auto& t : transitions)
		for (int s = 0; s < g.slots(); s++) {
			T[2 * s].push_back(t[s].first);
			T[2 * s + 1].push_back(t[s].second);
		}
	g.pushTrans(T);
}

std::vector<bool> bits(const std::string& s) {
	std::vector<bool> v;
	for (char c : s) v.push_back(c == '1');
	return v;
}

// An unrelated individual with two segments of the given node strings;
// the inner layer holds the given transitions.
std::unique_ptr<genotype_graph> twoSegments(const std::vector<std::string>& seg0, const std::vector<std::string>& seg1,
                                            const std::vector<std::vector<std::pair<int, int>>>& inner) {
	auto g = std::make_unique<genotype_graph>(unit_type::unrelated, 0);
	g->name = "IND";
	std::vector<std::vector<bool>> n0, n1;
	for (const auto& s : seg0) n0.push_back(bits(s));
	for (const auto& s : seg1) n1.push_back(bits(s));
	g->pushHaps(n0);
	g->pushHaps(n1);
	// The entry layer has two transitions that place node 0 in one slot and node 1 in the other;
	// the exit layer joins the nodes of segment 1 back in the same two ways.
	addLayer(*g, {{{0, 0}, {0, 1}}, {{0, 1}, {0, 0}}});
	addLayer(*g, inner);
	addLayer(*g, {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}});
	// Every site of both segments is flagged in Ambs, and initialise runs only after all three
	// layers are in place.
	g->Ambs.assign(seg0[0].size() + seg1[0].size(), true);
	g->initialise();
	return g;
}

// Inner transitions as {slot 0, slot 1}: the first two keep each slot on the same node index and
// the last two switch.
const std::vector<std::vector<std::pair<int, int>>> four_ways = {
	{{0, 0}, {1, 1}}, {{1, 1}, {0, 0}}, {{0, 1}, {1, 0}}, {{1, 0}, {0, 1}}};

std::vector<int> identityMap(int n) {
	std::vector<int> m(static_cast<size_t>(n));
	for (int i = 0; i < n; i++) m[i] = i;
	return m;
}

TEST(sequencer_graph, handExampleSamePhaseTakesItsShare) {
	auto S = catalogue(2);
	const std::vector<int> map = identityMap(2);
	auto g = twoSegments({"0", "1"}, {"0", "1"}, four_ways);
	sequencer seq(S.get(), map);
	// With a1 = 0.99, a same-phase transition scores the mean of slot 0 (0.01 x 0.01 = 0.0001) and
	// slot 1 (0.99 x 0.99 = 0.9801), which is 0.4901. A switch scores 0.0099 in both slots. The
	// four weights sum to 1, so they are stored as they are.
	const float a1 = 1.0f - sequencer::errorRate(20);
	seq.reads = {{{0, a1}, {1, a1}}};
	int het, covered, layers, reweighted;
	seq.pileupPIRs(g.get(), het, covered);
	EXPECT_EQ(het, 2);
	EXPECT_EQ(covered, 2);
	seq.processPIRs(g.get(), layers, reweighted);
	EXPECT_EQ(layers, 1);
	EXPECT_EQ(reweighted, 1);
	const uint32_t t = g->probsI[1];
	EXPECT_NEAR(g->probs[t] + g->probs[t + 1], 0.9802, 1e-5);
	EXPECT_NEAR(g->probs[t], 0.4901, 1e-5);
	EXPECT_NEAR(g->probs[t + 2], 0.0099, 1e-5);
	// The outer layers keep their probabilities.
	EXPECT_FLOAT_EQ(g->probs[0], 0.5f);
	EXPECT_FLOAT_EQ(g->probs[g->probsI[2]], 0.5f);
}

// A catalogue and site map of the graph's sites.
struct graph_sites {
	std::unique_ptr<snp_set> S;
	std::vector<int> map;
	// The catalogue and identity map cover exactly the graph's Ambs sites.
	explicit graph_sites(const genotype_graph& g)
		: S(catalogue(static_cast<int>(g.Ambs.size()))), map(identityMap(static_cast<int>(g.Ambs.size()))) {}
};

TEST(sequencer_graph, edgeCases) {
	int het, covered, layers, reweighted;
	{
		SCOPED_TRACE("a single segment has no inner layer");
		auto g = std::make_unique<genotype_graph>(unit_type::unrelated, 0);
		// Two nodes of one segment with only the entry and exit layers, so processPIRs finds no
		// layer to reweigh.
		g->pushHaps({bits("01"), bits("10")});
		addLayer(*g, {{{0, 0}, {0, 1}}});
		addLayer(*g, {{{0, 0}, {1, 0}}});
		g->Ambs.assign(2, true);
		g->initialise();
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		seq.reads = {{{0, 0.9f}, {1, 0.9f}}};
		seq.pileupPIRs(g.get(), het, covered);
		seq.processPIRs(g.get(), layers, reweighted);
		EXPECT_EQ(layers, 0);
		EXPECT_EQ(reweighted, 0);
	}
	{
		SCOPED_TRACE("reads with one heterozygote of the window leave the layer");
		auto g = twoSegments({"00", "01"}, {"0", "0"}, four_ways);
		// Only site 1 is heterozygous, so no read spans two heterozygotes; the layer is counted
		// but keeps its stored 0.25.
		g->Ambs = {false, true, false};
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		seq.reads = {{{1, 0.9f}, {2, 0.9f}}, {{0, 0.9f}, {1, 0.1f}}};
		seq.pileupPIRs(g.get(), het, covered);
		EXPECT_EQ(het, 1);
		EXPECT_EQ(covered, 1);
		seq.processPIRs(g.get(), layers, reweighted);
		EXPECT_EQ(layers, 1);
		EXPECT_EQ(reweighted, 0);
		EXPECT_FLOAT_EQ(g->probs[g->probsI[1]], 0.25f);
	}
	{
		SCOPED_TRACE("overlapping mates: one site twice is not informative");
		auto g = twoSegments({"0", "1"}, {"0", "1"}, four_ways);
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		seq.reads = {{{0, 0.9f}, {0, 0.9f}}};
		seq.pileupPIRs(g.get(), het, covered);
		// Site 0's pileup lists read 0 once, although the read names the site twice.
		EXPECT_EQ(std::vector<int>(seq.pileup(0).begin(), seq.pileup(0).end()), std::vector<int>{0});
		seq.processPIRs(g.get(), layers, reweighted);
		EXPECT_EQ(reweighted, 0);
	}
	{
		SCOPED_TRACE("a transition that a certain read rules out is stored as 1e-8");
		auto g = twoSegments({"0", "1"}, {"0", "1"}, four_ways);
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		// Certain reads give the same-phase transitions 0.5 each and the switches 0, which are
		// stored as the 1e-8 floor.
		seq.reads = {{{0, 1.0f}, {1, 1.0f}}};
		seq.pileupPIRs(g.get(), het, covered);
		seq.processPIRs(g.get(), layers, reweighted);
		const uint32_t t = g->probsI[1];
		EXPECT_FLOAT_EQ(g->probs[t], 0.5f);
		EXPECT_FLOAT_EQ(g->probs[t + 2], 1e-8f);
	}
	{
		SCOPED_TRACE("only the first 50 informative reads count");
		auto g = twoSegments({"0", "1"}, {"0", "1"}, four_ways);
		auto h = twoSegments({"0", "1"}, {"0", "1"}, four_ways);
		const graph_sites gs(*g);
		sequencer all(gs.S.get(), gs.map), first(gs.S.get(), gs.map);
		for (int r = 0; r < 55; r++) {
			// Reads 50 to 54 carry different values, yet a graph reweighed with all 55 must equal
			// one reweighed with the first 50.
			const float v = r < 50 ? (r % 3 ? 0.8f : 0.3f) : 0.01f;
			all.reads.push_back({{0, v}, {1, 1.0f - v}});
			if (r < 50) first.reads.push_back(all.reads.back());
		}
		all.pileupPIRs(g.get(), het, covered);
		all.processPIRs(g.get(), layers, reweighted);
		first.pileupPIRs(h.get(), het, covered);
		first.processPIRs(h.get(), layers, reweighted);
		EXPECT_EQ(g->probs, h->probs);
	}
	{
		SCOPED_TRACE("a certain contradiction of every transition is an underflow");
		auto g = twoSegments({"0", "1"}, {"0", "1"}, {{{0, 1}, {1, 0}}});
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		// The one transition sends slot 0 from node 0 to 1 and slot 1 from 1 to 0; reads of value
		// 0 at both sites give 1 x 0 in each slot, so every product is 0.
		seq.reads = {{{0, 0.0f}, {1, 0.0f}}};
		seq.pileupPIRs(g.get(), het, covered);
		try {
			seq.processPIRs(g.get(), layers, reweighted);
			ADD_FAILURE() << "no error";
		} catch (const myException& e) {
			// The message names the individual and the layer index b.
			EXPECT_STREQ(e.what(), "Underflow in sequencing / i=IND b=1 sp=0.0000000000");
		}
	}
}

TEST(sequencer_graph, productsBelowTheRangeOfADoubleAreRescued) {
	int het, covered, layers, reweighted;
	{
		SCOPED_TRACE("45 q70 reads against a single-transition layer");
		auto g = twoSegments({"0", "1"}, {"0", "1"}, {{{0, 1}, {1, 0}}});
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		// 1 - a1 is about 1e-7, so each read scores about 1e-7 on the single switching transition.
		// 45 reads take the product far below the smallest normal double, about 2.2e-308, and the
		// sole transition must still get 1.
		const float a1 = 1.0f - sequencer::errorRate(70);
		for (int r = 0; r < 45; r++) seq.reads.push_back({{0, a1}, {1, a1}});
		seq.pileupPIRs(g.get(), het, covered);
		EXPECT_NO_THROW(seq.processPIRs(g.get(), layers, reweighted));
		EXPECT_FLOAT_EQ(g->probs[g->probsI[1]], 1.0f);
	}
	{
		SCOPED_TRACE("26 against 24 contradicting reads: both products are 0");
		auto g = twoSegments({"00", "11"}, {"00", "11"}, {{{0, 0}, {1, 1}}, {{0, 1}, {1, 0}}});
		const graph_sites gs(*g);
		sequencer seq(gs.S.get(), gs.map);
		const float lo = sequencer::errorRate(70), hi = 1.0f - lo;
		// On the same-phase transition each first-kind read scores about 0.5 and each second-kind
		// read about 1e-14; on the switch it is the reverse. Both products therefore fall below
		// the double range. The same-phase transition, backed by two more reads, must still win
		// with 1, and the switch gets the 1e-8 floor.
		for (int r = 0; r < 26; r++) seq.reads.push_back({{0, lo}, {1, lo}, {2, lo}, {3, lo}});
		for (int r = 0; r < 24; r++) seq.reads.push_back({{0, lo}, {1, lo}, {2, hi}, {3, hi}});
		seq.pileupPIRs(g.get(), het, covered);
		EXPECT_NO_THROW(seq.processPIRs(g.get(), layers, reweighted));
		EXPECT_EQ(reweighted, 1);
		EXPECT_FLOAT_EQ(g->probs[g->probsI[1]], 1.0f);
		EXPECT_FLOAT_EQ(g->probs[g->probsI[1] + 1], 1e-8f);
	}
}

// Every transition's weight as the product over reads of the mean over its
// slots of the read's likelihood along that slot's path, from the graph's
// nodes directly; then normalised and floored as stored.
std::vector<double> oracleLayer(const genotype_graph& g, const snp_set& S, const std::vector<pir_read>& reads, int i) {
	// first is the first site of segment i - 1; layer i joins segments i - 1 and i, whose n0 + n1
	// sites make up the window.
	int first = 0;
	for (int s = 0; s < i - 1; s++) first += static_cast<int>(g.HapsS[s]);
	const int n0 = static_cast<int>(g.HapsS[i - 1]), n1 = static_cast<int>(g.HapsS[i]);
	auto isHet = [&](int s) { return s >= first && s < first + n0 + n1 && g.Ambs[s] && S.getByIndex(s)->isSNP(); };
	std::vector<std::map<int, float>> used;  // [read] het site -> last value
	for (const pir_read& r : reads) {
		std::map<int, float> m;
		// A site named twice keeps its last value and counts once.
		for (const pir_entry& e : r)
			if (isHet(e.site)) m[e.site] = e.value;
		// A read needs two distinct heterozygous sites to count, and at most 50 reads are used.
		if (m.size() >= 2 && used.size() < 50) used.push_back(m);
	}
	std::vector<double> W(g.probsC[i], 1.0);
	// With no usable read the result is empty, which the caller reads as an unchanged layer.
	if (used.empty()) return {};
	double sum = 0.0;
	for (uint32_t j = 0; j < g.probsC[i]; j++) {
		const size_t t = g.probsI[i] + j;
		for (const auto& m : used) {
			double f = 0.0;
			for (int slot = 0; slot < g.slots(); slot++) {
				const int code = g.trans[g.slots() * t + slot];
				double p = 1.0;
				for (const auto& [s, v] : m) {
					// A transition code holds the segment i - 1 node as code % 16 and the segment
					// i node as code / 16.
					const int a = s < first + n0 ? g.getA(i - 1, code % 16, s - first) : g.getA(i, code / 16, s - first - n0);
					p *= a ? v : 1.0 - v;
				}
				f += p;
			}
			// The read's factor is the mean over slots of the product of allele probabilities
			// along each slot's path.
			W[j] *= f / g.slots();
		}
		sum += W[j];
	}
	// The floor is applied after normalising, matching how stored values are checked.
	for (double& w : W) w = std::max(w / sum, 1e-8);
	return W;
}

TEST(sequencer_graph, matchesTheSlotPathOracleOnRandomGraphs) {
	std::mt19937 rng(7);
	for (int trial = 0; trial < 40; trial++) {
		SCOPED_TRACE(trial);
		// 8 to 32 sites; about a third of them differ between g0 and g1, which makes them
		// heterozygous.
		const int n = 8 + static_cast<int>(rng() % 25);
		auto S = catalogue(n);
		const std::vector<int> map = identityMap(n);
		std::vector<bool> g0(n), g1(n), m(n, false);
		for (int s = 0; s < n; s++) {
			g0[s] = rng() % 2;
			g1[s] = rng() % 3 == 0 ? !g0[s] : g0[s];
		}
		genotype_graph g(unit_type::unrelated, 0);
		g.name = "R";
		ASSERT_NO_THROW(g.buildUnr(g0, g1, m));
		g.initialise();
		sequencer seq(S.get(), map);
		// Each read is a run of 1 to 6 consecutive sites cut at the last site, kept only with two
		// or more entries.
		for (int r = 0; r < 30; r++) {
			pir_read read;
			const int start = static_cast<int>(rng() % n), len = 1 + static_cast<int>(rng() % 6);
			for (int k = 0; k < len && start + k < n; k++)
				read.push_back({start + k, std::uniform_real_distribution<float>(0.001f, 0.999f)(rng)});
			if (read.size() >= 2) seq.reads.push_back(read);
		}
		// A copy taken before processing gives the oracle the original graph and lets an unweighed
		// layer be compared with its old values.
		const genotype_graph before = g;
		int het, covered, layers, reweighted;
		seq.pileupPIRs(&g, het, covered);
		seq.processPIRs(&g, layers, reweighted);
		// Every layer but the entry and exit layers is processed.
		EXPECT_EQ(layers, std::max(0, g.nLayers() - 2));
		for (int i = 1; i <= g.nLayers() - 2; i++) {
			const std::vector<double> W = oracleLayer(before, *S, seq.reads, i);
			for (uint32_t j = 0; j < g.probsC[i]; j++) {
				const size_t t = g.probsI[i] + j;
				if (W.empty()) EXPECT_EQ(g.probs[t], before.probs[t]);
				else EXPECT_NEAR(g.probs[t], W[j], 1e-6 * std::max(1.0, W[j]));
			}
		}
	}
}

// ---- haplotype pairs ----

struct pair_fixture {
	std::unique_ptr<snp_set> S = catalogue(3);
	std::vector<int> map = identityMap(3);
	chaplotype h0{3u}, h1{3u};
	std::vector<float> codes = {-3.0f, -1.0f, -2.0f};
	// h0 = 000 and h1 = 110, so sites 0 and 1 are heterozygous and site 2 is not; codes start at
	// -3, -1 and -2.
	pair_fixture() { h1.set(0, true), h1.set(1, true); }
	void run(sequencer& seq, int& to_phase, int& phased) {
		int het, covered;
		seq.pileupPIRs(h0, h1, het, covered);
		// pileupPIRs runs before processPIRs on the same haplotypes and codes.
		seq.processPIRs(h0, h1, to_phase, phased, codes);
	}
};

TEST(sequencer_pair, handExampleKeepsThePlacementWithItsShare) {
	pair_fixture f;
	sequencer seq(f.S.get(), f.map);
	// Keeping the placement scores 0.0001 + 0.9801 = 0.9802 and swapping scores 0.0099 + 0.0099 =
	// 0.0198, so site 1 keeps its alleles and its code becomes the keep share, 0.9802.
	const float a1 = 1.0f - sequencer::errorRate(20);
	seq.reads = {{{0, a1}, {1, a1}}};
	int to_phase, phased;
	f.run(seq, to_phase, phased);
	EXPECT_EQ(to_phase, 1);
	EXPECT_EQ(phased, 1);
	EXPECT_EQ(f.h0[1], 0);
	EXPECT_EQ(f.h1[1], 1);
	EXPECT_NEAR(f.codes[1], 0.9802, 1e-5);
	EXPECT_EQ(f.codes[0], -3.0f);
	EXPECT_EQ(f.codes[2], -2.0f);
}

TEST(sequencer_pair, edgeCases) {
	int to_phase, phased;
	{
		SCOPED_TRACE("reads against the anchor swap the placement");
		pair_fixture f;
		sequencer seq(f.S.get(), f.map);
		// Keeping scores 0.1 x 0.9 + 0.9 x 0.1 = 0.18 and swapping scores 0.9 x 0.9 + 0.1 x 0.1 =
		// 0.82, so site 1 swaps with code 0.82.
		seq.reads = {{{1, 0.9f}, {0, 0.1f}}};
		f.run(seq, to_phase, phased);
		EXPECT_EQ(f.h0[1], 1);
		EXPECT_EQ(f.h1[1], 0);
		EXPECT_NEAR(f.codes[1], 0.82, 1e-6);
	}
	{
		SCOPED_TRACE("a tie keeps a0 on the first haplotype, code 0.5");
		pair_fixture f;
		f.h0.set(1, true), f.h1.set(1, false);
		sequencer seq(f.S.get(), f.map);
		// A value of 0.5 at site 0 makes both placements score the same, so site 1 is set back to
		// a0 on h0 and given 0.5.
		seq.reads = {{{0, 0.5f}, {1, 0.9f}}};
		f.run(seq, to_phase, phased);
		EXPECT_EQ(phased, 1);
		EXPECT_EQ(f.h0[1], 0);
		EXPECT_EQ(f.h1[1], 1);
		EXPECT_FLOAT_EQ(f.codes[1], 0.5f);
	}
	{
		SCOPED_TRACE("no anchor among the reads' sites: the site stays -1");
		pair_fixture f;
		// With -4 instead of -3 at site 0, the read gives site 1 nothing to be placed against.
		f.codes[0] = -4.0f;
		sequencer seq(f.S.get(), f.map);
		seq.reads = {{{0, 0.9f}, {1, 0.9f}}};
		f.run(seq, to_phase, phased);
		EXPECT_EQ(to_phase, 1);
		EXPECT_EQ(phased, 0);
		EXPECT_EQ(f.codes[1], -1.0f);
		EXPECT_EQ(f.h0[1], 0);
		EXPECT_EQ(f.h1[1], 1);
	}
	{
		SCOPED_TRACE("overlapping mates: one site twice decides nothing");
		pair_fixture f;
		sequencer seq(f.S.get(), f.map);
		// Site 2 is homozygous, so the read has only one heterozygous site, named twice.
		seq.reads = {{{1, 0.9f}, {1, 0.9f}, {2, 0.9f}}};
		f.run(seq, to_phase, phased);
		EXPECT_EQ(phased, 0);
		EXPECT_EQ(f.codes[1], -1.0f);
	}
	{
		SCOPED_TRACE("covered heterozygotes never exceed the heterozygotes");
		pair_fixture f;
		sequencer seq(f.S.get(), f.map);
		// Reads reach both heterozygous sites, and site 2 is not counted.
		seq.reads = {{{0, 0.9f}, {2, 0.9f}}, {{2, 0.9f}, {1, 0.9f}}};
		int het, covered;
		seq.pileupPIRs(f.h0, f.h1, het, covered);
		EXPECT_EQ(het, 2);
		EXPECT_EQ(covered, 2);
	}
}

TEST(sequencer_pair, underflowingProductsStillDecide) {
	pair_fixture f;
	sequencer seq(f.S.get(), f.map);
	// Agreeing reads score about 0.998 to keep and 0.002 to swap, and disagreeing reads the
	// reverse. 160 and 140 of them take both products below the double range. Keeping, with 20
	// more reads behind it, must still win with a finite code in [0.5, 1].
	const float a0 = sequencer::errorRate(30), a1 = 1.0f - a0;
	for (int r = 0; r < 160; r++) seq.reads.push_back({{0, a1}, {1, a1}});
	for (int r = 0; r < 140; r++) seq.reads.push_back({{0, a1}, {1, a0}});
	int to_phase, phased;
	f.run(seq, to_phase, phased);
	EXPECT_EQ(phased, 1);
	EXPECT_EQ(f.h0[1], 0);
	EXPECT_EQ(f.h1[1], 1);
	EXPECT_TRUE(std::isfinite(f.codes[1]));
	EXPECT_GE(f.codes[1], 0.5f);
	EXPECT_LE(f.codes[1], 1.0f);
}

}
