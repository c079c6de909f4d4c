#pragma once
// Shared by the matrix module tests: seeded matrices, products and
// residuals on row-major arrays, a scratch working directory, and output
// capture.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace matrix_test {

// [n][n] row-major
using Matrix = std::vector<double>;

// Entries uniform in [-1, 1).
Matrix random_matrix(int rows, int cols, std::uint64_t seed);
Matrix random_symmetric(int n, std::uint64_t seed);
// R R' + n I: well conditioned.
Matrix random_spd(int n, std::uint64_t seed);
// B B' with B of n - 1 columns: symmetric, rank n - 1.
Matrix random_singular(int n, std::uint64_t seed);
Matrix identity(int n);

// [rows][cols] = a[rows][inner] b[inner][cols]
Matrix multiply(const Matrix& a, const Matrix& b, int rows, int inner, int cols);
Matrix transpose(const Matrix& a, int rows, int cols);
double max_abs_diff(const Matrix& a, const Matrix& b);
double max_abs(const Matrix& a);

// Largest |(A v)_k - lambda (B v)_k| for the row vector v; B = NULL is I.
double eigen_residual(const Matrix& a, const double* b, const double* v, double lambda, int n);

// Value of vector b up to sign: true when v = +b or v = -b within tol.
bool same_up_to_sign(const double* v, const double* b, int n, double tol);

// "%8.4f " per value, a line end per row: the trace file's matrix dump.
std::string dump(const Matrix& m, int n);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Makes a fresh directory and works in it until destroyed; the trace
// file of the front ends is written to the current directory, and tests
// run in parallel.
class ScratchDir {
public:
	ScratchDir();
	~ScratchDir();
	ScratchDir(const ScratchDir&) = delete;
	ScratchDir& operator=(const ScratchDir&) = delete;
	[[nodiscard]] const std::string& path() const { return path_; }

private:
	std::string path_;
	std::string previous_;
};

} // namespace matrix_test
