// Conditioning-state selection over a whole run: the nearest K = 100
// haplotypes by Hamming distance for one individual and one 2,000-site
// window, among 10,000 or 50,000 haplotypes. Haplotypes are noisy mosaics
// of a few hundred ancestors, so distances spread as in real panels and
// the bound cuts comparisons short. Each selection is timed haplotype by
// haplotype and through the column copy (the phasing mode's road for
// cohorts whose haplotypes pass 2 MB); a byte-by-byte version of the
// selection gives the baseline.
//
// With GENHAP_BENCH_HAPS naming a HAPS file (e.g. the true haplotypes of a
// bench/phase cohort), the haplotypes are its first 2,000 sites instead,
// its columns taken in turn, and the window is its first 1,000 sites (the
// phasing mode's 2 Mb windows on the n5000 and n10000 cohorts).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <queue>
#include <random>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "utils/putils.h"

namespace {

constexpr int SITES = 2000;
constexpr int K = 100;
int window_last = SITES - 1;

// Columns 6 on of the first SITES lines of a HAPS file: [site][haplotype].
std::vector<std::string> readHaps(const char* file) {
	std::ifstream in(file);
	std::vector<std::string> rows;
	std::string line;
	while (rows.size() < static_cast<size_t>(SITES) && std::getline(in, line)) {
		std::istringstream fields(line);
		std::string field, row;
		for (int k = 0; fields >> field; ++k)
			if (k >= 5) row += field;
		rows.push_back(row);
	}
	if (rows.size() < static_cast<size_t>(SITES) || rows[0].empty()) {
		std::cerr << file << ": fewer than " << SITES << " sites\n";
		std::exit(1);
	}
	return rows;
}

struct run {
	std::unique_ptr<snp_set> S;
	genhap_set GH;

	explicit run(int nHaplotypes) : S(std::make_unique<snp_set>()) {
		for (int i = 0; i < SITES; ++i) S->put(std::make_unique<snp>("1", 100 * (i + 1), "A", "G", snp_format::haps));
		S->indexing();
		std::vector<std::unique_ptr<genotype_graph>> graphs;
		for (int u = 0; u < nHaplotypes / 2; ++u) {
			std::string name = "u";
			name += std::to_string(u);
			graphs.push_back(std::make_unique<genotype_graph>(unit_type::unrelated, u));
			graphs.back()->pushChild(name, u, {});
		}
		GH.initialise(std::move(graphs), S.get());
		if (const char* file = std::getenv("GENHAP_BENCH_HAPS")) {
			const std::vector<std::string> rows = readHaps(file);
			for (size_t h = 0; h < GH.vecH.size(); ++h)
				for (int s = 0; s < SITES; ++s) GH.vecH[h].set(s, rows[static_cast<size_t>(s)][h % rows[0].size()] == '1');
			window_last = SITES / 2 - 1;
			return;
		}
		std::mt19937 rng(17);
		std::vector<chaplotype> ancestors(300, chaplotype(static_cast<unsigned>(SITES)));
		for (chaplotype& a : ancestors)
			for (int s = 0; s < SITES; ++s) a.set(s, rng() % 4 == 0);
		for (chaplotype& h : GH.vecH) {
			size_t a = rng() % ancestors.size();
			for (int s = 0; s < SITES; ++s) {
				if (rng() % 200 == 0) a = rng() % ancestors.size();
				h.set(s, ancestors[a][s] != (rng() % 100 == 0));
			}
		}
	}
};

run& shared(int n) {
	static std::unique_ptr<run> small, large;
	std::unique_ptr<run>& r = n <= 10000 ? small : large;
	if (!r) r = std::make_unique<run>(n);
	return *r;
}

// state.range(1): 1 through the column copy, 0 haplotype by haplotype.
template <class Select>
void selection(benchmark::State& state, Select select) {
	run& R = shared(static_cast<int>(state.range(0)));
	if (state.range(1)) R.GH.refreshColumns();
	else R.GH.dropColumns();
	putils::initRandom(5);
	const int nG = static_cast<int>(R.GH.vecG.size());
	int ind = 0;
	size_t states = 0;
	for (auto _ : state) {
		std::vector<bool> mask = R.GH.founderH;
		R.GH.subsetHaplotypes_relatives(mask, ind);
		std::vector<bool> selected;
		select(R.GH, mask, ind, selected);
		for (bool b : selected) states += b;
		benchmark::DoNotOptimize(selected);
		ind = (ind + 7919) % nG;
	}
	state.counters["states"] = benchmark::Counter(static_cast<double>(states), benchmark::Counter::kAvgIterations);
}

void BM_hamming_ALL(benchmark::State& state) {
	selection(state, [](const genhap_set& GH, const std::vector<bool>& mask, int ind, std::vector<bool>& sel) {
		GH.subsetHaplotypes_hamming_ALL(mask, ind, K, 0, window_last, sel);
	});
}

void BM_hamming_IBD(benchmark::State& state) {
	selection(state, [](const genhap_set& GH, const std::vector<bool>& mask, int ind, std::vector<bool>& sel) {
		GH.subsetHaplotypes_hamming_IBD(mask, ind, K, 0, window_last, sel, putils::currentStream());
	});
}

// The selection with the distance summed byte by byte through the table,
// stopping at the first byte past the bound.
void BM_hamming_ALL_bytewise(benchmark::State& state) {
	selection(state, [](const genhap_set& GH, const std::vector<bool>& mask, int ind, std::vector<bool>& sel) {
		sel.assign(mask.size(), false);
		struct rec {
			int index, distance;
			bool operator<(const rec& o) const { return distance < o.distance; }
		};
		const size_t m = K / 2;
		for (int own : GH.indexH[ind]) {
			const chaplotype& h = GH.vecH[own];
			std::priority_queue<rec> q;
			for (size_t i = 0; i < mask.size(); ++i) {
				if (!mask[i] || sel[i]) continue;
				const uint32_t bound = q.size() < m ? 1000000000u : static_cast<uint32_t>(q.top().distance);
				uint32_t d = 0;
				for (int b = 0; b <= window_last >> 3; ++b) {
					d += static_cast<uint32_t>(distance_lookup[GH.vecH[i].bytes[b] ^ h.bytes[b]]);
					if (d > bound) break;
				}
				if (d > bound) continue;
				q.push({static_cast<int>(i), static_cast<int>(d)});
				if (q.size() > m) q.pop();
			}
			for (; !q.empty(); q.pop()) sel[q.top().index] = true;
		}
	});
}

}  // namespace

BENCHMARK(BM_hamming_ALL)->ArgsProduct({{10000, 50000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hamming_IBD)->ArgsProduct({{10000, 50000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hamming_ALL_bytewise)->Args({10000, 0})->Args({50000, 0})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
