// Cost of the row-major front ends eigvecs and inverse over LAPACK called
// directly on the same data: packing and sign flips for eigvecs; the two
// transposes and the two matrix dumps to the trace file for inverse.
// The LAPACK baselines get their inputs and work areas ready outside the
// timing, the most favourable case for them.
//
// Run from any directory: the inverse cases work in a scratch directory
// of their own, emptying the trace file between iterations.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "varnel.h"

extern "C" {
void dspev_(const char* jobz, const char* uplo, const int* n, double* ap, double* w, double* z, const int* ldz,
	double* work, int* info, std::size_t jobz_len, std::size_t uplo_len);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace {

// [n][n], symmetric, diagonally dominant: invertible and well conditioned
std::vector<double> test_matrix(int n)
{
	std::mt19937_64 rng(12345);
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	std::vector<double> m(static_cast<std::size_t>(n) * n);
	for (int i = 0; i < n; i++)
		for (int j = 0; j <= i; j++)
			m[static_cast<std::size_t>(i) * n + j] = m[static_cast<std::size_t>(j) * n + i] = u(rng);
	for (int i = 0; i < n; i++)
		m[static_cast<std::size_t>(i) * n + i] += n;
	return m;
}

// Works in a fresh directory for the lifetime of a benchmark run.
class Scratch {
public:
	explicit Scratch(bool trace_writable)
	{
		previous_ = std::filesystem::current_path();
		char name[] = "/tmp/matrix_bench_XXXXXX";
		if (mkdtemp(name) == nullptr)
			std::abort();
		dir_ = name;
		std::filesystem::current_path(dir_);
		if (!trace_writable)
			mkdir("varnel.dbg", 0700); // cannot be opened for appending
	}
	~Scratch()
	{
		std::filesystem::current_path(previous_);
		std::filesystem::remove_all(dir_);
	}

private:
	std::filesystem::path previous_, dir_;
};

void BM_EigvecsFrontEnd(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	std::vector<double> mat = test_matrix(n);
	std::vector<double> evals(n), evecs(static_cast<std::size_t>(n) * n);
	for (auto _ : state) {
		eigvecs(mat.data(), evals.data(), evecs.data(), n);
		benchmark::DoNotOptimize(evecs.data());
	}
}

void BM_EigvecsLapack(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	std::vector<double> mat = test_matrix(n);
	std::vector<double> packed(static_cast<std::size_t>(n) * (n + 1) / 2), ap(packed.size());
	packsym(packed.data(), mat.data(), n);
	std::vector<double> w(n), z(static_cast<std::size_t>(n) * n), work(3 * static_cast<std::size_t>(n));
	for (auto _ : state) {
		state.PauseTiming();
		ap = packed;
		state.ResumeTiming();
		int info = 0;
		dspev_("V", "L", &n, ap.data(), w.data(), z.data(), &n, work.data(), &info, 1, 1);
		benchmark::DoNotOptimize(z.data());
	}
}

void inverse_front_end(benchmark::State& state, bool trace)
{
	const int n = static_cast<int>(state.range(0));
	const std::vector<double> original = test_matrix(n);
	std::vector<double> mat(original.size());
	Scratch scratch(trace);
	for (auto _ : state) {
		state.PauseTiming();
		mat = original;
		if (trace)
			std::remove("varnel.dbg");
		state.ResumeTiming();
		inverse(mat.data(), n);
		benchmark::DoNotOptimize(mat.data());
	}
}

void BM_InverseFrontEnd(benchmark::State& state)
{
	inverse_front_end(state, true);
}

void BM_InverseFrontEndNoTrace(benchmark::State& state)
{
	inverse_front_end(state, false);
}

void BM_InverseLapack(benchmark::State& state)
{
	const int n = static_cast<int>(state.range(0));
	const std::vector<double> original = test_matrix(n);
	std::vector<double> mat(original.size()), work(original.size());
	std::vector<int> ipiv(n);
	const int lwork = n * n;
	for (auto _ : state) {
		state.PauseTiming();
		mat = original;
		state.ResumeTiming();
		int info = 0;
		dgetrf_(&n, &n, mat.data(), &n, ipiv.data(), &info);
		dgetri_(&n, mat.data(), &n, ipiv.data(), work.data(), &lwork, &info);
		benchmark::DoNotOptimize(mat.data());
	}
}

void sizes(benchmark::internal::Benchmark* b)
{
	b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_EigvecsFrontEnd)->Apply(sizes)->Arg(500);
BENCHMARK(BM_EigvecsLapack)->Apply(sizes)->Arg(500);
BENCHMARK(BM_EigvecsFrontEnd)->Apply(sizes)->Arg(2000)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_EigvecsLapack)->Apply(sizes)->Arg(2000)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_InverseFrontEnd)->Apply(sizes)->Arg(500);
BENCHMARK(BM_InverseFrontEndNoTrace)->Apply(sizes)->Arg(500);
BENCHMARK(BM_InverseLapack)->Apply(sizes)->Arg(500);
BENCHMARK(BM_InverseFrontEnd)->Apply(sizes)->Arg(2000)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_InverseFrontEndNoTrace)->Apply(sizes)->Arg(2000)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_InverseLapack)->Apply(sizes)->Arg(2000)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
