// The row-major front ends: results checked by residuals on seeded
// matrices (either sign of an eigenvector accepted, so any LAPACK build
// passes), inputs left as documented, and the trace file's exact text.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "matrix_helpers.h"
#include "test_host.h"
#include "varnel.h"

using namespace matrix_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The front ends append to this file in the current directory, so every test that may write it
// first enters its own ScratchDir.
const char* const trace = "varnel.dbg";

// Compares the raw bytes of each double, so a 0.0 that turns into -0.0 counts as a change and NaN
// compares equal to itself, unlike with ==. The ASSERTs end only this helper, not the calling
// test.
void expect_bitwise_equal(const Matrix& a, const Matrix& b, const char* what)
{
	ASSERT_EQ(a.size(), b.size()) << what;
	for (std::size_t i = 0; i < a.size(); i++)
		ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << what << " changed at " << i;
}

} // namespace

TEST(Varnel, EigenvaluesOfTwoByTwoInDecreasingOrder)
{
	Matrix m = { 2, 1, 1, 2 };
	double evals[2];
	// Expected in decreasing order: [[2,1],[1,2]] has eigenvalues 3 and 1, so evals[0] is 3.
	eigvals(m.data(), evals, 2);
	EXPECT_NEAR(evals[0], 3.0, 1e-14);
	EXPECT_NEAR(evals[1], 1.0, 1e-14);
	EXPECT_EQ(m, (Matrix{ 2, 1, 1, 2 }));
}

TEST(Varnel, EigenvectorsOfDiagonalAreTheAxes)
{
	Matrix m = { 1, 0, 0, 0, 5, 0, 0, 0, 3 };
	double evals[3], evecs[9];
	eigvecs(m.data(), evals, evecs, 3);
	EXPECT_NEAR(evals[0], 5, 1e-14);
	EXPECT_NEAR(evals[1], 3, 1e-14);
	EXPECT_NEAR(evals[2], 1, 1e-14);
	// Row i of evecs belongs to evals[i]: eigenvalue 5 sits on the second axis, 3 on the third and
	// 1 on the first.
	const double axes[3][3] = { { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } };
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(same_up_to_sign(&evecs[i * 3], axes[i], 3, 1e-14)) << "row " << i;
}

struct EigenCase {
	const char* kind;
	int n;
	std::uint64_t seed;
};

// gtest calls this to print the parameter in failure messages.
void PrintTo(const EigenCase& c, std::ostream* os)
{
	*os << c.kind << " n=" << c.n << " seed=" << c.seed;
}

class VarnelEigen : public testing::TestWithParam<EigenCase> {};

TEST_P(VarnelEigen, RowsAreOrthonormalEigenvectorsInDecreasingOrder)
{
	const EigenCase& c = GetParam();
	const int n = c.n;
	std::string kind = c.kind;
	// Any kind other than "spd" or "singular" gives a plain symmetric matrix.
	Matrix a = kind == "spd" ? random_spd(n, c.seed)
		: kind == "singular" ? random_singular(n, c.seed)
		: random_symmetric(n, c.seed);
	const Matrix original = a;

	std::vector<double> values(n), evals(n);
	Matrix evecs(static_cast<std::size_t>(n) * n);
	eigvals(a.data(), values.data(), n);
	expect_bitwise_equal(a, original, "eigvals input");
	eigvecs(a.data(), evals.data(), evecs.data(), n);
	expect_bitwise_equal(a, original, "eigvecs input");

	// Tolerances grow with size and entries: for n = 40 with every entry below 1, scale is 40 and
	// the bound is 4e-11.
	double scale = std::max(1.0, max_abs(original)) * n;
	double trace_sum = 0.0, value_sum = 0.0;
	for (int i = 0; i < n; i++) {
		EXPECT_NEAR(values[i], evals[i], 1e-12 * scale);
		if (i > 0) {
			EXPECT_GE(evals[i - 1], evals[i]);
		}
		EXPECT_LT(eigen_residual(original, nullptr, &evecs[i * n], evals[i], n), 1e-12 * scale) << "row " << i;
		trace_sum += original[i * n + i];
		value_sum += evals[i];
	}
	// The sum of the eigenvalues must equal the trace of the input.
	EXPECT_NEAR(trace_sum, value_sum, 1e-12 * scale);
	// With orthonormal rows, evecs times its transpose is the identity.
	Matrix gram = multiply(evecs, transpose(evecs, n, n), n, n, n);
	EXPECT_LT(max_abs_diff(gram, identity(n)), 1e-12 * n);
	if (kind == "spd") {
		EXPECT_GT(evals[n - 1], 0.0);
	}
	if (kind == "singular") {
		EXPECT_NEAR(evals[n - 1], 0.0, 1e-12 * scale);
	}
}

INSTANTIATE_TEST_SUITE_P(Seeded, VarnelEigen,
	testing::Values(EigenCase{ "symmetric", 1, 1 }, EigenCase{ "symmetric", 2, 2 },
		EigenCase{ "symmetric", 7, 3 }, EigenCase{ "symmetric", 40, 4 }, EigenCase{ "spd", 2, 5 },
		EigenCase{ "spd", 25, 6 }, EigenCase{ "singular", 2, 7 }, EigenCase{ "singular", 30, 8 }),
	[](const testing::TestParamInfo<EigenCase>& info) {
		// Test names are kind_n; each listed kind and size pair is unique, so the names do not
		// clash.
		return std::string(info.param.kind) + "_" + std::to_string(info.param.n);
	});

TEST(Varnel, CholeskyFactorsTheUpperTriangleAndKeepsTheLower)
{
	for (int n : { 1, 2, 9 }) {
		Matrix a = random_spd(n, 100 + n);
		Matrix m = a;
		chdecomp(m.data(), n);
		Matrix u(a.size(), 0.0);
		for (int i = 0; i < n; i++)
			for (int j = 0; j < n; j++) {
				// On and above the diagonal m holds the factor U; below it the input must be left
				// exactly as it was, and U'U must give back A.
				if (j >= i)
					u[i * n + j] = m[i * n + j];
				else
					EXPECT_EQ(m[i * n + j], a[i * n + j]) << "lower (" << i << ", " << j << ")";
			}
		EXPECT_LT(max_abs_diff(multiply(transpose(u, n, n), u, n, n, n), a), 1e-12 * n * n) << "n = " << n;
	}

	Matrix singular = random_singular(4, 9);
	CaptureStdout();
	chdecomp(singular.data(), 4);
	std::string out = GetCapturedStdout();
	// rfind at position 0 checks only the prefix, since the minor index that follows depends on
	// the seeded data.
	EXPECT_EQ(out.rfind("error (CDC): minor not positive definite", 0), 0u) << out;
}

TEST(Varnel, InverseOfSeededMatrices)
{
	ScratchDir dir;
	for (int n : { 1, 2, 5, 30 }) {
		for (bool spd : { false, true }) {
			Matrix a = spd ? random_spd(n, 200 + n) : random_matrix(n, n, 300 + n);
			for (int i = 0; i < n; i++)
				a[i * n + i] += spd ? 0.0 : 3.0; // keep it well conditioned
			Matrix inv = a;
			inverse(inv.data(), n);
			EXPECT_LT(max_abs_diff(multiply(a, inv, n, n, n), identity(n)), 1e-12 * n) << "n = " << n;
			EXPECT_LT(max_abs_diff(multiply(inv, a, n, n, n), identity(n)), 1e-12 * n) << "n = " << n;
		}
	}
}

TEST(Varnel, InverseAppendsBothMatricesToTheTrace)
{
	ScratchDir dir;
	write_file(trace, "earlier run\n");
	Matrix m = { 4, 1, 2, 3 };
	inverse(m.data(), 2);
	// [[4,1],[2,3]] has determinant 10, so its inverse is [[3,-1],[-2,4]] / 10.
	EXPECT_NEAR(m[0], 0.3, 1e-15);
	EXPECT_NEAR(m[1], -0.1, 1e-15);
	EXPECT_NEAR(m[2], -0.2, 1e-15);
	EXPECT_NEAR(m[3], 0.4, 1e-15);
	// the matrix as it lies after transposition, then its inverse
	const std::string once = "matrix U\n"
							 "  4.0000   2.0000 \n"
							 "  1.0000   3.0000 \n"
							 "inverse of matrix U\n"
							 "  0.3000  -0.2000 \n"
							 " -0.1000   0.4000 \n";
	// The trace is appended to, so earlier content stays in front.
	EXPECT_EQ(read_file(trace), "earlier run\n" + once);

	Matrix id = identity(3);
	inverse(id.data(), 3);
	// Vector == compares with ==, where -0.0 equals 0.0, so negative zeros pass here; the trace
	// then shows the result transposed back.
	EXPECT_EQ(id, identity(3)); // LAPACK may leave some zeros negative
	EXPECT_EQ(read_file(trace), "earlier run\n" + once + "matrix U\n" + dump(identity(3), 3)
		+ "inverse of matrix U\n" + dump(transpose(id, 3, 3), 3));
}

// Every value goes through the trace's own number formatting: awkward
// magnitudes, signs, ties and non-finite values must read as printf's.
TEST(Varnel, TraceValuesReadAsPrintfWouldWriteThem)
{
	ScratchDir dir;
	const int n = 40;
	Matrix a = random_matrix(n, n, 77);
	const double awkward[] = { 0.03125, -0.03125, 0.00005, -0.00005, 1e-300, -1e-300, -0.0, 0.0,
		12345.6789, -9999.99995, 1e14, -1e15, 1e300, -1e300, INFINITY, -INFINITY, NAN,
		4.9e-324, 0.99995, 2.5e-5, 7.5e-5, 123456789.00005 };
	int k = 0;
	for (double x : awkward)
		a[37 * (k++) + 1] = x; // off the diagonal
	for (int i = 0; i < n; i++) // spread of magnitudes, still invertible
		a[i * n + i] += std::ldexp(1.0, i - 20);
	Matrix transposed = transpose(a, n, n);
	Matrix m = a;
	inverse(m.data(), n);
	std::string text = read_file(trace);
	// The input is dumped as it lies after transposition, and the inverse is dumped transposed the
	// same way.
	std::string head = "matrix U\n" + dump(transposed, n) + "inverse of matrix U\n";
	ASSERT_EQ(text.substr(0, head.size()), head);
	EXPECT_EQ(text.substr(head.size()), dump(transpose(m, n, n), n));
}

TEST(Varnel, TraceIsSkippedWhenItCannotBeOpened)
{
	ScratchDir dir;
	// A directory with the trace's name makes opening it fail.
	ASSERT_EQ(mkdir(trace, 0700), 0); // a directory cannot be opened for appending
	Matrix m = { 4, 1, 2, 3 };
	inverse(m.data(), 2);
	EXPECT_NEAR(m[0], 0.3, 1e-15);
	Matrix a = { 2, 0, 0, 6 }, b = identity(2), evec(4);
	double eval[2];
	geneigsolve(a.data(), b.data(), evec.data(), eval, 2);
	// geneigsolve gives eigenvalues in decreasing order: 6 before 2 for diag(2, 6) with B = I.
	EXPECT_NEAR(eval[0], 6, 1e-14);
	EXPECT_TRUE(std::filesystem::is_directory(trace));
}

TEST(Varnel, InverseOfSingularMatrixReportsIt)
{
	ScratchDir dir;
	Matrix m = { 1, 2, 3, 2, 4, 6, 1, 0, 1 }; // second row twice the first
	CaptureStdout();
	inverse(m.data(), 3);
	// Both lines carry LAPACK's 1-based pivot index 3: the third pivot vanishes once the second
	// row cancels against the first.
	EXPECT_EQ(GetCapturedStdout(), "error (INVERSE): singular matrix 3\nerror (INVERSE): singular matrix 3\n");
}

TEST(Varnel, SolveLeavesItsInputs)
{
	for (int n : { 1, 2, 6, 50 }) {
		Matrix a = random_matrix(n, n, 400 + n);
		for (int i = 0; i < n; i++)
			a[i * n + i] += 4.0;
		Matrix b = random_matrix(n, 1, 500 + n);
		Matrix a0 = a, b0 = b;
		Matrix v(n);
		solve(a.data(), b.data(), v.data(), n);
		expect_bitwise_equal(a, a0, "solve matrix");
		expect_bitwise_equal(b, b0, "solve right-hand side");
		// Checks A v = b against the saved copies.
		EXPECT_LT(max_abs_diff(multiply(a0, v, n, n, 1), b0), 1e-12 * n) << "n = " << n;
	}
	// not symmetric: the transpose would give another answer
	Matrix a = { 4, 1, 2, 3 }, b = { 6, 8 }, v(2);
	solve(a.data(), b.data(), v.data(), 2);
	// Row-major: 4*1 + 1*2 = 6 and 2*1 + 3*2 = 8.
	EXPECT_NEAR(v[0], 1, 1e-14);
	EXPECT_NEAR(v[1], 2, 1e-14);
}

TEST(Varnel, SolveWithSingularMatrixPrintsLapacksIndex)
{
	// column 1 is twice column 0: the second pivot vanishes
	Matrix a = { 1, 2, 0, 2, 4, 0, 0, 0, 1 }, b = { 1, 1, 1 }, v(3);
	CaptureStdout();
	solve(a.data(), b.data(), v.data(), 3);
	// LAPACK counts pivots from 1, so the second pivot prints as 2.
	EXPECT_EQ(GetCapturedStdout(), "error (SOLVE): singular matrix 2\n");
}

TEST(Varnel, PacksRowsFromTheDiagonalOn)
{
	Matrix m = { 0, 1, 2, 10, 11, 12, 20, 21, 22 };
	double packed[6];
	packsym(packed, m.data(), 3);
	// Row 0 gives 0, 1, 2; row 1 from its diagonal gives 11, 12; row 2 gives 22.
	EXPECT_EQ(std::vector<double>(packed, packed + 6), (std::vector<double>{ 0, 1, 2, 11, 12, 22 }));
}

TEST(Varnel, GeneralizedProblemOnSeededMatrices)
{
	ScratchDir dir;
	for (int n : { 1, 2, 3, 12 }) {
		Matrix a = random_symmetric(n, 600 + n), b = random_spd(n, 700 + n);
		Matrix a0 = a, b0 = b;
		Matrix evec(static_cast<std::size_t>(n) * n);
		std::vector<double> eval(n);
		geneigsolve(a.data(), b.data(), evec.data(), eval.data(), n);
		expect_bitwise_equal(a, a0, "A");
		expect_bitwise_equal(b, b0, "B");
		for (int i = 0; i < n; i++) {
			if (i > 0) {
				EXPECT_GE(eval[i - 1], eval[i]);
			}
			EXPECT_LT(eigen_residual(a0, b0.data(), &evec[i * n], eval[i], n), 1e-11) << "n = " << n << " row " << i;
			// B-normalised: v' B v = 1
			Matrix v(evec.begin() + i * n, evec.begin() + (i + 1) * n);
			Matrix bv = multiply(b0, v, n, n, 1);
			double vbv = 0.0;
			for (int k = 0; k < n; k++)
				vbv += v[k] * bv[k];
			// Each eigenvector is scaled so that v' B v = 1.
			EXPECT_NEAR(vbv, 1.0, 1e-12);
		}
	}
}

TEST(Varnel, GeneralizedProblemWithIdentityGivesTheEigenvalues)
{
	ScratchDir dir;
	const int n = 6;
	Matrix a = random_symmetric(n, 800), b = identity(n), evec(n * n);
	std::vector<double> eval(n), plain(n);
	geneigsolve(a.data(), b.data(), evec.data(), eval.data(), n);
	eigvals(a.data(), plain.data(), n);
	for (int i = 0; i < n; i++)
		EXPECT_NEAR(eval[i], plain[i], 1e-13);
}

TEST(Varnel, GeneralizedProblemAppendsBothInputsToTheTrace)
{
	ScratchDir dir;
	Matrix a = { 2, 0.5, 0.5, 6 }, b = { 1, 0, 0, 2 }, evec(4);
	double eval[2];
	geneigsolve(a.data(), b.data(), evec.data(), eval, 2);
	// Only the two inputs are written to the trace, A and then B, with no results.
	EXPECT_EQ(read_file(trace), "matrix A\n"
								"  2.0000   0.5000 \n"
								"  0.5000   6.0000 \n"
								"matrix B\n"
								"  1.0000   0.0000 \n"
								"  0.0000   2.0000 \n");
}

TEST(Varnel, OrdersOfZeroOrLessTouchNothing)
{
	ScratchDir dir;
	for (int n : { 0, -2 }) {
		CaptureStdout();
		eigvals(nullptr, nullptr, n);
		eigvecs(nullptr, nullptr, nullptr, n);
		chdecomp(nullptr, n);
		inverse(nullptr, n);
		solve(nullptr, nullptr, nullptr, n);
		packsym(nullptr, nullptr, n);
		geneigsolve(nullptr, nullptr, nullptr, nullptr, n);
		EXPECT_EQ(GetCapturedStdout(), "");
	}
	// No call with n <= 0 creates the trace file.
	EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST(VarnelDeathTest, SizesBeyondLapackIntegersAreRefusedBeforeTouchingTheMatrix)
{
	// The threadsafe style runs each death statement in a freshly started copy of the test binary
	// instead of a plain fork.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	double dummy[1] = { 0 };
	// 46341 squared is 2147488281, just above 2^31 - 1 = 2147483647; the one-element dummy is
	// never read, so the refusal comes before any matrix access.
	EXPECT_EXIT(inverse(dummy, 46341), testing::ExitedWithCode(1), "\\(inverse\\) order 46341 needs 2147488281 elements");
	EXPECT_EXIT(geneigsolve(dummy, dummy, dummy, dummy, 46341), testing::ExitedWithCode(1), "\\(geneigsolve\\) order 46341");
	// Packed storage needs n (n + 1) / 2 elements: 65536 * 65537 / 2 = 2147516416.
	EXPECT_EXIT(eigvals(dummy, dummy, 65536), testing::ExitedWithCode(1), "\\(eigvals\\) order 65536 needs 2147516416");
	EXPECT_EXIT(eigvecs(dummy, dummy, dummy, 65536), testing::ExitedWithCode(1), "\\(eigvecs\\) order 65536");
}
