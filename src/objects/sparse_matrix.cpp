/*
 * Keeps entries in compressed rows: a row's columns lie sorted between row_start[r] and
 * row_start[r+1]. Lookups binary-search one row, and insertions and removals shift every later
 * row's start. set() and count() append rows when the row lies past the end. count() leaves the
 * divided values to refresh(), while set() recomputes them itself.
 */
#include "objects/sparse_matrix.h"

#include <algorithm>
#include <string>

#include "utils/lfile.h"

sparse_matrix::sparse_matrix() : row_start{0} {}

int sparse_matrix::find(int row, int col) const {
	if (row < 0 || row >= rows()) return -1;
	const auto first = col_index.begin() + row_start[row];
	const auto last = col_index.begin() + row_start[row + 1];
	// The binary search stays inside the row's range; a row past the end gives -1.
	const auto it = std::lower_bound(first, last, col);
	if (it == last || *it != col) return -1;
	return static_cast<int>(it - col_index.begin());
}

void sparse_matrix::insertEntry(int pos, int row, int col, int delta, int N, double x) {
	V.insert(V.begin() + pos, delta);
	VN.insert(VN.begin() + pos, delta / static_cast<double>(N));
	VC.insert(VC.begin() + pos, delta / x);
	col_index.insert(col_index.begin() + pos, col);
	// Later rows start one entry further on; without this their ranges would take in the new
	// entry.
	for (size_t r = static_cast<size_t>(row) + 1; r < row_start.size(); r++) row_start[r]++;
}

void sparse_matrix::checkIndex(int row, int col) const {
	if (row < 0 || col < 0)
		throw myException("Negative row or column (" + std::to_string(row) + ", " + std::to_string(col) + ") in a piece transition matrix");
}

int sparse_matrix::set(int row, int col, int delta, int N, double w) {
	checkIndex(row, col);
	// x is the denominator of the conditional value: the pool size times the row weight.
	const double x = static_cast<double>(N) * w;
	if (row < rows()) {
		const int first = row_start[row], last = row_start[row + 1];
		// Every entry of the row is refreshed, not only the one changed: the
		// row weight changed with it.
		for (int e = first; e < last; e++) VC[e] = V[e] / x;
		const auto it = std::lower_bound(col_index.begin() + first, col_index.begin() + last, col);
		const int pos = static_cast<int>(it - col_index.begin());
		if (pos < last && col_index[pos] == col) {
			V[pos] += delta;
			VN[pos] = V[pos] / static_cast<double>(N);
			VC[pos] = V[pos] / x;
			return V[pos];
		}
		insertEntry(pos, row, col, delta, N, x);
		return delta;
	}
	// Rows up to `row` are created empty; the new entry goes last.
	row_start.resize(static_cast<size_t>(row) + 2, row_start.back());
	row_start.back()++;
	V.push_back(delta);
	VN.push_back(delta / static_cast<double>(N));
	VC.push_back(delta / x);
	col_index.push_back(col);
	return delta;
}

void sparse_matrix::count(int row, int col, int delta) {
	checkIndex(row, col);
	if (row < rows()) {
		const int first = row_start[row], last = row_start[row + 1];
		const auto it = std::lower_bound(col_index.begin() + first, col_index.begin() + last, col);
		const int pos = static_cast<int>(it - col_index.begin());
		if (pos < last && col_index[pos] == col) V[pos] += delta;
		else insertEntry(pos, row, col, delta, 1, 1.0);
		return;
	}
	row_start.resize(static_cast<size_t>(row) + 2, row_start.back());
	row_start.back()++;
	V.push_back(delta);
	VN.push_back(0.0);
	VC.push_back(0.0);
	col_index.push_back(col);
}

void sparse_matrix::refresh(int row, int N, double w) {
	const double x = static_cast<double>(N) * w;
	for (int e = row_start[row]; e < row_start[row + 1]; e++) {
		VN[e] = V[e] / static_cast<double>(N);
		VC[e] = V[e] / x;
	}
}

void sparse_matrix::purge(int row, int col) {
	const int pos = find(row, col);
	// Counts are integers, so only an entry at 0 or below is removed; an absent one is left alone.
	if (pos < 0 || static_cast<double>(V[pos]) > 1e-8) return;
	V.erase(V.begin() + pos);
	VN.erase(VN.begin() + pos);
	VC.erase(VC.begin() + pos);
	col_index.erase(col_index.begin() + pos);
	for (size_t r = static_cast<size_t>(row) + 1; r < row_start.size(); r++) row_start[r]--;
	// An emptied row has two equal starts; removing one merges it away and renumbers later rows
	// down by one.
	if (row_start[row] == row_start[row + 1]) row_start.erase(row_start.begin() + row);
	// A column is dropped only when no row uses it; larger column numbers then move down by one.
	if (std::find(col_index.begin(), col_index.end(), col) == col_index.end())
		for (int& c : col_index)
			if (c > col) c--;
}

int sparse_matrix::getV(int row, int col) const {
	const int pos = find(row, col);
	return pos < 0 ? 0 : V[pos];
}

double sparse_matrix::getVN(int row, int col) const {
	const int pos = find(row, col);
	return pos < 0 ? 0.0 : VN[pos];
}

double sparse_matrix::getVC(int row, int col) const {
	const int pos = find(row, col);
	return pos < 0 ? 0.0 : VC[pos];
}

int sparse_matrix::sum() const {
	int total = 0;
	for (const int v : V) total += v;
	return total;
}

void sparse_matrix::matrix(std::vector<std::vector<int>>& out) const {
	// Width is the largest stored column plus one, or 0 for an empty matrix.
	const int width = col_index.empty() ? 0 : *std::max_element(col_index.begin(), col_index.end()) + 1;
	out.assign(rows(), std::vector<int>(width, 0));
	for (int r = 0; r < rows(); r++)
		for (int e = row_start[r]; e < row_start[r + 1]; e++) out[r][col_index[e]] = V[e];
}
