#pragma once
// Integer counts of piece-to-piece moves between two consecutive blocks of
// the graph copying model, in compressed rows, with the joint (count / N)
// and conditional (count / (N x row weight)) value of every stored entry
// kept beside the count so that the model's passes read them without
// dividing.
//
// Rows and columns are piece numbers of the two blocks: when a row or a
// column loses its last entry it is dropped and the later ones move down
// one number, as the pieces of the blocks do. Changed only by the thread
// that owns the graph (between batches); read by any number of threads.

#include <cstdint>
#include <vector>

class sparse_matrix {
public:
	// [entry], row 0 first, then row 1, ..., columns ascending within a row
	std::vector<int> V;          // count
	std::vector<double> VN;      // count / N
	std::vector<double> VC;      // count / (N x w), w the row weight of its last update
	std::vector<int> row_start;  // [rows + 1] entries of row r: row_start[r] .. row_start[r+1]-1
	std::vector<int> col_index;  // [entry] column

	sparse_matrix();

	int rows() const { return static_cast<int>(row_start.size()) - 1; }
	int entries() const { return static_cast<int>(V.size()); }

	// Changes the count of (row, col) by delta, creating the entry (and any
	// missing rows up to `row`) when absent, and refreshes the conditional
	// value of every entry of the row with the weight w. Returns the new
	// count (the graph checks that a removal left no negative count).
	int set(int row, int col, int delta, int N, double w);
	// Bulk filling: changes the count only, as set() would, leaving the
	// row's joint and conditional values to a later refresh().
	void count(int row, int col, int delta);
	// Joint and conditional values of every entry of the row from its
	// counts, as set() leaves them when its weight is w.
	void refresh(int row, int N, double w);
	// Drops (row, col) once its count has fallen to 0 or below, then the row
	// if it is now empty and the column if no entry uses it any more.
	void purge(int row, int col);

	// 0 for an absent entry or a row out of range.
	int getV(int row, int col) const;
	double getVN(int row, int col) const;
	double getVC(int row, int col) const;
	int sum() const;
	// Dense copy: [rows][largest column + 1] counts, 0 where nothing is stored.
	void matrix(std::vector<std::vector<int>>& out) const;

private:
	// Position of (row, col) in the entry arrays, or -1.
	int find(int row, int col) const;
	void insertEntry(int pos, int row, int col, int delta, int N, double x);
	void checkIndex(int row, int col) const;
};
