// The graph copying model at panel scale: building the blocks and counts
// from every conditioning haplotype, one batch of rem/add (16 haplotypes,
// 8 unrelated individuals, coming back resampled), and one expectation of
// an unrelated individual with a reused workspace. 100 states per block as
// the phasing mode's default.
//
// Panels are mosaics of 64 founders (a switch every ~2,000 sites, 1e-4
// mutations per site), generated here. Memory: "graph_MB" is the resident
// growth while the first graph of a size is built, "workspace_MB" the
// workspace of one expectation, "peak_MB" the process's peak so far (run one
// size per process, --benchmark_filter, for a peak of that size alone).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "models/haplotype_graph.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "objects/hmm_parameters.h"
#include "utils/putils.h"

namespace {

constexpr int STATES = 100;
constexpr int BATCH = 16;

double residentMB() {
	std::ifstream f("/proc/self/statm");
	long pages = 0, resident = 0;
	f >> pages >> resident;
	return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double peakMB() {
	rusage u{};
	getrusage(RUSAGE_SELF, &u);
	return static_cast<double>(u.ru_maxrss) / 1024.0;
}

chaplotype mosaic(std::mt19937_64& rng, const std::vector<chaplotype>& founders, int sites) {
	chaplotype h(static_cast<unsigned>(sites));
	const size_t bytes = h.bytes.size();
	std::geometric_distribution<size_t> run(8.0 / 2000.0), gap(1e-4);
	for (size_t b = 0; b < bytes;) {
		const size_t len = std::min(bytes - b, 1 + run(rng));
		const chaplotype& f = founders[rng() % founders.size()];
		std::copy_n(f.bytes.begin() + b, len, h.bytes.begin() + b);
		b += len;
	}
	for (size_t j = gap(rng); j < static_cast<size_t>(sites); j += 1 + gap(rng)) h.set(static_cast<int>(j), !h[static_cast<int>(j)]);
	if (sites % 8) h.bytes.back() &= static_cast<uint8_t>((1u << (sites % 8)) - 1);
	return h;
}

struct scenario {
	std::vector<chaplotype> H;        // [conditioning haplotypes, then the individual's two]
	std::vector<chaplotype> resampled;  // [batch] the batch's other values
	std::vector<int> cond;
	hmm_parameters P;
	genotype_graph G{unit_type::unrelated, 0};
	std::unique_ptr<haplotype_graph> graph;
	double graphMB = 0.0;

	scenario(int haps, int sites) {
		std::mt19937_64 rng(static_cast<uint64_t>(haps) * 7919 + static_cast<uint64_t>(sites));
		std::vector<chaplotype> founders(64, chaplotype(static_cast<unsigned>(sites)));
		for (auto& f : founders) {
			for (auto& byte : f.bytes) byte = static_cast<uint8_t>(rng() & rng());  // allele 1 at ~1/4
			if (sites % 8) f.bytes.back() &= static_cast<uint8_t>((1u << (sites % 8)) - 1);
		}
		for (int i = 0; i < haps + 2; i++) H.push_back(mosaic(rng, founders, sites));
		for (int i = 0; i < BATCH; i++) resampled.push_back(mosaic(rng, founders, sites));
		for (int i = 0; i < haps; i++) cond.push_back(i);
		P.t.assign(sites - 1, 0.4);
		P.rho.assign(sites - 1, 0.0);
		P.rho_k.assign(sites - 1, 0.0);
		P.nrho.assign(sites - 1, 0.0);
		P.update(haps, STATES);
		std::vector<bool> g0(sites), g1(sites), miss(sites, false);
		for (int j = 0; j < sites; j++) {
			const bool a = H[haps][j], b = H[haps + 1][j];
			g0[j] = a && b;
			g1[j] = a || b;
		}
		G.name = "bench";
		G.buildUnr(g0, g1, miss);
		putils::initRandom(1);
		const double before = residentMB();
		graph = std::make_unique<haplotype_graph>(H, cond, STATES);
		graphMB = residentMB() - before;
	}
};

scenario& data(int haps, int sites) {
	static std::map<std::pair<int, int>, std::unique_ptr<scenario>> cache;
	auto& s = cache[{haps, sites}];
	if (!s) s = std::make_unique<scenario>(haps, sites);
	return *s;
}

void describe(benchmark::State& state, const scenario& s) {
	state.counters["blocks"] = s.graph->nBlocks();
	state.counters["states"] = s.graph->getMaxState();
	double moves = 0.0;
	for (const auto& T : s.graph->block_transitions) moves += static_cast<double>(T.entries());
	state.counters["moves/boundary"] = moves / std::max<size_t>(1, s.graph->block_transitions.size());
	state.counters["segments"] = s.G.nSegments();
	double nodeSites = 0.0;
	for (int g = 0; g < s.G.nSegments(); g++) nodeSites += static_cast<double>(s.G.HapsC[g]) * s.G.HapsS[g];
	state.counters["nodes/site"] = nodeSites / s.G.nSites();
	state.counters["graph_MB"] = s.graphMB;
	state.counters["peak_MB"] = peakMB();
}

void BM_Construct(benchmark::State& state) {
	scenario& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	for (auto _ : state) {
		putils::initRandom(1);
		haplotype_graph graph(s.H, s.cond, STATES);
		benchmark::DoNotOptimize(graph.block_length.data());
	}
	describe(state, s);
}

void BM_RemAddBatch(benchmark::State& state) {
	scenario& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	for (auto _ : state) {
		for (int i = 0; i < BATCH; i++) s.graph->rem(s.H[i]);
		for (int i = 0; i < BATCH; i++) std::swap(s.H[i], s.resampled[i]);
		for (int i = 0; i < BATCH; i++) s.graph->add(s.H[i]);
	}
	describe(state, s);
}

void BM_Expectation(benchmark::State& state) {
	scenario& s = data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
	haplotype_graph::Table table(s.G.nLayers(), std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
	haplotype_graph_workspace W;
	for (auto _ : state) {
		s.graph->expectation(&s.G, s.P, table, W);
		benchmark::DoNotOptimize(table.back()[0][0]);
	}
	double bytes = 0.0;
	for (const auto* v : {&W.values, &W.sums, &W.emission, &W.weight, &W.boundary, &W.source, &W.F, &W.Fsum, &W.R, &W.Rsum0})
		bytes += static_cast<double>(v->capacity()) * sizeof(double);
	state.counters["workspace_MB"] = bytes / 1048576.0;
	describe(state, s);
}

void sizes(benchmark::internal::Benchmark* b) {
	for (const int haps : {2000, 10000})
		for (const int sites : {10000, 100000}) b->Args({haps, sites});
	b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Construct)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_RemAddBatch)->Apply(sizes)->MinTime(0.5);
BENCHMARK(BM_Expectation)->Apply(sizes)->MinTime(0.5);

BENCHMARK_MAIN();
