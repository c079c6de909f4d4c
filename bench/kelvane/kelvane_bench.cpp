// Nanoseconds per locus and cluster pair of the diploid passes: forward with
// its emissions, backward, and the E-step's counts, for L = 2,000 loci, 50
// diploids and K = 5, 10, 20, 40 (the whole E-step includes both passes;
// counts = whole E-step - forward - backward).
#include <benchmark/benchmark.h>

#include <random>

#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"

namespace {

constexpr int64_t kLoci = 2000;
constexpr int kDiploids = 50;

struct Fixture {
  KvModel model;
  KvData data;
  KvTables tables;
  explicit Fixture(int K) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.01, 0.99);
    std::vector<double> pos(kLoci);
    for (int64_t m = 0; m < kLoci; ++m) pos[m] = 1000.0 * m;
    kvModelInit(model, kLoci, K, 0, pos);
    for (double& t : model.theta) t = u(rng);
    for (int64_t m = 1; m < kLoci; ++m) model.jump[m] = 0.01;
    data.N = kDiploids;
    data.L = kLoci;
    static const char kCodes[] = "0h2000hh22?";
    for (int i = 0; i < kDiploids; ++i) {
      std::string codes(kLoci, '0');
      for (auto& c : codes) c = kCodes[rng() % 11];
      data.codes.push_back(codes);
      data.kind.push_back('g');
    }
    data.labels.assign(kDiploids, 0);
    kvTablesInit(tables, kLoci, K);
  }
  double pairs() const { return static_cast<double>(kLoci) * model.pairs() * kDiploids; }
};

void report(benchmark::State& state, const Fixture& f) {
  state.counters["ns_per_locus_pair"] =
      benchmark::Counter(f.pairs() * state.iterations() / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Forward(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (int64_t i = 0; i < kDiploids; ++i) vFill_bw_fwd(f.model, kvDiploidInput(f.model, f.data, i), f.tables);
  report(state, f);
}

void BM_ForwardBackward(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (int64_t i = 0; i < kDiploids; ++i) Run_fwd_back(f.model, kvDiploidInput(f.model, f.data, i), f.tables);
  report(state, f);
}

void BM_EStep(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  KvCounts counts;
  kvCountsInit(counts, f.model);
  const std::string flags(kDiploids, '1');
  for (auto _ : state) benchmark::DoNotOptimize(dFill_EZ_recom(f.model, f.data, f.tables, counts, -1, 'y', flags, ""));
  report(state, f);
}

BENCHMARK(BM_Forward)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardBackward)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EStep)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
