// The read pass: the map head and its refusals, blocks applied until the
// end of the file whatever the thread count or the order of the blocks,
// the counts of blocks that name nobody, repeat somebody or name a member
// of a family, and the failure of the earliest failing block reaching the
// caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "common/adopt.h"
#include "common/scratch.h"
#include "common/throws.h"
#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "models/sequencer.h"
#include "modes/vorsken/pir_pass.h"
#include "objects/genotype_graph.h"
#include "utils/lfile.h"

namespace {

// Sites at 100, 200, ... with alleles A/G; individuals S0 .. S(n-1) of
// type 2 (the last of type 1 when haploid_last).
struct run_fixture {
	std::unique_ptr<snp_set> owned_sites = std::make_unique<snp_set>();  // outlives GH, which points to it
	snp_set* sites = owned_sites.get();
	genhap_set GH;
	run_fixture(int n_sites, int n_individuals, bool haploid_last = false) {
		for (int i = 0; i < n_sites; i++) sites->put(std::make_unique<snp>("1", 100 * (i + 1), "A", "G", snp_format::vcf));
		sites->indexing();
		std::vector<genotype_graph*> graphs;
		for (int k = 0; k < n_individuals; k++) {
			graphs.push_back(new genotype_graph(static_cast<unit_type>(haploid_last && k == n_individuals - 1 ? 1 : 2), k));
			const std::string name = std::string("S").append(std::to_string(k));
			graphs.back()->pushChild(name, k, {name, "0"});
		}
		GH.initialise(adopt(graphs), sites);
	}
};

std::string mapHead(int n_sites) {
	std::string s = "MAP " + std::to_string(n_sites) + "\n";
	for (int i = 0; i < n_sites; i++) s += std::to_string(100 * (i + 1)) + " A G\n";
	return s;
}

// Block text of sample `name` with reads over consecutive sites.
std::string block(const std::string& name, int first_site, int n_reads) {
	std::string s = name + " " + std::to_string(n_reads) + "\n";
	for (int r = 0; r < n_reads; r++)
		s += std::to_string(first_site + r) + " G " + std::to_string(10 + r) + " " + std::to_string(first_site + r + 1) + " A 20\n";
	return s;
}

// Applies a pass and returns, per graph, a dump of the reads it was given.
struct recorded {
	std::vector<std::string> per_graph;
	pir_totals totals;
};

recorded runPass(run_fixture& f, const std::string& file, int threads) {
	recorded out;
	out.per_graph.assign(f.GH.vecG.size(), "-");
	std::mutex m;
	pir_pass pass(file, threads, "title", "\rdriver [", "\rworker [");
	out.totals = pass.run(f.GH, [&](int g, sequencer& reads, pir_counts& counts) {
		std::ostringstream d;
		for (const pir_read& r : reads.reads)
			for (const pir_entry& e : r) d << e.site << ":" << e.value << " ";
		counts.n_het = g;
		counts.n_first = static_cast<int>(reads.reads.size());
		std::lock_guard<std::mutex> lock(m);
		out.per_graph[g] = d.str();
	});
	return out;
}

TEST(pir_pass_map, headsAndTheirRefusals) {
	run_fixture f(3, 1);
	const struct {
		const char* text;
		const char* map;    // expected map, or the error text
		bool error;
	} cases[] = {
		{"MAP 3\n100 A G\n200 G A\n400 A G\n", "0 -1 -1", false},
		{"MAP 0\n", "", false},
		{"MAP 2 extra\r\n300 A G x\r\n100 A G\r\n", "2 0", false},
		{"map 1\n100 A G\n", "PIRs file wrongly formatted (I do not detect a map inside)! PIR file [", true},
		{"map 1\n100 A G\n", "map.pir] line 1 begins with [map] instead of MAP", true},
		{"", "PIRs file wrongly formatted (I do not detect a map inside)! [", true},
		{"", "map.pir] is empty", true},
		{"MAP\n", "line 1: the map header needs the number of site lines after MAP", true},
		{"MAP x\n", "line 1: the number of site lines [x] must be a whole number", true},
		{"MAP -2\n", "line 1: the number of site lines [-2]", true},
		{"MAP 2147483647\n100 A G\n", "ends after 1 of the 2147483647 site lines", true},
		{"MAP 2\n100 A G\n200 A\n", "line 3: a site line needs a position and two alleles", true},
		{"MAP 1\n1e5 A G\n", "line 2: the position [1e5] is not a whole number", true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		const std::string file = scratch::write("map.pir", c.text);
		pir_pass pass(file, 1, "", "", "");
		try {
			pass.readMap(*f.sites);
			ASSERT_FALSE(c.error);
			std::string got;
			for (int s : pass.siteMap()) got += (got.empty() ? "" : " ") + std::to_string(s);
			EXPECT_EQ(got, c.map);
		} catch (const myException& e) {
			ASSERT_TRUE(c.error) << e.what();
			EXPECT_NE(std::string(e.what()).find(c.map), std::string::npos) << e.what();
		}
	}
	pir_pass missing(scratch::path("absent.pir"), 1, "", "", "");
	EXPECT_THROW(missing.readMap(*f.sites), myException);
}

TEST(pir_pass_run, sameResultsForEveryThreadCountAndBlockOrder) {
	run_fixture f(12, 6);
	std::vector<std::string> blocks;
	for (int k = 0; k < 6; k++) blocks.push_back(block("S" + std::to_string(k), k, 1 + k % 3));
	blocks.push_back(block("NOBODY", 0, 2));
	blocks.push_back(block("S2", 5, 2));  // a repeat, skipped
	const std::string head = mapHead(12);
	std::string text = head;
	for (const std::string& b : blocks) text += b;
	const recorded reference = runPass(f, scratch::write("in_order.pir", text), 1);
	EXPECT_EQ(reference.totals.blocks, 8);
	EXPECT_EQ(reference.totals.applied, 6);
	EXPECT_EQ(reference.totals.unknown, 1);
	EXPECT_EQ(reference.totals.repeated, 1);
	EXPECT_EQ(reference.totals.declared, 2 + 3 + 1 + 2 + 3 + 1 + 2 + 2);
	EXPECT_EQ(reference.totals.het, 0 + 1 + 2 + 3 + 4 + 5);
	EXPECT_NE(reference.per_graph[2], "-");

	std::mt19937 rng(3);
	for (int threads : {1, 2, 4}) {
		SCOPED_TRACE(threads);
		std::vector<std::string> shuffled(blocks.begin(), blocks.begin() + 6);
		std::shuffle(shuffled.begin(), shuffled.end(), rng);
		std::string other = head;
		for (const std::string& b : shuffled) other += b;
		other += blocks[6] + blocks[7];
		const recorded got = runPass(f, scratch::write("shuffled.pir", other), threads);
		EXPECT_EQ(got.per_graph, reference.per_graph);
		EXPECT_EQ(got.totals.kept, reference.totals.kept);
		EXPECT_EQ(got.totals.first, reference.totals.first);
		EXPECT_EQ(got.totals.repeated, 1);
		EXPECT_EQ(got.totals.unknown, 1);
	}
}

TEST(pir_pass_run, blocksAfterTheNthAreStillRead) {
	// As with --exclude-ind of the first sample: the file holds one block
	// more than the run has individuals, and its last block is for S2.
	run_fixture f(6, 3, true);
	const std::string text = mapHead(6) + block("EXCLUDED", 0, 2) + block("S0", 0, 2) + block("S1", 1, 2) +
	                         block("S2", 2, 2) + "S2b 1\n0 G 30 1 A 30 x\n";
	for (int threads : {1, 3}) {
		const recorded got = runPass(f, scratch::write("more.pir", text), threads);
		EXPECT_NE(got.per_graph[1], "-");
		// S2 is haploid here: its block is read and counted, not applied.
		EXPECT_EQ(got.per_graph[2], "-");
		EXPECT_EQ(got.totals.blocks, 5);
		EXPECT_EQ(got.totals.applied, 2);
		EXPECT_EQ(got.totals.unknown, 2);
		EXPECT_EQ(got.totals.kept, 2 + 2 + 2 + 2 + 1);
		EXPECT_EQ(got.totals.malformed, 1);
		EXPECT_EQ(got.totals.first_malformed_line, 7 + 4 * 3 + 2);
	}
	run_fixture g(6, 3);
	const recorded last = runPass(g, scratch::write("more.pir", text), 2);
	EXPECT_NE(last.per_graph[2], "-");
}

TEST(pir_pass_run, blocksOfFamilyMembersAreCountedAsUnused) {
	// S0 unrelated, then a trio of child C with parents F and M, who have no
	// graph of their own: the reads reweight unrelated individuals only.
	run_fixture f(6, 0);
	std::vector<genotype_graph*> graphs = {new genotype_graph(unit_type::unrelated, 0), new genotype_graph(unit_type::trio, 1)};
	graphs[0]->pushChild("S0", 0, {"S0", "0"});
	graphs[1]->pushFather("F", true, 1, {"F", "0"});
	graphs[1]->pushMother("M", true, 2, {"M", "0"});
	graphs[1]->pushChild("C", 3, {"C", "0"});
	genhap_set GH;
	GH.initialise(adopt(graphs), f.sites);
	const std::string text = mapHead(6) + block("F", 0, 2) + block("M", 1, 2) + block("C", 2, 2) + block("S0", 3, 2) + block("X", 0, 1);
	pir_pass pass(scratch::write("family.pir", text), 2, "", "", "");
	std::vector<int> applied;
	const pir_totals t = pass.run(GH, [&](int g, sequencer&, pir_counts&) { applied.push_back(g); });
	EXPECT_EQ(applied, std::vector<int>{0});
	EXPECT_EQ(t.unused, 3);
	EXPECT_EQ(t.unknown, 1);
	EXPECT_EQ(t.kept, 2 + 2 + 2 + 2 + 1);
}

TEST(pir_pass_run, theEarliestFailingBlockReachesTheCaller) {
	run_fixture f(8, 6);
	std::string text = mapHead(8);
	for (int k = 0; k < 6; k++) text += block("S" + std::to_string(k), k, 2);
	const std::string file = scratch::write("fail.pir", text);
	// Blocks after the first fail too: the first one's failure is the one
	// reported, whatever the thread count.
	auto failing = [](int g, sequencer&, pir_counts&) {
		if (g >= 1) throw myException("block failure in graph " + std::to_string(g));
	};
	LOG.muteC();
	for (int threads : {1, 4}) {
		SCOPED_TRACE(threads);
		pir_pass pass(file, threads, "", "", "");
		EXPECT_FAILS_WITH((void)pass.run(f.GH, failing), "block failure in graph 1");
	}
	// A malformed block header, alone or after a failing block.
	const std::string bad = scratch::write("badheader.pir", mapHead(8) + block("S0", 0, 2) + "S1\n");
	pir_pass malformed(bad, 2, "", "", "");
	EXPECT_FAILS_WITH((void)malformed.run(f.GH, [](int, sequencer&, pir_counts&) {}),
	                  "line 13: a block header needs a sample name and a read count");
	const std::string late = scratch::write("late.pir", mapHead(8) + block("S0", 0, 2) + block("S1", 1, 2) + "S2\n");
	pir_pass earlier(late, 2, "", "", "");
	EXPECT_FAILS_WITH((void)earlier.run(f.GH, failing), "block failure in graph 1");
	LOG.unmuteC();
}

}
