/*
 * Builds the synthetic inputs the benchmarks share, each drawn from a std::mt19937 seeded by the
 * caller, so a given seed reproduces the same case. makeSegmentCase fills a genotype graph with
 * random segments and draws a pool of haplotypes. It cuts the segments into overlapping windows,
 * gives each window K haplotypes from the pool, and sets gap parameters, zeroed output tables and
 * a mask sized to the graph. makePanel fills an in-memory genotype reader with snps, unrelated
 * samples and trios whose children take one allele from each parent, and adds one job map per
 * unit.
 */
#include "bench_fixtures.h"

#include <algorithm>
#include <random>

#include "containers/snp_set.h"

namespace benchfix {

namespace {

// prefix followed by n (built in two steps: GCC 12 warns wrongly about
// a short literal added to a temporary string).
std::string numbered(const char* prefix, int n) {
	std::string s = prefix;
	s += std::to_string(n);
	return s;
}

}  // namespace

segment_case makeSegmentCase(int sites, int minNodes, int maxNodes, int K, unsigned seed, double ones) {
	std::mt19937 rng(seed);
	segment_case c;
	c.graph = std::make_unique<genotype_graph>(unit_type::unrelated, 0);
	c.graph->name = "bench";
	std::uniform_int_distribution<int> len(5, 30), nodes(minNodes, maxNodes), bit(0, 1);
	int done = 0;
	while (done < sites) {
		// The segment length is clipped to the sites left, so the lengths sum to exactly sites;
		// with 12 sites left and a draw of 20, the last segment has 12.
		const int n = std::min(len(rng), sites - done), C = nodes(rng);
		std::vector<std::vector<bool>> H(C, std::vector<bool>(n));
		for (auto& node : H)
			for (int k = 0; k < n; k++) node[k] = bit(rng);
		c.graph->pushHaps(H);
		done += n;
	}
	const int S = c.graph->nSegments();
	c.graph->probsI.assign(S + 1, 0);
	c.graph->probsC.assign(S + 1, 0);

	const int pool = 4 * K;
	std::bernoulli_distribution allele(ones);
	for (int h = 0; h < pool; h++) {
		std::vector<bool> v(sites);
		// Half and half draws as before, so the older cases keep their inputs.
		for (int j = 0; j < sites; j++) v[j] = ones == 0.5 ? bit(rng) : allele(rng);
		c.haplotypes.emplace_back(v);
	}
	// Prefix sums of HapsS give the first site of each segment; segment sizes 7 and 12 give first
	// = 0, 7, 19, so snp_last of a window ending at segment 1 is 18.
	std::vector<int> first(S + 1, 0);
	for (int s = 0; s < S; s++) first[s + 1] = first[s] + static_cast<int>(c.graph->HapsS[s]);
	std::vector<int> all(pool);
	for (int h = 0; h < pool; h++) all[h] = h;
	// Each window spans up to 40 segments and the next starts at l - 1, so neighbours share two
	// segments: 0..39, 38..77, 76..115 and so on. The window that reaches S - 1 ends the loop.
	for (int f = 0;;) {
		const int l = std::min(S - 1, f + 39);
		c.segment_first.push_back(f);
		c.segment_last.push_back(l);
		c.snp_first.push_back(first[f]);
		c.snp_last.push_back(first[l + 1] - 1);
		// Shuffling the whole pool and taking its first K gives each window K distinct haplotypes;
		// this needs K <= 4K, which always holds.
		std::shuffle(all.begin(), all.end(), rng);
		c.cond.emplace_back(all.begin(), all.begin() + K);
		// Counts 2 x nodes x sites x K per segment, one for each pass; segments shared by two
		// windows are counted in both.
		for (int s = f; s <= l; s++) c.updates += 2.0 * c.graph->HapsC[s] * c.graph->HapsS[s] * K;
		if (l == S - 1) break;
		f = l - 1;
	}
	// One gap per interval between adjacent sites; rho, rho_k and nrho start as copies of the same
	// gaps before update.
	c.P.t.assign(sites - 1, 0.0);
	std::uniform_real_distribution<double> gap(0.01, 2.0);
	for (double& t : c.P.t) t = gap(rng);
	c.P.rho = c.P.rho_k = c.P.nrho = c.P.t;
	c.P.update(pool, K);
	c.out.assign(S + 1, std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
	c.mask.resize(S + 1);
	for (int l = 0; l <= S; l++) {
		// Layer l lies between segment l - 1 and segment l, with one row or column at each end.
		// Stepping by 2 marks nodes 0, 2, 4, while a side with a single node keeps it.
		const size_t rows = l == 0 ? 1 : c.graph->HapsC[l - 1], cols = l == S ? 1 : c.graph->HapsC[l];
		c.mask[l].assign(rows, std::vector<bool>(cols, false));
		// Half the nodes on each side, as a slot of a duo or trio sees them.
		for (size_t m = 0; m < rows; m += (rows > 1 ? 2 : 1))
			for (size_t n = 0; n < cols; n += (cols > 1 ? 2 : 1)) c.mask[l][m][n] = true;
	}
	return c;
}

std::unique_ptr<panel> makePanel(int samples, int trios, int sites, unsigned seed) {
	std::mt19937 rng(seed);
	auto p = std::make_unique<panel>();
	genotype_reader& R = p->reader;
	for (int j = 0; j < sites; j++) {
		auto s = std::make_unique<snp>("1", 1000 + 100 * j, "A", "G", snp_format::ped);
		s->id = numbered("rs", j);
		R.S->put(std::move(s));
	}
	R.S->indexing();
	std::bernoulli_distribution coin(0.5), het(0.3), miss(0.02);
	// Appends one sample to every per-sample vector of the reader at once, so all of them stay the
	// same length. It takes family fam, has no parents, and returns its index.
	auto add = [&](const std::string& id, int fam) {
		R.IDs.push_back(id);
		R.Properties.push_back({numbered("fam", fam), "0", "0", "0", "1", "-9"});
		R.famID.push_back(fam);
		R.Order.push_back(static_cast<int>(R.IDs.size()) - 1);
		R.Sex.push_back(false);
		R.Fathers.push_back(-1);
		R.Mothers.push_back(-1);
		R.Children.emplace_back();
		R.Scaffold.emplace_back();
		std::vector<bool> g0(sites), g1(sites), m(sites);
		for (int j = 0; j < sites; j++) {
			// b differs from a at 30% of sites, so (G0, G1) is (0,0), (0,1) or (1,1) for hom 0,
			// het and hom 1; a missing site is stored as (0,0).
			const bool a = coin(rng), b = het(rng) ? !a : a;
			g0[j] = a && b;
			g1[j] = a || b;
			m[j] = miss(rng);
			if (m[j]) g0[j] = g1[j] = false;
		}
		R.G0.push_back(g0);
		R.G1.push_back(g1);
		R.Missing.push_back(m);
		return static_cast<int>(R.IDs.size()) - 1;
	};
	// idx and ord take the same value; a parent given as -1 gives main -1, otherwise 1. Trios use
	// type 4 and unrelated samples type 2.
	auto job = [](int type, int c, int f, int m) {
		return std::map<std::string, int>{{"type", type}, {"idx_child", c}, {"ord_child", c}, {"idx_father", f},
		                                  {"ord_father", f}, {"idx_mother", m}, {"ord_mother", m},
		                                  {"main_father", f >= 0 ? 1 : -1}, {"main_mother", m >= 0 ? 1 : -1}};
	};
	for (int t = 0; t < trios; t++) {
		// Father, mother and child get consecutive indexes in family t; unrelated samples then
		// take families trios onward.
		const int f = add(numbered("f", t), t), m = add(numbered("m", t), t), c = add(numbered("c", t), t);
		// The child takes one allele of each parent.
		for (int j = 0; j < sites; j++) {
			// Overwrites the child's random draw: it takes G0 or G1 of each parent at random, so a
			// parent's missing site passes on allele 0. The child is never missing.
			const bool a = coin(rng) ? R.G1[f][j] : R.G0[f][j], b = coin(rng) ? R.G1[m][j] : R.G0[m][j];
			R.G0[c][j] = a && b;
			R.G1[c][j] = a || b;
			R.Missing[c][j] = false;
		}
		p->jobs.push_back(job(4, c, f, m));
	}
	for (int i = 0; i < samples; i++) p->jobs.push_back(job(2, add(numbered("u", i), trios + i), -1, -1));
	return p;
}

}  // namespace benchfix
