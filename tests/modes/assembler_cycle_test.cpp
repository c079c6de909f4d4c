// The read cycle of the assembler mode on simulated individuals: reads
// drawn from the true haplotypes send most of the weight leaving the true
// configuration of a segment to the true one of the next, and the weights
// do not depend on the thread count or on the order of the blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "common/adopt.h"
#include "common/scratch.h"
#include "containers/snp_set.h"
#include "modes/assembler/assembler.h"
#include "objects/genotype_graph.h"

namespace {

namespace bpo = boost::program_options;

constexpr int n_sites = 80;
constexpr int n_individuals = 8;

struct individual {
	std::vector<bool> h0, h1;
	std::vector<std::pair<int, int>> reads;  // [read] first site, sites
};

std::vector<individual> simulate(std::mt19937& rng) {
	std::vector<individual> out(n_individuals);
	for (individual& d : out)
		for (int s = 0; s < n_sites; s++) {
			const bool a = rng() % 2, het = rng() % 5 < 2;
			d.h0.push_back(a);
			d.h1.push_back(het ? !a : a);
		}
	return out;
}

// Blocks of reads of 2 to 5 consecutive sites from one true haplotype,
// quality 30 with 1% of the bases read as the other allele.
std::vector<std::string> readBlocks(std::vector<individual>& people, std::mt19937& rng) {
	std::vector<std::string> blocks;
	for (int k = 0; k < n_individuals; k++) {
		std::string text;
		const int reads = 120;
		for (int r = 0; r < reads; r++) {
			const int start = static_cast<int>(rng() % (n_sites - 1)), len = 2 + static_cast<int>(rng() % 4);
			people[k].reads.emplace_back(start, std::min(n_sites, start + len) - start);
			const std::vector<bool>& h = rng() % 2 ? people[k].h1 : people[k].h0;
			for (int s = start; s < std::min(n_sites, start + len); s++) {
				const bool allele = h[s] != (rng() % 100 == 0);
				text += std::to_string(s) + (allele ? " G 30 " : " A 30 ");
			}
			text += "\n";
		}
		std::string block = std::string(1, 'S') += std::to_string(k);
		block += ' ';
		block += std::to_string(reads);
		block += '\n';
		blocks.push_back(block + text);
	}
	return blocks;
}

std::string pirFile(const std::vector<std::string>& blocks) {
	std::string text = "MAP ";
	text += std::to_string(n_sites);
	text += '\n';
	for (int s = 0; s < n_sites; s++) text += std::to_string(100 * (s + 1)) + " A G\n";
	for (const std::string& b : blocks) text += b;
	return scratch::write("cycle.pir", text);
}

// One read cycle on fresh graphs of the individuals.
struct cycle_result {
	std::vector<std::vector<float>> probs, likes;  // [graph][transition]
	std::vector<std::unique_ptr<genotype_graph>> graphs;
};

cycle_result runCycle(const std::vector<individual>& people, const std::string& pir, int threads) {
	assembler A;
	A.declare_options();
	const std::vector<std::string> args = {"--thread", std::to_string(threads)};
	bpo::store(bpo::command_line_parser(args).options(A.option_groups).run(), A.option_values);
	bpo::notify(A.option_values);
	A.assembling.input_pir = pir;

	static snp_set* sites = [] {
		auto* S = new snp_set();  // lives until the process ends, as in a run
		for (int s = 0; s < n_sites; s++) S->put(std::make_unique<snp>("1", 100 * (s + 1), "A", "G", snp_format::vcf));
		S->indexing();
		return S;
	}();
	std::vector<genotype_graph*> graphs;
	for (int k = 0; k < n_individuals; k++) {
		auto* g = new genotype_graph(unit_type::unrelated, k);
		g->pushChild(std::string(1, 'S') += std::to_string(k), k, {});
		(void)g->buildUnr(people[k].h0, people[k].h1, std::vector<bool>(n_sites, false));
		graphs.push_back(g);
	}
	A.GH.initialise(adopt(graphs), sites);
	A.readCycle();

	cycle_result out;
	for (auto& g : A.GH.vecG) {
		out.probs.push_back(g->probs);
		out.likes.push_back(g->Likes);
		out.graphs.push_back(std::make_unique<genotype_graph>(*g));
	}
	return out;
}

TEST(assembler_cycle, sameWeightsForEveryThreadCountAndBlockOrder) {
	std::mt19937 rng(41);
	auto people = simulate(rng);
	auto blocks = readBlocks(people, rng);
	const cycle_result one = runCycle(people, pirFile(blocks), 1);
	std::shuffle(blocks.begin(), blocks.end(), rng);
	const std::string shuffled = pirFile(blocks);
	for (int threads : {1, 4}) {
		SCOPED_TRACE(threads);
		const cycle_result other = runCycle(people, shuffled, threads);
		EXPECT_EQ(one.probs, other.probs);
		EXPECT_EQ(one.likes, other.likes);
	}
}

TEST(assembler_cycle, readsLinkTheTrueConfigurationsOfConsecutiveSegments) {
	std::mt19937 rng(43);
	auto people = simulate(rng);
	const auto blocks = readBlocks(people, rng);
	const cycle_result got = runCycle(people, pirFile(blocks), 2);
	int layers_checked = 0;
	for (int k = 0; k < n_individuals; k++) {
		const genotype_graph& g = *got.graphs[k];
		const std::vector<bool>* truth[2] = {&people[k].h0, &people[k].h1};
		int first = 0;  // first site of segment i - 1
		for (int i = 1; i + 1 < g.nLayers(); i++) {
			const int n0 = static_cast<int>(g.HapsS[i - 1]), n1 = static_cast<int>(g.HapsS[i]);
			const int z = first;
			first += n0;
			// A slot's path over segment i - 1 (from) or segment i (to)
			// against a true haplotype.
			auto from = [&](int code, const std::vector<bool>& h) {
				for (int s = 0; s < n0; s++)
					if (g.getA(i - 1, code % 16, s) != h[z + s]) return false;
				return true;
			};
			auto to = [&](int code, const std::vector<bool>& h) {
				for (int s = 0; s < n1; s++)
					if (g.getA(i, code / 16, s) != h[z + n0 + s]) return false;
				return true;
			};
			// Spanned by three or more reads showing a heterozygote of each
			// segment: more than a base error or two can turn.
			int spanning = 0;
			for (const auto& [start, len] : people[k].reads) {
				int before = 0, after = 0;
				for (int s = std::max(start, z); s < std::min(start + len, z + n0 + n1); s++) (s < z + n0 ? before : after) += g.Ambs[s];
				spanning += before > 0 && after > 0;
			}
			if (spanning < 3) continue;
			// The reads link the two segments: the true transition outweighs
			// its crossed twin (the same nodes, each slot going on to the
			// other's node of segment i) by far. (How the weight splits
			// between configurations that differ only at heterozygotes no
			// read links, and which configuration a segment itself takes,
			// is not the reads' to say.)
			float true_like = -1.0f, crossed_like = -1.0f;
			int want0 = -1, want1 = -1;
			for (uint32_t j = 0; j < g.probsC[i]; j++) {
				const size_t t = g.probsI[i] + j;
				const int c0 = g.trans[2 * t], c1 = g.trans[2 * t + 1];
				for (int o = 0; o < 2; o++)
					if (from(c0, *truth[o]) && from(c1, *truth[1 - o]) && to(c0, *truth[o]) && to(c1, *truth[1 - o])) {
						true_like = g.Likes[t];
						want0 = (c1 & 0xF0) | (c0 & 0x0F);
						want1 = (c0 & 0xF0) | (c1 & 0x0F);
					}
			}
			ASSERT_GE(true_like, 0.0f) << "the true path is in the graph";
			for (uint32_t j = 0; j < g.probsC[i]; j++) {
				const size_t t = g.probsI[i] + j;
				if (g.trans[2 * t] == want0 && g.trans[2 * t + 1] == want1) crossed_like = g.Likes[t];
			}
			if (crossed_like < 0.0f) continue;
			EXPECT_GT(true_like, 10.0f * crossed_like) << "individual " << k << " layer " << i;
			layers_checked++;
		}
	}
	EXPECT_GT(layers_checked, 20);
}

}
