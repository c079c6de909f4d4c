// Haplotype comparisons as the conditioning-state selection calls them:
// one haplotype against many candidates over a window. The byte-wise
// versions (the bit-count table) run beside the word-wise ones for scale.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/chaplotype_oracle.h"
#include "objects/chaplotype.h"

namespace {

// Windows start at site 1000, so the longest window, 20,000 sites, ends well inside the 100,000.
constexpr unsigned SITES = 100000;
constexpr int CANDIDATES = 256;

// own sets each site to 1 with probability 0.3. Each candidate is a copy of own with 1% of its
// sites flipped, so a 2,000-site window differs from own at about 20 sites.
struct panel {
	chaplotype own{SITES};
	std::vector<chaplotype> candidates;     // [candidate]
	panel() {
		std::mt19937 rng(7);
		std::bernoulli_distribution bit(0.3), mutate(0.01);
		for (unsigned i = 0; i < SITES; ++i) own.set(static_cast<int>(i), bit(rng));
		candidates.assign(CANDIDATES, own);
		for (auto& h : candidates)
			for (unsigned i = 0; i < SITES; ++i)
				if (mutate(rng)) h.set(static_cast<int>(i), !h[static_cast<int>(i)]);
	}
};

// Built once on first use and shared by all four benchmarks.
const panel& data() {
	static const panel p;
	return p;
}

using oracle::hammingByBytes;
using oracle::perfectmatchByBytes;

// range(0): window length in sites.
void BM_hamming(benchmark::State& state) {
	// Compares sites 1000 to 1000 + window - 1 inclusive against every candidate in turn.
	const panel& p = data();
	const int window = static_cast<int>(state.range(0));
	for (auto _ : state)
		for (const auto& h : p.candidates) benchmark::DoNotOptimize(p.own.hamming(h, 1000, 1000 + window - 1, 1000000000));
	// Items are candidates compared; bytes are window bits over 8 per candidate, so 2,000 sites
	// count 250 bytes.
	state.SetItemsProcessed(state.iterations() * CANDIDATES);
	state.SetBytesProcessed(state.iterations() * CANDIDATES * window / 8);
}

void BM_hammingByBytes(benchmark::State& state) {
	const panel& p = data();
	const int window = static_cast<int>(state.range(0));
	for (auto _ : state)
		for (const auto& h : p.candidates) benchmark::DoNotOptimize(hammingByBytes(p.own, h, 1000, 1000 + window - 1, 1000000000));
	state.SetItemsProcessed(state.iterations() * CANDIDATES);
	state.SetBytesProcessed(state.iterations() * CANDIDATES * window / 8);
}

// Same window and counters as BM_hamming, so their rates compare directly.
void BM_perfectmatch(benchmark::State& state) {
	const panel& p = data();
	const int window = static_cast<int>(state.range(0));
	for (auto _ : state)
		for (const auto& h : p.candidates) benchmark::DoNotOptimize(p.own.perfectmatch(h, 1000, 1000 + window - 1, 0));
	state.SetItemsProcessed(state.iterations() * CANDIDATES);
	state.SetBytesProcessed(state.iterations() * CANDIDATES * window / 8);
}

void BM_perfectmatchByBytes(benchmark::State& state) {
	const panel& p = data();
	const int window = static_cast<int>(state.range(0));
	for (auto _ : state)
		for (const auto& h : p.candidates) benchmark::DoNotOptimize(perfectmatchByBytes(p.own, h, 1000, 1000 + window - 1, 0));
	state.SetItemsProcessed(state.iterations() * CANDIDATES);
	state.SetBytesProcessed(state.iterations() * CANDIDATES * window / 8);
}

// Each comparison runs at 2,000 and 20,000 sites, and each byte-wise version uses the same two
// sizes.
BENCHMARK(BM_hamming)->Arg(2000)->Arg(20000);
BENCHMARK(BM_hammingByBytes)->Arg(2000)->Arg(20000);
BENCHMARK(BM_perfectmatch)->Arg(2000)->Arg(20000);
BENCHMARK(BM_perfectmatchByBytes)->Arg(2000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
