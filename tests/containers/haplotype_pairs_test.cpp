// Pair and frequency tables of a set of sites: the files of a worked
// example byte for byte, the matching rules of the tuples, indexes past one
// byte, and random tuple streams against a plain tally.

#include "common/adopt.h"
#include "containers/haplotype_pairs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scratch.h"
#include "containers/genhap_set/genhap_set.h"
#include "objects/chaplotype.h"
#include "objects/genotype_graph.h"
#include "utils/ifile.h"
#include "utils/lfile.h"

namespace {

// A haplotype over the catalogue from its alleles written as text ("0110").
chaplotype hap(const std::string& alleles) {
	std::vector<bool> v;
	for (char c : alleles) v.push_back(c == '1');
	return chaplotype(v);
}

// A set of individuals of the given types and names; their haplotypes are
// written by the tests into GH.vecH.
struct cohort {
	genhap_set GH;
	cohort(const std::vector<int>& types, const std::vector<std::string>& names, int n_sites) {
		std::vector<genotype_graph*> graphs;
		for (size_t i = 0; i < types.size(); i++) {
			graphs.push_back(new genotype_graph(static_cast<unit_type>(types[i]), static_cast<int>(i)));
			graphs.back()->pushChild(names[i], static_cast<int>(i), {});
		}
		GH.initialise(adopt(graphs), nullptr);
		for (chaplotype& h : GH.vecH) h = chaplotype(static_cast<unsigned>(n_sites));
	}
	// Individual i's haplotypes, slot by slot.
	void set(int i, const std::vector<std::string>& alleles) {
		for (size_t s = 0; s < alleles.size(); s++) GH.vecH[GH.indexH[i][s]] = hap(alleles[s]);
	}
};

// prefix0, prefix1, ... (appended: "x" + std::to_string(i) draws a false
// -Wrestrict warning from this compiler).
std::vector<std::string> numbered(const std::string& prefix, size_t n) {
	std::vector<std::string> names(n, prefix);
	for (size_t i = 0; i < n; i++) names[i] += std::to_string(i);
	return names;
}

std::string gunzip(const std::string& file) {
	ifile in;
	if (!in.open(file)) return "<missing " + file + ">";
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Normalises, computes, writes; returns (pairs, freqs) as text.
std::pair<std::string, std::string> finish(haplotype_pairs& P, const genhap_set& GH) {
	P.normaliseProbs();
	P.computeFrequencies();
	P.writePairs(GH);
	P.writeFreqs();
	return {gunzip(P.pairsFile()), gunzip(P.freqsFile())};
}

}  // namespace

TEST(HaplotypePairs, WorkedExampleFilesAreExact) {
	cohort C({2, 2}, {"A", "B"}, 4);
	haplotype_pairs P(scratch::path("w1"), {1, 3}, 2);
	// Pass 1: A 01 / 11, B 00 / 01 at sites 1 and 3; pass 2: A again, B 01 / 00.
	const std::vector<std::vector<std::vector<std::string>>> passes = {
		{{"0001", "0101"}, {"0000", "0001"}},
		{{"1001", "0101"}, {"0001", "0000"}},
	};
	for (const auto& pass : passes) {
		C.set(0, pass[0]);
		C.set(1, pass[1]);
		for (int i = 0; i < 2; i++) P.addSample(C.GH, i);
	}
	const auto [pairs, freqs] = finish(P, C.GH);
	EXPECT_EQ(pairs, "0 2 A 0 0 0 1.00000 0 1\n1 2 B 0 0 0 1.00000 0 2\n");
	EXPECT_EQ(freqs, "0 01 0.5\n1 11 0.25\n2 00 0.25\n");
}

TEST(HaplotypePairs, MatchingRules) {
	struct Case {
		const char* what;
		std::vector<int> types;
		std::vector<int> set;                                           // site indexes
		std::vector<std::vector<std::vector<std::string>>> passes;      // [pass][individual][slot]
		std::string pairs;
		std::string freqs;
	} cases[] = {
		{"the same haplotype twice: (a, a), adding up", {2}, {0, 1},
		 {{{"10", "10"}}, {{"10", "10"}}, {{"10", "01"}}, {{"10", "10"}}},
		 "0 2 x0 0 0 0 0.75000 0 0\n0 2 x0 0 0 1 0.25000 0 1\n", "0 10 0.875\n1 01 0.125\n"},
		{"(2, 0) adds to (0, 2)", {2}, {0},
		 {{{"0", "0"}}, {{"1", "1"}}, {{"0", "1"}}, {{"1", "0"}}},
		 "0 2 x0 0 0 0 0.25000 0 0\n0 2 x0 0 0 1 0.25000 1 1\n0 2 x0 0 0 2 0.50000 0 1\n", "0 0 0.5\n1 1 0.5\n"},
		{"duo and trio tuples keep their order", {3, 4}, {0, 1},
		 {{{"00", "10", "01"}, {"00", "10", "01", "11"}}, {{"10", "00", "01"}, {"10", "00", "01", "11"}}},
		 "0 3 x0 0 0 0 0.50000 0 1 2\n0 3 x0 0 0 1 0.50000 1 0 2\n"
		 "1 4 x1 0 0 0 0.50000 0 1 2 3\n1 4 x1 0 0 1 0.50000 1 0 2 3\n",
		 "0 00 0.285714\n1 10 0.285714\n2 01 0.285714\n3 11 0.142857\n"},
		{"haplotypes that differ only outside the set are one", {1, 1}, {1, 2},
		 {{{"0110"}, {"1111"}}, {{"0111"}, {"1110"}}},
		 "0 1 x0 0 0 0 1.00000 0\n1 1 x1 0 0 0 1.00000 0\n", "0 11 1\n"},
		{"a graph type outside 1 to 4 adds nothing", {1, 0, 1}, {0},
		 {{{"1"}, {}, {"0"}}, {{"1"}, {}, {"0"}}},
		 "0 1 x0 0 0 0 1.00000 0\n2 1 x2 0 0 0 1.00000 1\n", "0 1 0.5\n1 0 0.5\n"},
		{"no pass: empty files", {2, 3}, {0}, {}, "", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		cohort C(c.types, numbered("x", c.types.size()), 4);
		haplotype_pairs P(scratch::path("set"), c.set, static_cast<int>(c.types.size()));
		for (const auto& pass : c.passes) {
			for (size_t i = 0; i < pass.size(); i++) C.set(static_cast<int>(i), pass[i]);
			for (size_t i = 0; i < c.types.size(); i++) P.addSample(C.GH, static_cast<int>(i));
		}
		const auto [pairs, freqs] = finish(P, C.GH);
		EXPECT_EQ(pairs, c.pairs);
		EXPECT_EQ(freqs, c.freqs);
	}
}

TEST(HaplotypePairs, IndexesPastOneByte) {
	// 300 haploid individuals, each carrying its own number in 9 bits.
	const int N = 300, L = 9;
	std::vector<int> types(N, 1);
	cohort C(types, numbered("s", N), L);
	std::vector<int> set(L);
	for (int k = 0; k < L; k++) set[k] = k;
	haplotype_pairs P(scratch::path("wide"), set, N);
	for (int i = 0; i < N; i++)
		for (int k = 0; k < L; k++) C.GH.vecH[C.GH.indexH[i][0]].set(k, (i >> k) & 1);
	for (int i = 0; i < N; i++) P.addSample(C.GH, i);
	ASSERT_EQ(P.distinct_haps.size(), static_cast<size_t>(N));
	for (int i = 0; i < N; i++) {
		EXPECT_EQ(P.findH(C.GH.vecH[C.GH.indexH[i][0]]), i);
		EXPECT_EQ(P.hap_tuples[i][0].index[0], static_cast<uint32_t>(i));
	}
	const auto [pairs, freqs] = finish(P, C.GH);
	EXPECT_NE(pairs.find("\n256 1 s256 0 0 0 1.00000 256\n"), std::string::npos);
	EXPECT_NE(pairs.find("\n299 1 s299 0 0 0 1.00000 299\n"), std::string::npos);
	EXPECT_NE(freqs.find("\n299 110101001 0.00333333\n"), std::string::npos);
}

TEST(HaplotypePairs, RandomStreamsMatchAPlainTally) {
	std::mt19937 rng(12345);
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		const int N = 1 + static_cast<int>(rng() % 12), L = 200, R = static_cast<int>(rng() % 60);
		std::vector<int> types;
		for (int i = 0; i < N; i++) types.push_back(static_cast<int>(rng() % 6));  // 0 and 5: no tuples
		cohort C(types, numbered("i", static_cast<size_t>(N)), L);
		// Sets of single sites, repeats and runs across word boundaries,
		// some longer than one word of the packed keys.
		std::vector<int> set;
		for (int k = 0; k < L; k++) {
			const int copies = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
			for (int c = 0; c < copies; c++) set.push_back(k);
			if (k % 50 == 40)
				for (int run = 0; run < 30 && k + 1 < L; run++) set.push_back(++k);
		}
		// A few haplotypes to draw from, so that draws repeat; they differ
		// from the first at one or two sites, inside the set or not.
		std::vector<chaplotype> pool(6, chaplotype(static_cast<unsigned>(L)));
		for (int k = 0; k < L; k++) pool[0].set(k, rng() % 2 == 0);
		for (size_t j = 1; j < pool.size(); j++) {
			pool[j] = pool[0];
			for (int flips = 1 + static_cast<int>(rng() % 2); flips > 0; flips--) {
				const int k = static_cast<int>(rng() % L);
				pool[j].set(k, !pool[j][k]);
			}
		}
		haplotype_pairs P(scratch::path("rand"), set, N);

		// The tally: distinct haplotypes in order met by a scan, tuples per
		// individual in a map to counts, each haplotype slot in a map too.
		std::vector<std::string> distinct;
		std::vector<std::map<std::vector<int>, int>> counts(N);
		std::vector<std::vector<std::vector<int>>> order(N);  // [individual][tuple] first seen first
		auto index = [&](const chaplotype& h) {
			std::string key;
			for (int s : set) key += h[s] ? '1' : '0';
			for (size_t j = 0; j < distinct.size(); j++)
				if (distinct[j] == key) return static_cast<int>(j);
			distinct.push_back(key);
			return static_cast<int>(distinct.size()) - 1;
		};
		for (int r = 0; r < R; r++) {
			for (chaplotype& h : C.GH.vecH) h = pool[rng() % pool.size()];
			P.addPass(C.GH);
			for (int i = 0; i < N; i++) {
				if (types[i] < 1 || types[i] > 4) continue;
				std::vector<int> t;
				for (int h : C.GH.indexH[i]) t.push_back(index(C.GH.vecH[h]));
				if (types[i] == 2 && t[0] > t[1]) std::swap(t[0], t[1]);
				if (counts[i][t]++ == 0) order[i].push_back(t);
			}
		}
		P.normaliseProbs();
		P.computeFrequencies();

		ASSERT_EQ(P.distinct_haps.size(), distinct.size());
		std::vector<double> freq(distinct.size(), 0.0);
		double total = 0;
		for (int i = 0; i < N; i++) {
			ASSERT_EQ(P.hap_tuples[i].size(), counts[i].size());
			double sum = 0;
			for (size_t k = 0; k < P.hap_tuples[i].size(); k++) {
				const auto& t = P.hap_tuples[i][k];
				std::vector<int> key(t.index.begin(), t.index.begin() + t.size);
				ASSERT_EQ(key, order[i][k]);
				EXPECT_FLOAT_EQ(P.tuple_weights[i][k], static_cast<float>(counts[i][key]) / static_cast<float>(R));
				sum += P.tuple_weights[i][k];
				for (int j : key) {
					freq[j] += static_cast<double>(counts[i][key]) / R;
					total += static_cast<double>(counts[i][key]) / R;
				}
			}
			if (!counts[i].empty()) {
				EXPECT_NEAR(sum, 1.0, 1e-5);
			}
		}
		for (size_t j = 0; j < distinct.size(); j++) {
			std::string alleles;
			for (bool b : P.distinct_haps[j]) alleles += b ? '1' : '0';
			EXPECT_EQ(alleles, distinct[j]);
			EXPECT_NEAR(P.hap_freqs[j], freq[j] / total, 1e-5);
		}
	}
}

TEST(HaplotypePairs, EverySiteOfTheSetCountsAndNoOther) {
	// Runs that cross the words of the haplotype and of the packed key,
	// single sites and a repeat.
	std::vector<int> set = {3, 3, 10};
	for (int k = 60; k < 140; k++) set.push_back(k);
	for (int k : {190, 191, 255, 256, 299}) set.push_back(k);
	std::mt19937 rng(7);
	chaplotype base(300);
	for (int k = 0; k < 300; k++) base.set(k, rng() % 2 == 0);
	haplotype_pairs P("unused", set, 1);
	ASSERT_EQ(P.addH(base), 0);
	for (int k = 0; k < 300; k++) {
		chaplotype h = base;
		h.set(k, !h[k]);
		const bool inside = std::find(set.begin(), set.end(), k) != set.end();
		EXPECT_EQ(P.findH(h), inside ? -1 : 0) << "site " << k;
	}
	EXPECT_EQ(P.findH(base), 0);
}

TEST(HaplotypePairs, UncreatableFilesThrow) {
	cohort C({1}, {"a"}, 1);
	haplotype_pairs P("/no/such/folder/w", {0}, 1);
	P.addSample(C.GH, 0);
	P.normaliseProbs();
	P.computeFrequencies();
	for (auto write : {+[](haplotype_pairs& p, const genhap_set& g) { p.writePairs(g); },
	                   +[](haplotype_pairs& p, const genhap_set&) { p.writeFreqs(); }}) {
		try {
			write(P, C.GH);
			ADD_FAILURE() << "no exception";
		} catch (const myException& e) {
			EXPECT_NE(std::string(e.what()).find("/no/such/folder/w."), std::string::npos) << e.what();
			EXPECT_NE(std::string(e.what()).find(" is impossible to create, check writing permissions"), std::string::npos);
		}
	}
}
