// The LAPACK-calling routines in LAPACK's own convention: results on
// column-major data, the diagnostic lines they print, and sizes they
// refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matrix_helpers.h"
#include "solvane.h"
#include "test_host.h"

using namespace matrix_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

Matrix diagonal(const std::vector<double>& d)
{
	int n = static_cast<int>(d.size());
	Matrix m(static_cast<std::size_t>(n) * n, 0.0);
	for (int i = 0; i < n; i++)
		m[i * n + i] = d[i];
	return m;
}

} // namespace

TEST(Solvane, OrdersOfZeroOrLessTouchNothing)
{
	for (int n : {0, -1, -7}) {
		CaptureStdout();
		solvane_(nullptr, nullptr, &n);
		solvanev_(nullptr, nullptr, nullptr, &n);
		cdc_(nullptr, &n);
		inverse_(nullptr, &n);
		solve_(nullptr, nullptr, &n);
		geneigsolve_(nullptr, nullptr, nullptr, &n);
		EXPECT_EQ(GetCapturedStdout(), "") << "n = " << n;
	}
}

// dsygv needs 3n - 1 doubles of work, more than n * n for n = 1 and 2.
TEST(Solvane, GeneralizedProblemOfOrderOneAndTwo)
{
	int n = 1;
	double a = 6, b = 2, u = 0;
	geneigsolve_(&a, &b, &u, &n);
	EXPECT_NEAR(u, 3.0, 1e-14);
	EXPECT_NEAR(std::fabs(a), std::sqrt(0.5), 1e-14); // x' B x = 1

	n = 2;
	Matrix am = random_symmetric(2, 11), bm = random_spd(2, 12);
	Matrix a2 = am, b2 = bm;
	double w[2];
	CaptureStdout();
	geneigsolve_(a2.data(), b2.data(), w, &n);
	EXPECT_EQ(GetCapturedStdout(), "");
	EXPECT_LE(w[0], w[1]);
	for (int i = 0; i < 2; i++) // column i of a2 is eigenvector i
		EXPECT_LT(eigen_residual(am, bm.data(), &a2[i * 2], w[i], 2), 1e-12);
}

TEST(Solvane, EigenvaluesAscendingFromLowerPacked)
{
	int n = 3;
	// rows (2, 1, 0), (1, 2, 0), (0, 0, 5): lower packed by columns
	double packed[6] = { 2, 1, 0, 2, 0, 5 };
	double w[3];
	solvane_(packed, w, &n);
	EXPECT_NEAR(w[0], 1, 1e-13);
	EXPECT_NEAR(w[1], 3, 1e-13);
	EXPECT_NEAR(w[2], 5, 1e-13);

	double packed2[6] = { 2, 1, 0, 2, 0, 5 };
	double z[9];
	solvanev_(packed2, w, z, &n);
	const double axis[3] = { 0, 0, 1 };
	EXPECT_TRUE(same_up_to_sign(&z[6], axis, 3, 1e-13)); // column 2
}

// Cholesky of a diagonal matrix fails at its first non-positive entry;
// an index too wide for the two columns prints as asterisks.
TEST(Solvane, CholeskyReportsTheFailingMinor)
{
	const struct {
		std::vector<double> diag;
		std::string line;
	} cases[] = {
		{ { 1, -1 }, "error (CDC): minor not positive definite 2\n" },
		{ { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 }, "error (CDC): minor not positive definite11\n" },
		{ std::vector<double>(99, 1.0), "" },
	};
	for (const auto& c : cases) {
		Matrix m = diagonal(c.diag);
		int n = static_cast<int>(c.diag.size());
		CaptureStdout();
		cdc_(m.data(), &n);
		EXPECT_EQ(GetCapturedStdout(), c.line);
	}
	std::vector<double> d(100, 1.0);
	d[99] = -2;
	Matrix m = diagonal(d);
	int n = 100;
	CaptureStdout();
	cdc_(m.data(), &n);
	EXPECT_EQ(GetCapturedStdout(), "error (CDC): minor not positive definite**\n");
}

TEST(Solvane, SingularMatrixIsReportedByInverseAndSolve)
{
	int n = 3;
	Matrix m = diagonal({ 1, 0, 2 });
	CaptureStdout();
	inverse_(m.data(), &n);
	// once for the factorisation, once for the inversion, which still runs
	EXPECT_EQ(GetCapturedStdout(), "error (INVERSE): singular matrix 2\nerror (INVERSE): singular matrix 2\n");

	m = diagonal({ 1, 0, 2 });
	double v[3] = { 1, 1, 1 };
	CaptureStdout();
	solve_(m.data(), v, &n);
	EXPECT_EQ(GetCapturedStdout(), "error (SOLVE): singular matrix 2\n");

	std::vector<double> d(120, 1.0);
	d[104] = 0;
	Matrix big = diagonal(d);
	n = 120;
	CaptureStdout();
	inverse_(big.data(), &n);
	EXPECT_EQ(GetCapturedStdout(), "error (INVERSE): singular matrix**\nerror (INVERSE): singular matrix**\n");
}

TEST(Solvane, GeneralizedProblemReportsIndefiniteB)
{
	int n = 2;
	Matrix a = identity(2);
	Matrix b = diagonal({ 1, -1 });
	double w[2];
	CaptureStdout();
	geneigsolve_(a.data(), b.data(), w, &n);
	EXPECT_EQ(GetCapturedStdout(), "error (GENEIGSOLVE): not positive definite 4\n");
}

TEST(Solvane, NotANumberGivesAnInfoLineOrNothing)
{
	// Whether the tridiagonal QL fails on NaN depends on the LAPACK build;
	// when it does, the line must have its fixed form.
	int n = 3;
	double packed[6] = { NAN, 1, 0, 2, 0, 5 };
	double w[3];
	CaptureStdout();
	solvane_(packed, w, &n);
	std::string out = GetCapturedStdout();
	if (!out.empty()) {
		ASSERT_EQ(out.size(), 12u) << out;
		EXPECT_EQ(out.substr(0, 5), "INFO:");
		EXPECT_EQ(out.back(), '\n');
		EXPECT_GT(std::stoi(out.substr(5, 6)), 0);
	}
}

TEST(Solvane, Greeting)
{
	CaptureStdout();
	hello_();
	std::string out = GetCapturedStdout();
	ASSERT_FALSE(out.empty());
	EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(SolvaneDeathTest, SizesBeyondLapackIntegersAreRefused)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	double dummy[1] = { 0 };
	int n = 46341; // n * n just above 2^31 - 1
	EXPECT_EXIT(inverse_(dummy, &n), testing::ExitedWithCode(1),
		"\\(inverse\\) order 46341 needs 2147488281 elements, beyond LAPACK's 32-bit sizes");
	EXPECT_EXIT(geneigsolve_(dummy, dummy, dummy, &n), testing::ExitedWithCode(1), "\\(geneigsolve\\) order 46341");
	n = 65536; // n (n + 1) / 2 above 2^31 - 1
	EXPECT_EXIT(solvane_(dummy, dummy, &n), testing::ExitedWithCode(1), "\\(solvane\\) order 65536 needs 2147516416");
	EXPECT_EXIT(solvanev_(dummy, dummy, dummy, &n), testing::ExitedWithCode(1), "\\(solvanev\\) order 65536");
}
