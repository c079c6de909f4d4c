// Stage throughput: graphs built, sampled, solved, pruned and propagated
// per second for 1, 2 and 8 worker threads, on a generated panel of 300
// unrelated samples and 20 trios over 4,000 sites.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench_fixtures.h"
#include "modules/builder.h"
#include "modules/graph_stages.h"
#include "utils/lfile.h"

namespace {

constexpr int unrelated = 300, trios = 20, sites = 4000;

// The function-local static builds the panel once, on first use, and every benchmark and thread
// count shares it.
benchfix::panel& sharedPanel() {
	static std::unique_ptr<benchfix::panel> p = benchfix::makePanel(unrelated, trios, sites, 7);
	return *p;
}

// A haplotype set of freshly built graphs.
std::unique_ptr<genhap_set> freshSet(int threads) {
	// Builds every job's graph with the given threads and initialises the set against the reader's
	// snp set.
	benchfix::panel& p = sharedPanel();
	auto GH = std::make_unique<genhap_set>();
	GH->initialise(build_graphs(p.reader, p.jobs, threads), p.reader.S.get());
	return GH;
}

// Times graph building alone; the rate counts one graph per job, 320 here.
void Build(benchmark::State& state) {
	LOG.muteC();
	LOG.muteL();
	benchfix::panel& p = sharedPanel();
	const int threads = static_cast<int>(state.range(0));
	for (auto _ : state) {
		auto graphs = build_graphs(p.reader, p.jobs, threads);
		benchmark::DoNotOptimize(graphs);
	}
	state.counters["graphs/s"] = benchmark::Counter(static_cast<double>(p.jobs.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Builds the set once, untimed, and samples it once with true before timing. Every iteration then
// runs on the state the previous one left.
template <class Run>
void stage(benchmark::State& state, Run run) {
	LOG.muteC();
	LOG.muteL();
	const int threads = static_cast<int>(state.range(0));
	auto GH = freshSet(threads);
	sample_graphs(*GH, true, threads, false);
	for (auto _ : state) run(*GH, threads);
	state.counters["graphs/s"] = benchmark::Counter(static_cast<double>(GH->vecG.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void Sample(benchmark::State& state) {
	stage(state, [](genhap_set& GH, int t) { sample_graphs(GH, false, t, false); });
}
void Solve(benchmark::State& state) {
	stage(state, [](genhap_set& GH, int t) { solve_graphs(GH, t); });
}
void PropagateAndPrune(benchmark::State& state) {
	LOG.muteC();
	LOG.muteL();
	const int threads = static_cast<int>(state.range(0));
	for (auto _ : state) {
		// Rebuilt untimed in each iteration, so every timed pass starts from freshly built graphs
		// and not the previous iteration's output.
		state.PauseTiming();
		auto GH = freshSet(threads);
		state.ResumeTiming();
		propagate_graphs(*GH, threads);
		prune_graphs(*GH, 0.99, threads);
	}
	// unrelated + trios is 320 units, the same as the number of jobs.
	state.counters["graphs/s"] = benchmark::Counter(unrelated + trios, benchmark::Counter::kIsIterationInvariantRate);
}

void threadCounts(benchmark::internal::Benchmark* b) {
	// Real time, because the work runs on worker threads and the calling thread's CPU time would
	// not show it.
	b->Arg(1)->Arg(2)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Build)->Apply(threadCounts);
BENCHMARK(Sample)->Apply(threadCounts);
BENCHMARK(Solve)->Apply(threadCounts);
BENCHMARK(PropagateAndPrune)->Apply(threadCounts);
