// Genotype graphs on 10,000 sites (about 30% heterozygous, 1% missing):
// graphs built per second per kind of unit, one store + sample per
// individual, forward, backward and maximize on an unpruned trio graph
// (with a plain-scan forward for comparison), and pruneAndMerge time with
// its shrink ratio. All data is generated here from fixed seeds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "objects/genotype_graph.h"
#include "utils/putils.h"

namespace {

// Every member's vectors have this length, and the benchmarks size their chaplotypes with it.
constexpr int kSites = 10000;

struct member {
	// Per-site flags: g0 and g1 are the two alleles and miss marks missing sites; scaf is passed
	// to the builder only for kind 5.
	std::vector<bool> g0, g1, miss, scaf;
};

member randomMember(std::mt19937& rng, double scaffold = 0.0, double missingRate = 0.01) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	member m;
	for (int q = 0; q < kSites; q++) {
		const bool missing = u(rng) < missingRate;
		bool a = u(rng) < 0.5, b = a;
		// a is a fair coin and b flips away from it with chance 0.3, so about 30% of the
		// non-missing sites are heterozygous; the flip is drawn only when the site is not missing.
		if (!missing && u(rng) < 0.3) b = !a;
		// Missing sites keep both alleles false.
		if (missing) a = b = false;
		m.g0.push_back(a);
		m.g1.push_back(b);
		m.miss.push_back(missing);
		// With the default scaffold of 0.0 no site is flagged; kind 5 flags about 70% of the
		// non-missing sites.
		m.scaf.push_back(!missing && u(rng) < scaffold);
	}
	return m;
}

member childOf(std::mt19937& rng, const member& f, const member* m, double missingRate = 0.01) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	member c;
	for (int q = 0; q < kSites; q++) {
		const bool missing = u(rng) < missingRate;
		// Each parent gives g0 or g1 with equal chance; with no mother (a duo child) the second
		// allele is a fair coin.
		bool a = u(rng) < 0.5 ? f.g0[q] : f.g1[q];
		bool b = m ? (u(rng) < 0.5 ? m->g0[q] : m->g1[q]) : u(rng) < 0.5;
		// The alleles are drawn before the missing flag is applied, so every site takes the same
		// number of draws whether or not it is missing.
		if (missing) a = b = false;
		c.g0.push_back(a);
		c.g1.push_back(b);
		c.miss.push_back(missing);
		c.scaf.push_back(false);
	}
	return c;
}

// Kinds: 1 haploid, 2 unrelated, 5 scaffolded unrelated, 3 duo, 4 trio;
// 6 a trio with 10% missing genotypes; 7 a trio whose members alternate
// missing and heterozygous sites, so that every inner layer is 32 x 32.
struct unit {
	int kind;
	std::vector<member> members;
};

const unit& unitOf(int kind) {
	// Indexed by kind 1 to 7 with slot 0 unused; each unit is built on first request and kept for
	// the process.
	static std::vector<std::unique_ptr<unit>> units(8);
	if (!units[kind]) {
		// Seed 100 + kind gives each kind its own fixed data.
		std::mt19937 rng(100 + kind);
		auto u = std::make_unique<unit>();
		u->kind = kind;
		if (kind == 1 || kind == 2) u->members = {randomMember(rng)};
		if (kind == 5) u->members = {randomMember(rng, 0.7)};
		if (kind == 3) {
			member p = randomMember(rng);
			u->members = {p, childOf(rng, p, nullptr)};
		}
		if (kind == 4 || kind == 6) {
			const double missing = kind == 6 ? 0.1 : 0.01;
			// Kind 6 uses 10% missing in father, mother and child alike.
			member f = randomMember(rng, 0.0, missing), m = randomMember(rng, 0.0, missing);
			u->members = {f, m, childOf(rng, f, &m, missing)};
		}
		if (kind == 7) {
			member m;
			for (int q = 0; q < kSites; q++) {
				m.g0.push_back(false);
				m.g1.push_back(q % 2 == 1);
				m.miss.push_back(q % 2 == 0);
				m.scaf.push_back(false);
			}
			// Even sites are missing and odd sites heterozygous (g0 false, g1 true), and all three
			// members are the same.
			u->members = {m, m, m};
		}
		units[kind] = std::move(u);
	}
	return *units[kind];
}

std::unique_ptr<genotype_graph> buildGraph(const unit& u) {
	const auto& m = u.members;
	// The slot count is cast to unit_type: kind 5 is an unrelated individual and gets 2, kinds 6
	// and 7 are trios and get 4, and kinds 1 to 4 keep their own number.
	const int slots = u.kind == 5 ? 2 : u.kind >= 6 ? 4 : u.kind;
	auto g = std::make_unique<genotype_graph>(static_cast<unit_type>(slots), 0);
	switch (u.kind) {
	case 1: g->buildHap(m[0].g0, m[0].miss); break;
	case 2: g->buildUnr(m[0].g0, m[0].g1, m[0].miss); break;
	case 5: g->buildUnr(m[0].g0, m[0].g1, m[0].miss, m[0].scaf); break;
	case 3: g->buildDuo(m[0].g0, m[0].g1, m[0].miss, m[1].g0, m[1].g1, m[1].miss); break;
	case 4:
	case 6:
	case 7: g->buildTrio(m[0].g0, m[0].g1, m[0].miss, m[1].g0, m[1].g1, m[1].miss, m[2].g0, m[2].g1, m[2].miss); break;
	}
	return g;
}

// A posterior table that favours one path, as the tables of a run do.
genotype_graph::PosteriorTable favouring(std::mt19937& rng, const genotype_graph& g, const std::vector<int>& truth, int slot) {
	std::uniform_real_distribution<double> u(0.0, 1.0);
	// One 8 x 8 table per layer, filled with noise between 1e-6 and about 1.001e-3.
	genotype_graph::PosteriorTable P(g.nLayers(), genotype_graph::LayerTable(8, std::vector<double>(8)));
	for (int l = 0; l < g.nLayers(); l++) {
		for (auto& row : P[l])
			for (auto& v : row) v = 1e-3 * u(rng) + 1e-6;
		// b holds the slot bytes of the truth path's transition in layer l; each byte's low nibble
		// picks the row and its high nibble the column, so 0x21 raises P[l][1][2] to between 0.5
		// and 1.
		const uint8_t* b = &g.trans[(g.probsI[l] + truth[l]) * g.slots()];
		for (int s = 0; s < g.slots(); s++)
			if (slot < 0 || s == slot) P[l][b[s] & 15][b[s] >> 4] = 0.5 + 0.5 * u(rng);
	}
	return P;
}

void storeFavouring(std::mt19937& rng, genotype_graph& g, int times) {
	std::vector<int> truth;
	// One sampled path is the truth that every stored table favours.
	g.samplePath(truth, true);
	for (int i = 0; i < times; i++) {
		// Graphs of at most 2 slots take one shared table, larger graphs one table per slot.
		if (g.slots() <= 2) {
			g.store(favouring(rng, g, truth, -1));
		} else {
			genotype_graph::SlotPosteriorTable P;
			for (int s = 0; s < g.slots(); s++) P.push_back(favouring(rng, g, truth, s));
			g.store(P);
		}
	}
}

void BM_Build(benchmark::State& state) {
	const unit& u = unitOf(static_cast<int>(state.range(0)));
	size_t transitions = 0, segments = 0;
	for (auto _ : state) {
		auto g = buildGraph(u);
		// Overwritten each iteration; the input is fixed, so the counters report the graph every
		// iteration builds.
		transitions = g->probs.size();
		segments = g->HapsC.size();
		benchmark::DoNotOptimize(g->trans.data());
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["segments"] = static_cast<double>(segments);
	state.counters["transitions"] = static_cast<double>(transitions);
}

void BM_StoreSample(benchmark::State& state) {
	putils::initRandom(7);
	std::mt19937 rng(7);
	auto g = buildGraph(unitOf(static_cast<int>(state.range(0))));
	// When the second argument is 1, three favouring tables are stored and the graph is pruned at
	// 0.99 before timing starts.
	if (state.range(1)) {
		storeFavouring(rng, *g, 3);
		g->pruneAndMerge(0.99);
	}
	std::vector<int> truth;
	g->samplePath(truth, true);
	// One chaplotype per slot, matched by the indexes 0 to slots - 1.
	std::vector<chaplotype> H(g->slots(), chaplotype(kSites));
	std::vector<int> idx;
	for (int s = 0; s < g->slots(); s++) idx.push_back(s);
	if (g->slots() <= 2) {
		const auto P = favouring(rng, *g, truth, -1);
		for (auto _ : state) {
			g->sample(H, idx, P, false);
			g->store(P);
		}
	} else {
		genotype_graph::SlotPosteriorTable P;
		for (int s = 0; s < g->slots(); s++) P.push_back(favouring(rng, *g, truth, s));
		for (auto _ : state) {
			g->sample(H, idx, P, false);
			g->store(P);
		}
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["transitions"] = static_cast<double>(g->probs.size());
}

genotype_graph& weightedTrio(int kind) {
	// Indexed by kind; kinds 4, 6 and 7 are the ones registered for these passes.
	static std::unique_ptr<genotype_graph> graphs[8];
	auto& g = graphs[kind];
	if (!g) {
		g = buildGraph(unitOf(kind));
		std::mt19937 rng(9);
		std::uniform_real_distribution<double> u(0.01, 1.0);
		// Random weights in [0.01, 1) replace probs, so every pass works on uneven values, none of
		// them zero.
		for (auto& w : g->probs) w = static_cast<float>(u(rng));
	}
	return *g;
}

void BM_TrioForward(benchmark::State& state) {
	const genotype_graph& g = weightedTrio(static_cast<int>(state.range(0)));
	std::vector<std::vector<double>> F;
	for (auto _ : state) {
		g.forward(F);
		benchmark::DoNotOptimize(F.data());
	}
	uint32_t widest = 0;
	// The widest layer is the largest count of transitions in one layer.
	for (const uint32_t c : g.probsC) widest = std::max(widest, c);
	state.counters["transitions"] = static_cast<double>(g.probs.size());
	state.counters["widest_layer"] = widest;
}

// The same forward pass with a scan of the whole previous layer for every
// transition, as the link relation reads without buckets.
void BM_TrioForwardPlainScan(benchmark::State& state) {
	const genotype_graph& g = weightedTrio(static_cast<int>(state.range(0)));
	std::vector<std::vector<double>> F;
	for (auto _ : state) {
		const int L = g.nLayers();
		F.assign(L, {});
		// Layer 0 starts from its own transition weights, with no scaling.
		F[0].assign(g.probs.begin(), g.probs.begin() + g.probsC[0]);
		for (int l = 1; l < L; l++) {
			F[l].assign(g.probsC[l], 0.0);
			double sum = 0.0;
			for (uint32_t k = 0; k < g.probsC[l]; k++) {
				const uint32_t t = g.probsI[l] + k;
				// Each transition of layer l is checked against every transition of layer l - 1,
				// so the cost per layer is the product of the two widths.
				for (uint32_t j = 0; j < g.probsC[l - 1]; j++)
					if (g.linked((g.probsI[l - 1] + j) * g.slots(), t * g.slots())) F[l][k] += g.probs[t] * F[l - 1][j];
				sum += F[l][k];
			}
			// Each layer is rescaled to sum to 1 so that products over 10,000 sites stay in range.
			for (auto& v : F[l]) v /= sum;
		}
		benchmark::DoNotOptimize(F.data());
	}
}

void BM_TrioBackward(benchmark::State& state) {
	const genotype_graph& g = weightedTrio(static_cast<int>(state.range(0)));
	std::vector<std::vector<double>> B;
	for (auto _ : state) {
		g.backward(B);
		benchmark::DoNotOptimize(B.data());
	}
}

void BM_TrioMaximize(benchmark::State& state) {
	const genotype_graph& g = weightedTrio(static_cast<int>(state.range(0)));
	std::vector<chaplotype> H(4, chaplotype(kSites));
	// Four chaplotypes, one per trio slot.
	for (auto _ : state) g.maximize(H, {0, 1, 2, 3});
}

void BM_PruneAndMerge(benchmark::State& state) {
	putils::initRandom(11);
	std::mt19937 rng(11);
	auto weighted = buildGraph(unitOf(static_cast<int>(state.range(0))));
	storeFavouring(rng, *weighted, 3);
	size_t transitions = 0, segments = 0;
	for (auto _ : state) {
		// The copy is made with timing paused, so only pruneAndMerge is timed and every iteration
		// prunes the same unpruned graph.
		state.PauseTiming();
		genotype_graph g = *weighted;
		state.ResumeTiming();
		g.pruneAndMerge(0.99);
		transitions = g.probs.size();
		segments = g.HapsC.size();
	}
	// Kept over original, e.g. 1,200 of 4,000 transitions gives 0.3.
	state.counters["transitions_kept"] = static_cast<double>(transitions) / weighted->probs.size();
	state.counters["segments_kept"] = static_cast<double>(segments) / weighted->HapsC.size();
	state.counters["segments_before"] = static_cast<double>(weighted->HapsC.size());
	state.counters["segments_after"] = static_cast<double>(segments);
}

void kinds(benchmark::internal::Benchmark* b) {
	b->ArgName("kind");
	// Kinds 6 and 7 are used only by the trio passes.
	for (int k : {1, 2, 5, 3, 4}) b->Arg(k);
}

}  // namespace

BENCHMARK(BM_Build)->Apply(kinds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSample)->ArgsProduct({{1, 2, 5, 3, 4}, {0, 1}})->ArgNames({"kind", "pruned"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrioForward)->ArgName("kind")->Arg(4)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
// A single iteration of the slow scan is enough for comparison.
BENCHMARK(BM_TrioForwardPlainScan)->ArgName("kind")->Arg(4)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TrioBackward)->ArgName("kind")->Arg(4)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrioMaximize)->ArgName("kind")->Arg(4)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PruneAndMerge)->Apply(kinds)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
