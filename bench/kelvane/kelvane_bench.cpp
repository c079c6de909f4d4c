// Nanoseconds per locus and cluster pair of one diploid's passes, for
// K = 5, 10, 20, 40 on data drawn from the model itself (theta near 0 or 1,
// jumps 0.005 to 0.05, 2% missing), as a fitted model sees its data:
// - Forward: the forward pass with its emissions (50 diploids, 2,000 loci);
// - Backward: the backward pass alone, after the diploid's forward pass;
// - EStep: the whole E-step (both passes and the expected counts), so the
//   counts cost EStep - Forward - Backward;
// - Sample: one backward draw of the cluster pairs (vSim_Z_given_data), per
//   draw, 100 draws per diploid from its forward table (10 diploids).
#include <benchmark/benchmark.h>

#include <random>

#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_sample.h"

namespace {

constexpr int64_t kLoci = 2000;
constexpr int kDiploids = 50;
constexpr int kSampledDiploids = 10;
constexpr int kDraws = 100;

struct Fixture {
  KvModel model;
  KvData data;
  KvTables tables;
  explicit Fixture(int K, int diploids = kDiploids) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> pos(kLoci);
    for (int64_t m = 0; m < kLoci; ++m) pos[m] = 1000.0 * m;
    kvModelInit(model, kLoci, K, 0, pos);
    for (double& t : model.theta) t = u(rng) < 0.5 ? 0.01 + 0.09 * u(rng) : 0.9 + 0.09 * u(rng);
    for (int64_t m = 0; m < kLoci; ++m) {
      double sum = 0;
      for (int k = 0; k < K; ++k) sum += model.alpha[m * K + k] = 0.5 + u(rng);
      for (int k = 0; k < K; ++k) model.alpha[m * K + k] /= sum;
      if (m > 0) model.jump[m] = 0.005 + 0.045 * u(rng);
    }
    data.N = diploids;
    data.L = kLoci;
    KvRandom generator;
    generator.srand48(1);
    std::string h1, h2;
    for (int i = 0; i < diploids; ++i) {
      vSim1hap(generator, h1, model, 0);
      vSim1hap(generator, h2, model, 0);
      std::string codes(kLoci, '0');
      for (int64_t m = 0; m < kLoci; ++m) {
        const int ones = (h1[m] == '1') + (h2[m] == '1');
        codes[m] = u(rng) < 0.02 ? '?' : "0h2"[ones];
      }
      data.codes.push_back(codes);
      data.kind.push_back('g');
    }
    data.labels.assign(diploids, 0);
    kvTablesInit(tables, kLoci, K);
  }
  double pairs() const { return static_cast<double>(kLoci) * model.pairs() * data.N; }
};

void report(benchmark::State& state, double pair_steps) {
  state.counters["ns_per_locus_pair"] =
      benchmark::Counter(pair_steps * state.iterations() / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Forward(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    for (int64_t i = 0; i < f.data.N; ++i) vFill_bw_fwd(f.model, kvDiploidInput(f.model, f.data, i), f.tables);
  report(state, f.pairs());
}

// Runs `timed` for every diploid of the fixture after its forward pass,
// which is not timed.
template <typename Fn>
void afterForward(benchmark::State& state, Fixture& f, Fn timed) {
  for (int64_t i = 0; i < f.data.N; ++i) {
    const KvPassInput in = kvDiploidInput(f.model, f.data, i);
    state.PauseTiming();
    vFill_bw_fwd(f.model, in, f.tables);
    state.ResumeTiming();
    timed(in);
  }
}

void BM_Backward(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) afterForward(state, f, [&](const KvPassInput& in) { iFill_baumwelch_back(f.model, in, f.tables); });
  report(state, f.pairs());
}

void BM_EStep(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  KvCounts counts;
  kvCountsInit(counts, f.model);
  const std::string flags(f.data.N, '1');
  for (auto _ : state) benchmark::DoNotOptimize(dFill_EZ_recom(f.model, f.data, f.tables, counts, -1, 'y', flags, ""));
  report(state, f.pairs());
}

void BM_Sample(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)), kSampledDiploids);
  std::vector<int> z;
  KvPairDrawSums sums;
  KvRandom generator;
  generator.srand48(7);
  for (auto _ : state)
    afterForward(state, f, [&](const KvPassInput& in) {
      for (int d = 0; d < kDraws; ++d) vSim_Z_given_data(generator, z, f.model, in, f.tables, sums);
    });
  report(state, f.pairs() * kDraws);
}

BENCHMARK(BM_Forward)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backward)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EStep)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sample)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
