/*
 * Index-of-maximum scans and two byte lookup tables, rebuilt on each call, plus an in-place
 * exchange of two rows over a site range.
 */
#include "pedwise/utilityfunc.h"

#include <bit>
#include <utility>

int argmax(const std::vector<double>& v) {
	int best = 0;
	for (int i = 1; i < static_cast<int>(v.size()); ++i)
		if (v[i] > v[best]) best = i;
	return best;
}

int which_max(const int* v, int n) {
	int best = 0;
	for (int i = 1; i < n; ++i)
		if (v[i] > v[best]) best = i;
	return best;
}

std::vector<std::array<uint8_t, 8>> uc2hap() {
	std::vector<std::array<uint8_t, 8>> table(256);
	for (int i = 0; i < 256; ++i)
		for (int b = 0; b < 8; ++b) table[i][b] = static_cast<uint8_t>((i >> b) & 1);
	return table;
}

std::vector<std::array<uint8_t, 256>> buildLookup() {
	std::vector<std::array<uint8_t, 256>> table(256);
	for (unsigned i = 0; i < 256; ++i)
		for (unsigned j = 0; j < 256; ++j) table[i][j] = static_cast<uint8_t>(std::popcount(i ^ j));
	return table;
}

int unswitch(unsigned char** h, int start, int len) {
	for (int l = start; l < len; ++l)
		if (h[0][l] != h[1][l]) std::swap(h[0][l], h[1][l]);
	return 0;
}
