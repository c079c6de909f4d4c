// The hand-written matrix helpers: textbook cases, residuals on seeded
// positive-definite matrices, and plain transcriptions of the textbook
// loops as oracles for the reordered ones (results must match bit for
// bit, since only the loop order differs).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "matops.h"
#include "matrix_helpers.h"
#include "test_host.h"

using namespace matrix_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// t(i, i) and below overwritten as the textbook inverts L in place.
Matrix textbook_pdinv(const Matrix& coeff, int n)
{
	// Works on a copy because choldc writes below the diagonal; the first loops invert L by
	// forward substitution, the second form the inverse as the transpose of that inverse times
	// itself.
	Matrix t = coeff;
	std::vector<double> p(n);
	choldc(t.data(), n, p.data());
	for (int i = 0; i < n; i++) {
		t[i * n + i] = 1.0 / p[i];
		for (int j = i + 1; j < n; j++) {
			double s = 0.0;
			for (int k = i; k < j; k++)
				s -= t[j * n + k] * t[k * n + i];
			t[j * n + i] = s / p[j];
		}
	}
	Matrix cinv(coeff.size());
	for (int i = 0; i < n; i++)
		for (int j = i; j < n; j++) {
			double s = 0.0;
			for (int k = j; k < n; k++)
				s += t[k * n + i] * t[k * n + j];
			// Each sum is stored at both mirror positions, so the result is exactly symmetric.
			cinv[j * n + i] = cinv[i * n + j] = s;
		}
	return cinv;
}

// The same accumulation order over k as the plain triple loop, so reordered loops that keep that
// order must match it bit for bit.
Matrix textbook_mulmat(const Matrix& b, const Matrix& c, int a1, int a2, int a3)
{
	Matrix t(static_cast<std::size_t>(a1) * a3, 0.0);
	for (int i = 0; i < a1; i++)
		for (int j = 0; j < a3; j++)
			for (int k = 0; k < a2; k++)
				t[i * a3 + j] += c[k * a3 + j] * b[i * a2 + k];
	return t;
}

void expect_identical(const Matrix& a, const Matrix& b)
{
	ASSERT_EQ(a.size(), b.size());
	// Bytes are compared, so -0.0 and 0.0 differ and NaNs are compared by bit pattern, where ==
	// would fail on them.
	EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

} // namespace

TEST(Matops, CholeskyOfTwoByTwo)
{
	Matrix a = { 4, 2, 2, 3 };
	double p[2];
	EXPECT_EQ(choldc(a.data(), 2, p), 1);
	EXPECT_DOUBLE_EQ(p[0], 2.0);
	EXPECT_DOUBLE_EQ(p[1], std::sqrt(2.0));
	EXPECT_DOUBLE_EQ(a[2], 1.0);
	EXPECT_EQ(a[0], 4);
	EXPECT_EQ(a[1], 2);
	EXPECT_EQ(a[3], 3);

	Matrix indefinite = { 1, 2, 2, 1 };
	// 1 − 2·2 < 0 at the second pivot, so no factor exists.
	EXPECT_EQ(choldc(indefinite.data(), 2, p), -1);

	// Seeding ans with 7 shows below whether a failing call writes to it.
	Matrix rhs = { 2, 1 }, ans = { 7, 7 }, prod = { 4, 2, 2, 3 };
	EXPECT_EQ(solvit(prod.data(), rhs.data(), 2, ans.data()), 1);
	EXPECT_NEAR(ans[0], 0.5, 1e-15);
	EXPECT_NEAR(ans[1], 0.0, 1e-15);
	EXPECT_EQ(solvit(indefinite.data(), rhs.data(), 2, ans.data()), -1);
	EXPECT_NEAR(ans[0], 0.5, 1e-15); // untouched
}

// A pivot that is NaN or infinite is no pivot: taken as one, both calls
// reported a positive-definite matrix, with a factor and a solution of NaN
// (or of zeros where no finite factor exists).
TEST(Matops, NanOrInfiniteEntriesGiveNoFactor)
{
	const double nan = std::nan("");
	const double inf = HUGE_VAL;
	const struct {
		const char* name;
		Matrix a;
		int status;
	} cases[] = {
		{ "NaN on the diagonal", { 4, 2, 0, 2, nan, 1, 0, 1, 5 }, -1 },
		{ "NaN off the diagonal", { 4, nan, 0, nan, 3, 1, 0, 1, 5 }, -1 },
		{ "NaN in the last pivot only", { 4, 2, 0, 2, 3, 1, 0, 1, nan }, -1 },
		{ "infinite diagonal", { inf, 2, 0, 2, 3, 1, 0, 1, 5 }, -1 },
		{ "infinite off the diagonal", { 4, inf, 0, inf, 3, 1, 0, 1, 5 }, -1 },
		{ "minus infinity on the diagonal", { 4, 2, 0, 2, -inf, 1, 0, 1, 5 }, -1 },
		{ "positive definite", { 4, 2, 0, 2, 3, 1, 0, 1, 5 }, 1 },
	};
	const int n = 3;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		Matrix f = c.a;
		std::vector<double> p(n, 0.0);
		EXPECT_EQ(choldc(f.data(), n, p.data()), c.status);

		Matrix prod = c.a, rhs = { 1, 2, 3 }, ans = { 7, 7, 7 };
		EXPECT_EQ(solvit(prod.data(), rhs.data(), n, ans.data()), c.status);
		// solvit must leave its matrix exactly as given, whether or not it succeeds.
		expect_identical(prod, c.a);
		if (c.status < 0) {
			EXPECT_EQ(ans, (Matrix{ 7, 7, 7 })); // untouched
			continue;
		}
		for (double v : p)
			EXPECT_TRUE(std::isfinite(v) && v > 0);
		EXPECT_LT(max_abs_diff(multiply(c.a, ans, n, n, 1), rhs), 1e-14);
	}
}

TEST(Matops, FactorSolveAndInverseOfSeededMatrices)
{
	for (int n : { 1, 2, 5, 24 }) {
		// A distinct seed per order; the tolerances below grow with n.
		Matrix a = random_spd(n, 900 + n);
		const Matrix a0 = a;

		Matrix f = a;
		std::vector<double> p(n);
		ASSERT_EQ(choldc(f.data(), n, p.data()), 1);
		// L is rebuilt from the entries below the diagonal and the pivots in p.
		Matrix l(a.size(), 0.0);
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < i; j++)
				l[i * n + j] = f[i * n + j];
			l[i * n + i] = p[i];
			for (int j = i; j < n; j++)
				EXPECT_EQ(f[i * n + j], a0[i * n + j]); // diagonal and above kept
		}
		EXPECT_LT(max_abs_diff(multiply(l, transpose(l, n, n), n, n, n), a0), 1e-12 * n);

		Matrix b = random_matrix(n, 1, 950 + n), x(n);
		cholsl(f.data(), n, p.data(), b.data(), x.data());
		EXPECT_LT(max_abs_diff(multiply(a0, x, n, n, 1), b), 1e-12 * n);

		// solvit is expected to do the same arithmetic as choldc followed by cholsl, so its answer
		// is compared bit for bit.
		Matrix ans(n), b0 = b;
		EXPECT_EQ(solvit(a.data(), b.data(), n, ans.data()), 1);
		expect_identical(a, a0);
		expect_identical(b, b0);
		expect_identical(ans, x);

		Matrix cinv(a.size());
		pdinv(cinv.data(), a.data(), n);
		expect_identical(a, a0);
		EXPECT_LT(max_abs_diff(multiply(a0, cinv, n, n, n), identity(n)), 1e-12 * n);
		EXPECT_EQ(cinv, transpose(cinv, n, n));
		expect_identical(cinv, textbook_pdinv(a0, n));

		// Filled with 99 so that any entry cholesky leaves unwritten, zeros above the diagonal
		// included, shows up against l.
		Matrix cf(a.size(), 99.0);
		cholesky(cf.data(), a.data(), n);
		expect_identical(a, a0);
		expect_identical(cf, l);
	}
}

TEST(Matops, InverseOfDiagonalHasTheReciprocals)
{
	// square roots and reciprocals all exact
	Matrix d = { 4, 0, 0, 0, 16, 0, 0, 0, 0.25 }, cinv(9);
	pdinv(cinv.data(), d.data(), 3);
	EXPECT_EQ(cinv, (Matrix{ 0.25, 0, 0, 0, 0.0625, 0, 0, 0, 4 }));
	// Passing one array as input and output must give the same result.
	pdinv(d.data(), d.data(), 3); // result over the input
	EXPECT_EQ(d, cinv);
}

TEST(Matops, ProductOfShapesAndAliases)
{
	const struct {
		int a1, a2, a3;
	} shapes[] = { { 1, 1, 1 }, { 2, 3, 4 }, { 5, 1, 2 }, { 3, 7, 1 }, { 16, 16, 16 }, { 9, 33, 6 } };
	for (const auto& s : shapes) {
		Matrix b = random_matrix(s.a1, s.a2, s.a1 * 100 + s.a2), c = random_matrix(s.a2, s.a3, s.a3 * 7 + 1);
		Matrix a(static_cast<std::size_t>(s.a1) * s.a3);
		mulmat(a.data(), b.data(), c.data(), s.a1, s.a2, s.a3);
		expect_identical(a, textbook_mulmat(b, c, s.a1, s.a2, s.a3));
	}

	Matrix b = random_matrix(4, 4, 1), c = random_matrix(4, 4, 2);
	Matrix expected = textbook_mulmat(b, c, 4, 4, 4);
	Matrix left = b;
	// The result written over either input, or over both, must still equal the product of the
	// inputs as given.
	mulmat(left.data(), left.data(), c.data(), 4, 4, 4);
	expect_identical(left, expected);
	Matrix right = c;
	mulmat(right.data(), b.data(), right.data(), 4, 4, 4);
	expect_identical(right, expected);
	Matrix square = b;
	mulmat(square.data(), square.data(), square.data(), 4, 4, 4);
	expect_identical(square, textbook_mulmat(b, b, 4, 4, 4));

	Matrix zeros(6, 5.0);
	// With no inner dimension every entry is an empty sum, and the null inputs are never read.
	mulmat(zeros.data(), nullptr, nullptr, 2, 0, 3); // empty inner dimension
	EXPECT_EQ(zeros, Matrix(6, 0.0));
}

TEST(Matops, StandardisedVector)
{
	Matrix b = { 1, 2, 3 }, a(3);
	// Mean 2 and deviations −1, 0, 1; the mean square is 2/3, so each deviation is divided by
	// √(2/3), giving ±√1.5.
	bal(a.data(), b.data(), 3);
	EXPECT_NEAR(a[0], -std::sqrt(1.5), 1e-15);
	EXPECT_EQ(a[1], 0.0);
	EXPECT_NEAR(a[2], std::sqrt(1.5), 1e-15);
	bal(b.data(), b.data(), 3);
	EXPECT_EQ(a, b);

	Matrix flat = { 2, 2 };
	// Equal entries have zero spread, and 0/0 gives NaN.
	bal(flat.data(), flat.data(), 2);
	EXPECT_TRUE(std::isnan(flat[0]) && std::isnan(flat[1]));
}

TEST(Matops, PrintLayout)
{
	Matrix m = { 1, -2.5, 3.25, 4 };
	CaptureStdout();
	pmat(m.data(), 2);
	// Each row: a "diag" line with its index and diagonal value, then the row, each value in %9.3f
	// followed by a space.
	EXPECT_EQ(GetCapturedStdout(), "pmat:\n"
								   "diag     0     1.000\n"
								   "    1.000    -2.500 \n"
								   "diag     1     4.000\n"
								   "    3.250     4.000 \n"
								   "\n\n");

	CaptureStdout();
	pmat(nullptr, 0);
	EXPECT_EQ(GetCapturedStdout(), "pmat:\n\n\n");
}

// Orders that are multiples of ten print every value too, ten to a line.
TEST(Matops, PrintShowsEveryValueTenToALine)
{
	for (int n : { 10, 12, 20 }) {
		Matrix m(static_cast<std::size_t>(n) * n);
		for (int i = 0; i < n * n; i++)
			m[i] = i;
		CaptureStdout();
		pmat(m.data(), n);
		std::string out = GetCapturedStdout();
		std::string expected = "pmat:\n";
		char buf[64];
		for (int i = 0; i < n; i++) {
			std::snprintf(buf, sizeof buf, "diag %5d %9.3f\n", i, m[i * n + i]);
			expected += buf;
			for (int j = 0; j < n; j++) {
				std::snprintf(buf, sizeof buf, "%9.3f ", m[i * n + j]);
				expected += buf;
				// For n = 12, lines break after columns 9 and 11.
				if (j % 10 == 9 || j == n - 1)
					expected += '\n';
			}
		}
		expected += "\n\n";
		EXPECT_EQ(out, expected) << "n = " << n;
	}
}

TEST(Matops, EmptyOrdersDoNothing)
{
	for (int n : { 0, -4 }) {
		double p[1] = { 7 };
		// Zero or negative orders touch none of the pointers; the factor and solve report success
		// and leave p alone.
		EXPECT_EQ(choldc(nullptr, n, p), 1);
		cholsl(nullptr, n, nullptr, nullptr, nullptr);
		EXPECT_EQ(solvit(nullptr, nullptr, n, nullptr), 1);
		pdinv(nullptr, nullptr, n);
		cholesky(nullptr, nullptr, n);
		mulmat(nullptr, nullptr, nullptr, n, 3, 3);
		mulmat(nullptr, nullptr, nullptr, 3, 3, n);
		bal(nullptr, nullptr, n);
		EXPECT_EQ(p[0], 7);
	}
}

TEST(MatopsDeathTest, AllocationFailureEndsTheProgram)
{
	double dummy[1] = { 0 };
	// INT_MAX squared doubles: more than any machine has
	EXPECT_EXIT(pdinv(dummy, dummy, INT_MAX), testing::ExitedWithCode(1),
		"Unable to allocate 4611686014132420609 unit\\(s\\) for item");
	EXPECT_EXIT(solvit(dummy, dummy, INT_MAX, dummy), testing::ExitedWithCode(1), "Unable to allocate");
	EXPECT_EXIT(cholesky(dummy, dummy, INT_MAX), testing::ExitedWithCode(1), "Unable to allocate");
	EXPECT_EXIT(mulmat(dummy, dummy, dummy, INT_MAX, 1, INT_MAX), testing::ExitedWithCode(1), "Unable to allocate");
}
