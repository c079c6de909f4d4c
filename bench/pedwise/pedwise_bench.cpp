// Pedigree correction of simulated trios: the whole step as the phasing
// mode runs it (table, pedigree, map and models built, every child and
// founder corrected, the table written back). Reports wall time and the
// process's peak resident memory before and after the correction.
//
//   bench_pedwise --benchmark_filter='Correction/1000/100000'

#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"
#include "pedwise/pedhap.h"

namespace {

double peakMB() {
	rusage u{};
	getrusage(RUSAGE_SELF, &u);
	return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A run of `trios` father-mother-child trios at `sites` sites, 1 cM per
// 1000 sites; children inherit one recombinant haplotype from each parent
// and come in a random order with switch errors every ~300 sites; a few
// genotyping errors per child.
struct trio_run {
	snp_set sites;
	genhap_set GH;
	filter_writer filter;
	std::string header1 = "ID_1 ID_2 missing father mother sex plink_pheno";
	std::string header2 = "0 0 0 D D D B";

	trio_run(int trios, int nsites) {
		std::mt19937_64 rng(12345);
		for (int l = 0; l < nsites; ++l) {
			sites.put(std::make_unique<snp>("1", 1000 + 50 * l, "A", "C", snp_format::ped))->cm = 0.001 * l;
		}
		sites.indexing();
		std::vector<uint32_t> threshold(static_cast<size_t>(nsites));  // allele-1 frequency as a 32-bit cut
		for (uint32_t& t : threshold) t = static_cast<uint32_t>((0.05 + 0.45 * (rng() % 1000) / 1000.0) * 4294967296.0);
		std::vector<std::unique_ptr<genotype_graph>> graphs;
		for (int t = 0; t < trios; ++t) {
			const std::string fam = "fam" + std::to_string(t);
			const std::string f = fam + "_f", m = fam + "_m", k = fam + "_k";
			auto add = [&](const std::string& name, const std::string& dad, const std::string& mum, const char* sex) {
				const int u = static_cast<int>(graphs.size());
				graphs.push_back(std::make_unique<genotype_graph>(unit_type::unrelated, u));
				graphs.back()->pushChild(name, u, {fam, "0", dad, mum, sex, "-9"});
			};
			add(f, "0", "0", "1");
			add(m, "0", "0", "2");
			add(k, f, m, "1");
		}
		GH.initialise(std::move(graphs), &sites);
		std::vector<uint8_t> P(static_cast<size_t>(nsites)), M(static_cast<size_t>(nsites));
		for (int t = 0; t < trios; ++t) {
			chaplotype* h[6];
			for (int s = 0; s < 3; ++s)
				for (int r = 0; r < 2; ++r) h[2 * s + r] = &GH.vecH[GH.indexH[3 * t + s][r]];
			for (int r = 0; r < 4; ++r)
				for (int l = 0; l < nsites; ++l) h[r]->set(l, static_cast<uint32_t>(rng()) < threshold[l]);
			auto transmit = [&](const chaplotype& a, const chaplotype& b, std::vector<uint8_t>& out) {
				const int x = static_cast<int>(rng() % static_cast<uint64_t>(nsites));
				const bool first = rng() & 1;
				for (int l = 0; l < nsites; ++l) out[l] = ((l < x) == first ? a : b)[l];
			};
			transmit(*h[0], *h[1], P);
			transmit(*h[2], *h[3], M);
			for (int e = 0; e < 5; ++e) P[rng() % static_cast<uint64_t>(nsites)] ^= 1;
			bool swapped = rng() & 1;
			for (int l = 0; l < nsites; ++l) {
				if (rng() % 300 == 0) swapped = !swapped;
				h[4]->set(l, swapped ? M[l] : P[l]);
				h[5]->set(l, swapped ? P[l] : M[l]);
			}
		}
	}
};

void Correction(benchmark::State& state) {
	const int trios = static_cast<int>(state.range(0)), nsites = static_cast<int>(state.range(1));
	auto run = std::make_unique<trio_run>(trios, nsites);
	const double before = peakMB();
	for (auto _ : state) {
		pedhap P(run->filter, run->GH, run->header1, run->header2);
		P.correct();
		P.haps->getVORSKEN2(run->filter, run->GH);
		benchmark::DoNotOptimize(run->GH.vecH[0].bytes.data());
	}
	state.counters["peak_MB_before"] = before;
	state.counters["peak_MB"] = peakMB();
	state.counters["trios"] = trios;
	state.counters["sites"] = nsites;
}

}  // namespace

BENCHMARK(Correction)->Args({10, 100000})->Args({1000, 100000})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
