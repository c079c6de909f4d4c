#pragma once
// Array helpers, per-site Mendel checks of duos and trios, and the random
// recursive cut of a run of segments into windows overlapping by two.

#include <vector>

class autils {
public:
	static int max(const std::vector<double>& v);
	static int max(const std::vector<int>& v);
	static void findUniqueSet(const std::vector<bool>& flags, std::vector<int>& out);

	// -1 inconsistent; 1 parent heterozygous, child homozygous; 0 otherwise.
	static int checkDuo(int p0, int p1, int c0, int c1);
	// -1 inconsistent; else the number of heterozygous parents whose
	// transmitted allele the three genotypes determine.
	static int checkTrio(int f0, int f1, int m0, int m1, int c0, int c1);

	// min must be at least 2 (refused otherwise).
	static void decompose(int min, std::vector<std::vector<int>>& items, std::vector<std::vector<std::vector<int>>>& out);
};
