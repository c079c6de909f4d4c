// The data checker on a panel of 10,000 samples x 100,000 sites (2%
// missing genotypes; a third of the samples children of trios or duos):
// the autosomal checks (missing data and allele counts, Mendel errors,
// their report files) and the job order.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "input/genotype_checker.h"
#include "input/genotype_planes.h"
#include "utils/lfile.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t SAMPLES = 10000, SITES = 100000;

std::string tag(const char* prefix, size_t n) {
	std::string s(prefix);
	s += std::to_string(n);
	return s;
}

struct bench_panel {
	filter_reader filter;
	genotype_reader G{filter, false};
	std::string dir;
	bench_panel() {
		filter.initialise(0, 1000000000);
		std::string tmpl = (fs::temp_directory_path() / "vk_bench_checker_XXXXXX").string();
		if (mkdtemp(tmpl.data()) == nullptr) std::abort();
		dir = tmpl;
		for (size_t k = 0; k < SITES; ++k) G.putSnp("20", static_cast<int>(1000 + 10 * k), "A", "G", snp_format::vcf)->id = tag("rs", k);
		G.S->indexing();
		std::mt19937_64 rng(5);
		std::vector<std::string> fathers, mothers;
		for (size_t i = 0; i < SAMPLES; ++i) {
			(void)G.putInd(tag("S", i));
			// The first two thirds are founders; each later sample is a trio
			// child (two in three) or a duo child of its own founders.
			std::string f = "0", m = "0";
			if (i >= SAMPLES - SAMPLES / 3) {
				const size_t j = i - (SAMPLES - SAMPLES / 3);
				f = tag("S", 2 * j);
				if (j % 3 != 2) m = tag("S", 2 * j + 1);
			}
			fathers.push_back(f);
			mothers.push_back(m);
			const size_t words = planes::wordCount(SITES);
			G.G0[i].assign(SITES, false);
			G.G1[i].assign(SITES, false);
			G.Missing[i].assign(SITES, false);
			for (size_t w = 0; w < words; ++w) {
				const uint64_t missing = rng() & rng() & rng() & rng() & rng() & rng();   // ~1.6%
				planes::store(G.Missing[i], w, missing, ~uint64_t{0});
				planes::store(G.G0[i], w, rng() & ~missing, ~uint64_t{0});
				planes::store(G.G1[i], w, rng() & ~missing, ~uint64_t{0});
			}
		}
		LOG.muteC();
		G.indexingPedigrees(fathers, mothers);
		(void)LOG.open(dir + "/bench");
	}
	~bench_panel() {
		std::error_code ec;
		fs::remove_all(dir, ec);
	}
};

bench_panel& panel() {
	static bench_panel p;
	return p;
}

void BM_checker_genotype_data(benchmark::State& state) {
	bench_panel& p = panel();
	reference_reader R(p.filter, p.G.S.get());
	for (auto _ : state) {
		genotype_checker C(p.G, R, false);
		C.checkGenotypeData();
		std::vector<std::map<std::string, int>> jobs;
		C.order(jobs);
		benchmark::DoNotOptimize(jobs.data());
	}
}

void BM_checker_missing_and_maf(benchmark::State& state) {
	bench_panel& p = panel();
	reference_reader R(p.filter, p.G.S.get());
	for (auto _ : state) {
		genotype_checker C(p.G, R, false);
		C.checkMissingAndMAF(false);
	}
}

void BM_checker_mendel(benchmark::State& state) {
	bench_panel& p = panel();
	reference_reader R(p.filter, p.G.S.get());
	for (auto _ : state) {
		genotype_checker C(p.G, R, false);
		C.checkMendelErrors();
	}
}

BENCHMARK(BM_checker_missing_and_maf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_checker_mendel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_checker_genotype_data)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
