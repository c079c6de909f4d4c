// Writing phased haplotypes as HAPS.gz and VCF.gz: samples x sites of
// identity-only unrelated units with random alleles, made once per shape.
// The text is built line by line in one buffer; the figures show how much
// of the time is left to the compressor.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "objects/genotype_graph.h"
#include "output/filter_writer.h"
#include "output/haplotype_writer.h"
#include "utils/lfile.h"

namespace {

// "rs12" and the like, built without operator+ on a literal (which GCC 12
// warns about spuriously when inlined).
std::string label(const char* prefix, int k) {
	std::string s(prefix);
	s += std::to_string(k);
	return s;
}

struct bench_set {
	std::unique_ptr<snp_set> sites = std::make_unique<snp_set>();
	genhap_set GH;

	bench_set(int samples, int nSites) {
		for (int j = 0; j < nSites; j++) {
			snp* s = sites->put(std::make_unique<snp>("20", 10000 + 37 * j, "A", "G", snp_format::haps));
			s->id = label("rs", j);
		}
		sites->indexing();
		std::vector<std::unique_ptr<genotype_graph>> graphs;
		for (int k = 0; k < samples; k++) {
			graphs.push_back(std::make_unique<genotype_graph>(unit_type::unrelated, k));
			graphs.back()->pushChild(label("S", k), k, {label("F", k), "0"});
		}
		GH.initialise(std::move(graphs), sites.get());
		// Haplotypes that share long stretches, as phased data does, so the
		// compressor sees realistic text rather than noise.
		std::mt19937_64 rng(5);
		std::vector<uint8_t> founder((static_cast<size_t>(nSites) + 7) / 8);  // [byte of the haplotype]
		for (auto& b : founder) b = static_cast<uint8_t>(rng());
		for (auto& h : GH.vecH) {
			h.bytes = founder;
			for (int m = 0; m < nSites / 200; m++) h.set(static_cast<int>(rng() % nSites), rng() & 1);
		}
	}
};

bench_set& shared(int samples, int nSites) {
	static std::map<std::pair<int, int>, std::unique_ptr<bench_set>> made;
	auto& slot = made[{samples, nSites}];
	if (!slot) slot = std::make_unique<bench_set>(samples, nSites);
	return *slot;
}

std::string scratch(const std::string& name) { return "/tmp/bench_writers_" + std::to_string(::getpid()) + name; }

// HAPS/SAMPLE files named after the extension of the HAPS file.
void writeHaps(benchmark::State& state, const std::string& ext) {
	bench_set& set = shared(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	filter_writer filter;
	LOG.muteC();
	const std::string haps = scratch(".haps" + ext), sample = scratch(".sample");
	for (auto _ : state) {
		haplotype_writer W(filter, set.GH, "ID_1 ID_2 missing", "0 0 0", false);
		W.writeHaplotypeHap(haps, sample);
	}
	state.counters["sites/s"] = benchmark::Counter(static_cast<double>(state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
	std::remove(haps.c_str());
	std::remove(sample.c_str());
}

void BM_WriteHapsGz(benchmark::State& state) { writeHaps(state, ".gz"); }

void BM_WriteVcfGz(benchmark::State& state) {
	bench_set& set = shared(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	filter_writer filter;
	LOG.muteC();
	const std::string vcf = scratch(".vcf.gz");
	for (auto _ : state) {
		haplotype_writer W(filter, set.GH, "ID_1 ID_2 missing", "0 0 0", false);
		W.writeHaplotypeVcf(vcf);
	}
	state.counters["sites/s"] = benchmark::Counter(static_cast<double>(state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
	std::remove(vcf.c_str());
}

// The same text uncompressed: what the writer itself costs.
void BM_WriteHapsPlain(benchmark::State& state) { writeHaps(state, ""); }

}  // namespace

BENCHMARK(BM_WriteHapsGz)->Args({5000, 100000})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WriteVcfGz)->Args({5000, 100000})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WriteHapsPlain)->Args({5000, 100000})->Unit(benchmark::kSecond)->Iterations(1);
// A smaller shape for quick comparisons.
BENCHMARK(BM_WriteHapsPlain)->Args({5000, 10000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
