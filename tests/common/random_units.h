#pragma once
// Random phasing units for the copying-model tests: genotype planes of a
// haploid, unrelated, duo or trio unit drawn from a seeded generator, with
// children inheriting one allele of each parent so that the family is
// consistent. One generator for every test that needs such units.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objects/genotype_graph.h"

namespace units {

// Genotype planes of one member.
struct member {
	std::vector<bool> g0, g1, miss;
};

// n sites; heterozygous with probability het, missing with probability miss.
inline member randomMember(std::mt19937& rng, int n, double het, double miss) {
	member m;
	std::uniform_real_distribution<double> u(0.0, 1.0);
	for (int j = 0; j < n; j++) {
		const bool a = u(rng) < 0.5;
		const bool b = u(rng) < het ? !a : a;
		m.g0.push_back(a && b);
		m.g1.push_back(a || b);
		m.miss.push_back(u(rng) < miss);
		if (m.miss.back()) m.g0.back() = m.g1.back() = false;
	}
	return m;
}

// A child of p (and q, or of an unknown parent): one allele of each;
// missing at one site in ten when child_missing.
inline member childOf(std::mt19937& rng, const member& p, const member* q, int n, bool child_missing) {
	member c;
	for (int j = 0; j < n; j++) {
		const bool a = rng() % 2 ? p.g1[j] : p.g0[j];
		const bool b = q ? (rng() % 2 ? q->g1[j] : q->g0[j]) : rng() % 2;
		c.g0.push_back(a && b);
		c.g1.push_back(a || b);
		c.miss.push_back(child_missing && rng() % 10 == 0);
		if (c.miss.back()) c.g0.back() = c.g1.back() = false;
	}
	return c;
}

// A built graph of `type` (1 haploid, 2 unrelated, 3 duo, 4 trio).
inline std::unique_ptr<genotype_graph> randomUnit(std::mt19937& rng, int type, int n, double het, double miss, bool child_missing,
                                                  const std::string& name) {
	auto G = std::make_unique<genotype_graph>(static_cast<unit_type>(type), 0);
	G->name = name;
	const member f = randomMember(rng, n, het, miss), m = randomMember(rng, n, het, miss);
	switch (type) {
	case 1: G->buildHap(f.g0, f.miss); break;
	case 2: G->buildUnr(f.g0, f.g1, f.miss); break;
	case 3: {
		const member c = childOf(rng, f, nullptr, n, child_missing);
		G->buildDuo(f.g0, f.g1, f.miss, c.g0, c.g1, c.miss);
		break;
	}
	default: {
		const member c = childOf(rng, f, &m, n, child_missing);
		G->buildTrio(f.g0, f.g1, f.miss, m.g0, m.g1, m.miss, c.g0, c.g1, c.miss);
	}
	}
	return G;
}

}  // namespace units
