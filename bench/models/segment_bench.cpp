// The window copying model at 10,000 sites: one expectation per iteration,
// reported as (site x node x state) updates per second (forward and
// backward passes both counted). ExpectationRare: conditioning haplotypes
// with 0.4% minor alleles, so that they all agree at 67% of the sites with
// 100 states and 45% with 200, about as the states chosen in a cohort of
// 5,000 do (the rate counts every update all the same).

#include <benchmark/benchmark.h>

#include "bench_fixtures.h"
#include "models/haplotype_segment.h"

namespace {

void run(benchmark::State& state, bool masked, double ones = 0.5) {
	const int K = static_cast<int>(state.range(0));
	const int minNodes = static_cast<int>(state.range(1)), maxNodes = static_cast<int>(state.range(2));
	benchfix::segment_case c = benchfix::makeSegmentCase(10000, minNodes, maxNodes, K, 42, ones);
	haplotype_segment_workspace workspace;
	for (auto _ : state) {
		haplotype_segment model(c.haplotypes, c.cond, c.segment_first, c.segment_last, c.snp_first, c.snp_last, workspace);
		if (masked) model.expectation(c.graph.get(), c.P, c.mask, c.out);
		else model.expectation(c.graph.get(), c.P, c.out);
		benchmark::DoNotOptimize(c.out.data());
		benchmark::ClobberMemory();
	}
	// Masked runs visit only the active nodes; the rate keeps the full count
	// so the two are comparable as time per individual.
	state.counters["updates/s"] = benchmark::Counter(c.updates, benchmark::Counter::kIsIterationInvariantRate);
}

void Expectation(benchmark::State& state) { run(state, false); }
void ExpectationMasked(benchmark::State& state) { run(state, true); }
void ExpectationRare(benchmark::State& state) { run(state, false, 0.004); }

void shapes(benchmark::internal::Benchmark* b) {
	for (const int K : {50, 100, 200}) {
		b->Args({K, 4, 4});
		b->Args({K, 4, 8});
		b->Args({K, 8, 8});
	}
	b->ArgNames({"K", "min_nodes", "max_nodes"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(Expectation)->Apply(shapes);
BENCHMARK(ExpectationMasked)->Args({100, 4, 8})->ArgNames({"K", "min_nodes", "max_nodes"})->Unit(benchmark::kMillisecond);
BENCHMARK(ExpectationRare)->Args({100, 4, 8})->Args({200, 4, 8})->ArgNames({"K", "min_nodes", "max_nodes"})->Unit(benchmark::kMillisecond);
