// Helpers of the matrix module tests, and two guards that every test
// binary of the family shares.

#include "matrix_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// The allocation-failure death tests ask for more memory than exists;
// under AddressSanitizer calloc must then return NULL as it does without.
extern "C" const char* __asan_default_options()
{
	return "allocator_may_return_null=1";
}

namespace {

// The reference LAPACK stops the process with status 0 on an argument
// error, which ctest would count as a pass: an exit while a test is
// running is turned into a failure.
void exit_inside_test()
{
	// Exits inside a death-test child are expected, so only the main test process is stopped.
	const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
	if (info != nullptr && !::testing::internal::InDeathTestChild()) {
		std::fprintf(stderr, "process exited inside %s.%s\n", info->test_suite_name(), info->name());
		std::fflush(stderr);
		// _exit skips the remaining atexit handlers and gives a status ctest counts as a failure.
		_exit(3);
	}
}

// The value is kept only so the registration runs at static initialisation.
[[maybe_unused]] const int exit_guard_registered = std::atexit(exit_inside_test);

} // namespace

namespace matrix_test {

Matrix random_matrix(int rows, int cols, std::uint64_t seed)
{
	// Same seed, same matrix; entries uniform in [−1, 1), row-major.
	std::mt19937_64 rng(seed);
	std::uniform_real_distribution<double> u(-1.0, 1.0);
	Matrix m(static_cast<std::size_t>(rows) * cols);
	for (auto& x : m)
		x = u(rng);
	return m;
}

Matrix random_symmetric(int n, std::uint64_t seed)
{
	Matrix r = random_matrix(n, n, seed);
	Matrix s(r.size());
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			s[i * n + j] = 0.5 * (r[i * n + j] + r[j * n + i]);
	return s;
}

Matrix random_spd(int n, std::uint64_t seed)
{
	Matrix r = random_matrix(n, n, seed);
	// R·Rᵀ is positive semidefinite; adding n to the diagonal raises every eigenvalue by n, making
	// it positive definite.
	Matrix s = multiply(r, transpose(r, n, n), n, n, n);
	for (int i = 0; i < n; i++)
		s[i * n + i] += n;
	return s;
}

Matrix random_singular(int n, std::uint64_t seed)
{
	// B·Bᵀ with B of n × (n − 1) has rank at most n − 1, so it is singular.
	Matrix b = random_matrix(n, n - 1, seed);
	return multiply(b, transpose(b, n, n - 1), n, n - 1, n);
}

Matrix identity(int n)
{
	Matrix m(static_cast<std::size_t>(n) * n, 0.0);
	for (int i = 0; i < n; i++)
		m[i * n + i] = 1.0;
	return m;
}

Matrix multiply(const Matrix& a, const Matrix& b, int rows, int inner, int cols)
{
	Matrix c(static_cast<std::size_t>(rows) * cols, 0.0);
	for (int i = 0; i < rows; i++)
		for (int k = 0; k < inner; k++)
			for (int j = 0; j < cols; j++)
				c[i * cols + j] += a[i * inner + k] * b[k * cols + j];
	return c;
}

Matrix transpose(const Matrix& a, int rows, int cols)
{
	Matrix t(a.size());
	for (int i = 0; i < rows; i++)
		for (int j = 0; j < cols; j++)
			t[j * rows + i] = a[i * cols + j];
	return t;
}

double max_abs_diff(const Matrix& a, const Matrix& b)
{
	double d = 0.0;
	for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
		d = std::max(d, std::fabs(a[i] - b[i]));
	// Sizes that differ give infinity, so any tolerance check fails.
	return a.size() == b.size() ? d : INFINITY;
}

double max_abs(const Matrix& a)
{
	double d = 0.0;
	for (double x : a)
		d = std::max(d, std::fabs(x));
	return d;
}

// Largest component of A·v − λ·B·v; a null b stands for the identity.
double eigen_residual(const Matrix& a, const double* b, const double* v, double lambda, int n)
{
	double worst = 0.0;
	for (int k = 0; k < n; k++) {
		double av = 0.0, bv = 0.0;
		for (int j = 0; j < n; j++) {
			av += a[k * n + j] * v[j];
			bv += (b ? b[k * n + j] : (k == j ? 1.0 : 0.0)) * v[j];
		}
		worst = std::max(worst, std::fabs(av - lambda * bv));
	}
	return worst;
}

// True when v matches b, or matches −b, entry by entry within tol.
bool same_up_to_sign(const double* v, const double* b, int n, double tol)
{
	bool plus = true, minus = true;
	for (int i = 0; i < n; i++) {
		plus = plus && std::fabs(v[i] - b[i]) <= tol;
		minus = minus && std::fabs(v[i] + b[i]) <= tol;
	}
	return plus || minus;
}

std::string dump(const Matrix& m, int n)
{
	std::string out;
	char buf[400];
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			std::snprintf(buf, sizeof buf, "%8.4f ", m[i * n + j]);
			out += buf;
		}
		out += '\n';
	}
	return out;
}

std::string read_file(const std::string& path)
{
	// Binary mode keeps the bytes as they are, with no line-end translation.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

void write_file(const std::string& path, const std::string& text)
{
	std::ofstream out(path, std::ios::binary);
	out << text;
}

ScratchDir::ScratchDir()
{
	previous_ = std::filesystem::current_path().string();
	// mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy.
	std::string pattern = (std::filesystem::temp_directory_path() / "matrix_test_XXXXXX").string();
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (mkdtemp(name.data()) == nullptr)
		ADD_FAILURE() << "cannot make a scratch directory";
	path_ = name.data();
	// Relative paths in the tests now resolve inside the scratch directory.
	std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir()
{
	// The error_code overloads keep the destructor from throwing.
	std::error_code ec;
	std::filesystem::current_path(previous_, ec);
	std::filesystem::remove_all(path_, ec);
}

} // namespace matrix_test
