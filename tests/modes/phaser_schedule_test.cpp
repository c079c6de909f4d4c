// The phasing mode's bookkeeping around the iterations: the visiting order
// of the individuals, the batch size a cohort can afford, the number of
// conditioning states and the per-thread workspace.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/adopt.h"
#include "containers/snp_set.h"
#include "modes/phaser/phaser.h"
#include "modes/vorsken/vorsken_options.h"

namespace {

// A phaser whose options are parsed from `args` (without the log step) and
// whose haplotype set holds identity-only units of the given types and
// families.
struct cohort {
	phaser P;
	std::unique_ptr<snp_set> sites = std::make_unique<snp_set>();

	cohort(const std::vector<std::pair<int, int>>& units, std::vector<std::string> args = {}) {
		P.declare_options();
		namespace bpo = boost::program_options;
		bpo::store(bpo::command_line_parser(args).options(P.option_groups).run(), P.option_values);
		bpo::notify(P.option_values);
		P.read_settings();
		for (int i = 0; i < 4; i++) sites->put(std::make_unique<snp>("1", 100 * (i + 1), "A", "G", snp_format::vcf));
		sites->indexing();
		static const char* const names[26] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
		                                      "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
		std::vector<genotype_graph*> graphs;
		for (size_t k = 0; k < units.size(); k++) {
			auto* g = new genotype_graph(static_cast<unit_type>(units[k].first), units[k].second);
			g->name = names[k % 26];
			// Parents carried by a duo or trio graph are theirs to phase.
			g->fmain = g->mmain = true;
			graphs.push_back(g);
		}
		P.GH.initialise(adopt(graphs), sites.get());
	}
};

std::vector<std::pair<int, int>> unrelated(int n) {
	std::vector<std::pair<int, int>> u;
	for (int i = 0; i < n; i++) u.push_back({2, i});
	return u;
}

TEST(PhaserShuffle, PermutationGroupedByTypeAndIndependentOfTheSeed) {
	// Types 2, 4, 1, 2, 3, 4, 2, 1 in graph order.
	cohort c({{2, 0}, {4, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {2, 6}, {1, 7}});
	std::srand(1);
	std::vector<std::vector<int>> orders;
	for (int it = 0; it < 20; it++) {
		c.P.shuffle();
		const std::vector<int>& o = c.P.orderG;
		ASSERT_EQ(o.size(), 8u);
		std::vector<int> sorted = o;
		std::sort(sorted.begin(), sorted.end());
		for (int i = 0; i < 8; i++) EXPECT_EQ(sorted[i], i);
		// Individuals of one type come together: the type changes 3 times.
		int changes = 0;
		for (size_t k = 1; k < o.size(); k++) changes += c.P.GH.vecG[o[k]]->type != c.P.GH.vecG[o[k - 1]]->type;
		EXPECT_EQ(changes, 3);
		orders.push_back(o);
	}
	// The orders come from rand(), not from the phasing generator: the same
	// sequence again from the same rand() state.
	std::srand(1);
	for (int it = 0; it < 20; it++) {
		c.P.shuffle();
		EXPECT_EQ(c.P.orderG, orders[it]);
	}
	EXPECT_NE(orders[0], orders[1]);
}

TEST(PhaserBatches, SafeBatchSizeLeavesEnoughToCopyFrom) {
	struct row {
		std::vector<std::pair<int, int>> units;
		int threads;
		int expected;
	};
	const std::vector<row> rows = {
		{unrelated(20), 1, 1},
		{unrelated(20), 8, 8},    // 16 of 40 haplotypes taken: 24 left
		{unrelated(20), 10, 10},  // exactly half left
		{unrelated(20), 11, 10},
		{unrelated(20), 20, 10},  // one batch would take every haplotype
		{unrelated(100), 8, 8},
		{unrelated(100), 1000, 90},   // at least 20 haplotypes stay
		{unrelated(1), 1, 0},         // nothing to copy from at all
		{unrelated(2), 1, 1},
		// Trios of one family each: a batch of T takes 4 T haplotypes.
		{{{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}}, 6, 3},
	};
	for (const row& r : rows) {
		cohort c(r.units);
		EXPECT_EQ(c.P.safeBatchSize(r.threads), r.expected) << r.units.size() << " units, " << r.threads << " threads";
	}
}

TEST(PhaserBatches, AFewIndividualsPerThreadInLargeCohorts) {
	struct row {
		int threads, units, expected;
	};
	const std::vector<row> rows = {
		{1, 100000, 1},   // one thread: one individual at a time
		{0, 100000, 1},
		{8, 20, 8},       // small cohort: one per thread
		{8, 200, 25},     // an eighth of the cohort
		{8, 500, 62},
		{8, 800, 64},
		{8, 5000, 64},    // at most eight per thread
		{2, 1000000, 16},
	};
	for (const row& r : rows) EXPECT_EQ(phaser::batchFor(r.threads, r.units), r.expected) << r.threads << " threads, " << r.units << " units";
}

TEST(PhaserBatches, OneFamilyCannotConditionOnItself) {
	// Four unrelated graphs of one family number: every individual's
	// relatives are all the others.
	cohort c({{2, 7}, {2, 7}, {2, 7}, {2, 7}});
	EXPECT_EQ(c.P.safeBatchSize(4), 0);
}

TEST(PhaserStates, SumOfTheFourCountsIn64Bits) {
	cohort window(unrelated(10), {"--states", "2000000000", "--states-random", "2000000000"});
	EXPECT_EQ(window.P.conditioningStates(), 4000000000LL);
	cohort graph(unrelated(10), {"--states", "50", "--states-random", "20"});
	EXPECT_EQ(graph.P.conditioningStates(), 70);
	graph.P.settings.graph_model = true;
	EXPECT_EQ(graph.P.conditioningStates(), 50);
}

TEST(PhaserWorkspace, OneSlotPerIndividualOfABatchAndBuffersPerThread) {
	struct row {
		int threads, batch;
		size_t slots, buffers;
	};
	// Three individuals: never more than three at once, and never more
	// buffers than threads. Largest type 4, no layers in identity-only units.
	for (const row& r : std::vector<row>{{8, 8, 3, 3}, {2, 8, 3, 2}, {1, 1, 1, 1}}) {
		cohort c({{2, 0}, {4, 1}, {2, 2}});
		c.P.common.threads = r.threads;
		c.P.batch_size = r.batch;
		c.P.allocateMemory();
		ASSERT_EQ(c.P.workspace.size(), r.buffers) << r.threads << " threads";
		EXPECT_EQ(c.P.workspace[0].tables.size(), 4u);
		EXPECT_EQ(c.P.slots.size(), r.slots);
		c.P.desallocateMemory();
		EXPECT_TRUE(c.P.workspace.empty());
	}
}

}
