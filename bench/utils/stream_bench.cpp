// Throughput of the file streams (plain, gzip, bzip2; writing and reading
// lines) against zcat on the same gzip file, and tokenising a genotype line
// of 10,000 samples. The data is generated here: VCF-like lines of phased
// genotypes, VK_BENCH_MB megabytes (256 by default; bzip2 takes the first
// VK_BENCH_BZ2_MB of them, 64 by default, as it compresses such data at a
// few MB/s), written under VK_BENCH_DIR (default: the system's temporary
// folder) and removed after.

#include "utils/ifile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* extensions[] = {"", ".gz", ".bz2"};
const char* labels[] = {"plain", "gz", "bz2"};

size_t megabytes(const char* variable, long fallback) {
	const char* mb = std::getenv(variable);
	return static_cast<size_t>(mb ? std::atol(mb) : fallback) << 20;
}

// Deterministic genotype data with per-site allele frequencies, so that the
// compressors see data of a realistic redundancy.
struct corpus {
	std::string text;
	int64_t lines = 0;
	size_t bz2Bytes = 0;	// the bzip2 runs use text[0, bz2Bytes)
	int64_t bz2Lines = 0;
	std::filesystem::path dir;

	corpus() {
		const char* base = std::getenv("VK_BENCH_DIR");
		dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
			  ("vk_bench_" + std::to_string(getpid()));
		std::filesystem::create_directories(dir);
		uint64_t x = 88172645463325252ull;
		auto next = [&x] {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			return x;
		};
		const size_t want = megabytes("VK_BENCH_MB", 256);
		const size_t wantBz2 = megabytes("VK_BENCH_BZ2_MB", 64);
		text.reserve(want + 8192);
		for (int64_t site = 0; text.size() < want; ++site) {
			const uint64_t threshold = next() >> 1;	// allele frequency up to 1/2
			text += "1\t" + std::to_string(1000 + 37 * site) + "\trs" + std::to_string(site) + "\tA\tG\t.\tPASS\t.\tGT";
			for (int sample = 0; sample < 1000; ++sample) {
				text += '\t';
				text += next() < threshold ? '1' : '0';
				text += '|';
				text += next() < threshold ? '1' : '0';
			}
			text += '\n';
			++lines;
			if (bz2Bytes == 0 && text.size() >= wantBz2) {
				bz2Bytes = text.size();
				bz2Lines = lines;
			}
		}
		if (bz2Bytes == 0) {
			bz2Bytes = text.size();
			bz2Lines = lines;
		}
	}
	~corpus() {
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	std::string file(int kind) const { return (dir / ("data.vcf" + std::string(extensions[kind]))).string(); }
	std::string_view input(int kind) const { return std::string_view(text).substr(0, kind == 2 ? bz2Bytes : text.size()); }
	int64_t lineCount(int kind) const { return kind == 2 ? bz2Lines : lines; }
};

corpus& data() {
	static corpus c;
	return c;
}

void setRates(benchmark::State& state, int kind, double seconds) {
	const double n = static_cast<double>(state.iterations());
	state.counters["MB/s"] = benchmark::Counter(static_cast<double>(data().input(kind).size()) * n / 1048576.0 / seconds);
	state.counters["lines/s"] = benchmark::Counter(static_cast<double>(data().lineCount(kind)) * n / seconds);
	state.counters["data MB"] = static_cast<double>(data().input(kind).size()) / 1048576.0;
}

void BM_Write(benchmark::State& state) {
	const int kind = static_cast<int>(state.range(0));
	state.SetLabel(labels[kind]);
	const std::string_view text = data().input(kind);
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		ofile out(data().file(kind));
		// Line by line, as the writers of the toolkit do.
		size_t at = 0;
		while (at < text.size()) {
			const size_t end = text.find('\n', at);
			out << text.substr(at, end + 1 - at);
			at = end + 1;
		}
		out.close();
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	setRates(state, kind, seconds);
	state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(data().file(kind))) / 1048576.0;
}

void BM_ReadLines(benchmark::State& state) {
	const int kind = static_cast<int>(state.range(0));
	state.SetLabel(labels[kind]);
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		ifile in(data().file(kind));
		std::string line;
		int64_t lines = 0;
		while (std::getline(in, line)) ++lines;
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		if (lines != data().lineCount(kind)) state.SkipWithError("line count differs");
	}
	setRates(state, kind, seconds);
}

// The reference for gzip reading: the system tool on the same file.
void BM_Zcat(benchmark::State& state) {
	double seconds = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		if (std::system(("zcat " + data().file(1) + " > /dev/null").c_str()) != 0) state.SkipWithError("zcat failed");
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	setRates(state, 1, seconds);
}

void BM_Tokenize10kSamples(benchmark::State& state) {
	std::string line = "1\t12345\trs12345\tA\tG\t.\tPASS\t.\tGT";
	for (int i = 0; i < 10000; ++i) line += (i % 3) ? "\t0|1" : "\t1|1";
	std::vector<std::string> tokens;
	for (auto _ : state) {
		benchmark::DoNotOptimize(sutils::tokenize(line, tokens));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<int64_t>(line.size()) * state.iterations());
	state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Writes come first: they create the files the reads need.
BENCHMARK(BM_Write)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLines)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zcat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tokenize10kSamples)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
