// Compressed-row move counts: layout after each change, dropping of emptied
// rows and columns, and long random runs against a dense model.

#include <map>
#include <random>


#include <gtest/gtest.h>

#include "common/throws.h"

#include "objects/sparse_matrix.h"

namespace {

struct csr {
	std::vector<int> V, row_start, col_index;
};

void expectLayout(const sparse_matrix& m, const csr& want, const std::string& what) {
	EXPECT_EQ(m.V, want.V) << what;
	EXPECT_EQ(m.row_start, want.row_start) << what;
	EXPECT_EQ(m.col_index, want.col_index) << what;
	ASSERT_EQ(m.VN.size(), m.V.size()) << what;
	ASSERT_EQ(m.VC.size(), m.V.size()) << what;
}

}  // namespace

TEST(SparseMatrix, EmptyMatrixReadsAsZero) {
	sparse_matrix m;
	expectLayout(m, {{}, {0}, {}}, "new");
	EXPECT_EQ(m.rows(), 0);
	EXPECT_EQ(m.sum(), 0);
	for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 0}, {3, 2}}) {
		EXPECT_EQ(m.getV(r, c), 0);
		EXPECT_EQ(m.getVN(r, c), 0.0);
		EXPECT_EQ(m.getVC(r, c), 0.0);
	}
	std::vector<std::vector<int>> dense{{1, 2}};
	m.matrix(dense);
	EXPECT_TRUE(dense.empty());
}

TEST(SparseMatrix, SetPlacesEntriesInRowAndColumnOrder) {
	struct Step {
		int row, col, delta;
		csr want;
	};
	// N = 10 throughout; the weights do not change the layout.
	const std::vector<Step> steps = {
		{1, 2, 1, {{1}, {0, 0, 1}, {2}}},                    // row 0 created empty
		{1, 0, 2, {{2, 1}, {0, 0, 2}, {0, 2}}},              // before the row's first entry
		{0, 3, 1, {{1, 2, 1}, {0, 1, 3}, {3, 0, 2}}},        // into an empty row: later rows shift
		{1, 5, 1, {{1, 2, 1, 1}, {0, 1, 4}, {3, 0, 2, 5}}},  // after the row's last entry
		{1, 2, 3, {{1, 2, 4, 1}, {0, 1, 4}, {3, 0, 2, 5}}},  // existing entry
		{3, 1, 1, {{1, 2, 4, 1, 1}, {0, 1, 4, 4, 5}, {3, 0, 2, 5, 1}}},  // rows 2 and 3 appended
	};
	sparse_matrix m;
	for (size_t i = 0; i < steps.size(); i++) {
		m.set(steps[i].row, steps[i].col, steps[i].delta, 10, 0.5);
		expectLayout(m, steps[i].want, "step " + std::to_string(i));
	}
	EXPECT_EQ(m.sum(), 9);
	std::vector<std::vector<int>> dense;
	m.matrix(dense);
	const std::vector<std::vector<int>> want = {{0, 0, 0, 1, 0, 0}, {2, 0, 4, 0, 0, 1}, {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
	EXPECT_EQ(dense, want);
}

TEST(SparseMatrix, SetRefreshesTheConditionalValuesOfTheWholeRow) {
	sparse_matrix m;
	m.set(0, 0, 1, 4, 0.25);
	m.set(0, 1, 1, 4, 0.5);
	EXPECT_DOUBLE_EQ(m.getVC(0, 0), 0.5);
	EXPECT_DOUBLE_EQ(m.getVC(0, 1), 0.5);
	EXPECT_DOUBLE_EQ(m.getVN(0, 1), 0.25);
	// The row weight drops to 1/4 with the second entry's removal.
	m.set(0, 1, -1, 4, 0.25);
	EXPECT_EQ(m.getV(0, 1), 0);
	EXPECT_DOUBLE_EQ(m.getVC(0, 0), 1.0);
	EXPECT_EQ(m.getVC(0, 1), 0.0);
	m.purge(0, 1);
	expectLayout(m, {{1}, {0, 1}, {0}}, "purged");
}

TEST(SparseMatrix, PurgeDropsEmptiedEntriesRowsAndColumns) {
	struct Case {
		const char* name;
		int row, col;
		csr want;
	};
	// Start: row 0 {0:1, 2:1}, row 1 {1:1}, row 2 {0:2, 3:1}; (1,1) and
	// (0,2) are lowered to 0 before the purge under test.
	const std::vector<Case> cases = {
		{"row and column emptied", 1, 1, {{1, 0, 2, 1}, {0, 2, 4}, {0, 1, 0, 2}}},
		{"column emptied, row kept", 0, 2, {{1, 0, 2, 1}, {0, 1, 2, 4}, {0, 1, 0, 2}}},
		{"entry with a count left", 2, 0, {{1, 0, 0, 2, 1}, {0, 2, 3, 5}, {0, 2, 1, 0, 3}}},
		{"no such entry", 1, 3, {{1, 0, 0, 2, 1}, {0, 2, 3, 5}, {0, 2, 1, 0, 3}}},
	};
	for (const Case& c : cases) {
		sparse_matrix m;
		m.set(0, 0, 1, 5, 0.4);
		m.set(0, 2, 1, 5, 0.4);
		m.set(1, 1, 1, 5, 0.2);
		m.set(2, 0, 2, 5, 0.6);
		m.set(2, 3, 1, 5, 0.6);
		m.set(1, 1, -1, 5, 0.2);
		m.set(0, 2, -1, 5, 0.2);
		m.purge(c.row, c.col);
		expectLayout(m, c.want, c.name);
	}
}

TEST(SparseMatrix, NegativeIndexIsRefused) {
	sparse_matrix m;
	EXPECT_FAILS_WITH(m.set(-1, 0, 1, 2, 0.5), "Negative row or column (-1, 0)");
}

// The graph's use: rows and columns appended one past the end, counts
// raised and lowered, purges after every lowering. A dense model with
// explicit renumbering must agree on every count, joint and conditional
// value.
TEST(SparseMatrix, RandomChangesMatchDenseModel) {
	std::mt19937 rng(17);
	for (int run = 0; run < 20; run++) {
		const int N = 40;
		sparse_matrix m;
		std::vector<std::vector<int>> dense;  // [row][col]
		std::vector<double> weight;           // [row] last weight given
		int cols = 0;
		for (int step = 0; step < 300; step++) {
			const int rows = static_cast<int>(dense.size());
			const bool lower = rows > 0 && std::uniform_int_distribution<int>(0, 2)(rng) == 0;
			if (lower) {
				std::vector<std::pair<int, int>> present;
				for (int r = 0; r < rows; r++)
					for (int c = 0; c < cols; c++)
						if (dense[r][c] > 0) present.push_back({r, c});
				const auto [r, c] = present[std::uniform_int_distribution<size_t>(0, present.size() - 1)(rng)];
				const double w = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
				m.set(r, c, -1, N, w);
				m.purge(r, c);
				dense[r][c]--;
				weight[r] = w;
				bool colEmpty = true;
				for (const auto& row : dense) colEmpty = colEmpty && row[c] == 0;
				if (colEmpty) {
					for (auto& row : dense) row.erase(row.begin() + c);
					cols--;
				}
				bool rowEmpty = true;
				for (const int v : dense[r]) rowEmpty = rowEmpty && v == 0;
				if (rowEmpty) {
					dense.erase(dense.begin() + r);
					weight.erase(weight.begin() + r);
				}
			} else {
				const int r = std::uniform_int_distribution<int>(0, rows)(rng);
				const int c = std::uniform_int_distribution<int>(0, cols)(rng);
				const double w = std::uniform_real_distribution<double>(0.1, 1.0)(rng);
				m.set(r, c, 1, N, w);
				if (r == rows) dense.emplace_back(cols, 0), weight.push_back(w);
				if (c == cols) {
					for (auto& row : dense) row.push_back(0);
					cols++;
				}
				dense[r][c]++;
				weight[r] = w;
			}
			ASSERT_EQ(m.rows(), static_cast<int>(dense.size())) << "run " << run << " step " << step;
			for (int r = 0; r < m.rows(); r++)
				for (int c = 0; c < cols; c++) {
					ASSERT_EQ(m.getV(r, c), dense[r][c]) << "run " << run << " step " << step << " at " << r << "," << c;
					if (dense[r][c] == 0) continue;
					ASSERT_EQ(m.getVN(r, c), dense[r][c] / static_cast<double>(N));
					ASSERT_DOUBLE_EQ(m.getVC(r, c), dense[r][c] / (N * weight[r]));
				}
			for (int e = 0; e < m.entries(); e++) ASSERT_LT(m.col_index[e], cols);
		}
	}
}
