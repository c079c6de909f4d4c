/*
 * Hand-written Cholesky, positive-definite inverse and solve, product,
 * standardisation and print (see matops.h). Loops are ordered for
 * contiguous access, but every sum is taken in the order of the textbook
 * formulas, so results do not depend on the loop order.
 */

#include "matops.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eigen_host.h"
#include "matrix_work.h"

int choldc(double *a, int n, double *p)
{
	for (int i = 0; i < n; i++) {
		const double *ai = a + (size_t)i * n;
		for (int j = i; j < n; j++) {
			double *aj = a + (size_t)j * n;
			double s = ai[j];
			for (int k = i - 1; k >= 0; k--)
				s -= ai[k] * aj[k];
			if (j == i) {
				/* NaN compares false with everything, so "0 or below"
				 * would let it through as a pivot; an infinite pivot
				 * leaves 0 or NaN below it, which L L' cannot turn back
				 * into the entries of a. */
				if (!(s > 0.0 && s < HUGE_VAL))
					return -1;
				p[i] = sqrt(s);
			} else {
				aj[i] = s / p[i];
			}
		}
	}
	return 1;
}

void cholsl(double *a, int n, double *p, double *b, double *x)
{
	for (int i = 0; i < n; i++) {
		const double *ai = a + (size_t)i * n;
		double s = b[i];
		for (int k = i - 1; k >= 0; k--)
			s -= ai[k] * x[k];
		x[i] = s / p[i];
	}
	for (int i = n - 1; i >= 0; i--) {
		double s = x[i];
		for (int k = i + 1; k < n; k++)
			s -= a[(size_t)k * n + i] * x[k];
		x[i] = s / p[i];
	}
}

int solvit(double *prod, double *rhs, int n, double *ans)
{
	if (n <= 0)
		return 1;
	size_t square = matrix_square(n);
	double *t = matrix_doubles(square); /* [n][n] */
	double *b = matrix_doubles((size_t)n);
	double *p = matrix_doubles((size_t)n);
	memcpy(t, prod, square * sizeof(double));
	memcpy(b, rhs, (size_t)n * sizeof(double));
	int status = choldc(t, n, p);
	if (status > 0)
		cholsl(t, n, p, b, ans);
	free(t);
	free(b);
	free(p);
	return status;
}

void pdinv(double *cinv, double *coeff, int n)
{
	if (n <= 0)
		return;
	size_t square = matrix_square(n);
	double *t = matrix_doubles(square); /* [n][n] */
	double *p = matrix_doubles((size_t)n);
	double *col = matrix_doubles((size_t)n); /* column i of L^-1 being built */
	memcpy(t, coeff, square * sizeof(double));
	/* A factor that stops early leaves the rest of t as it was; what that
	 * gives is the caller's lookout, as it always has been. */
	(void)choldc(t, n, p);

	/* L^-1 by columns, in place below the diagonal of t */
	for (int i = 0; i < n; i++) {
		col[i] = 1.0 / p[i];
		t[(size_t)i * n + i] = col[i];
		for (int j = i + 1; j < n; j++) {
			const double *tj = t + (size_t)j * n;
			double s = 0.0;
			for (int k = i; k < j; k++)
				s -= tj[k] * col[k];
			col[j] = s / p[j];
		}
		for (int j = i + 1; j < n; j++)
			t[(size_t)j * n + i] = col[j];
	}

	/* u = (L^-1)' in the upper triangle, so both factors of each sum run
	 * along rows; cinv = u u' */
	double *u = matrix_doubles(square); /* [n][n] */
	for (int i = 0; i < n; i++)
		for (int k = i; k < n; k++)
			u[(size_t)i * n + k] = t[(size_t)k * n + i];
	for (int i = 0; i < n; i++) {
		const double *ui = u + (size_t)i * n;
		for (int j = i; j < n; j++) {
			const double *uj = u + (size_t)j * n;
			double s = 0.0;
			for (int k = j; k < n; k++)
				s += ui[k] * uj[k];
			cinv[(size_t)j * n + i] = s;
			cinv[(size_t)i * n + j] = s;
		}
	}
	free(u);
	free(t);
	free(p);
	free(col);
}

void cholesky(double *cf, double *a, int n)
{
	if (n <= 0)
		return;
	size_t square = matrix_square(n);
	double *t = matrix_doubles(square); /* [n][n] */
	double *p = matrix_doubles((size_t)n);
	memcpy(t, a, square * sizeof(double));
	(void)choldc(t, n, p);
	for (int i = 0; i < n; i++) {
		double *row = cf + (size_t)i * n;
		vzero(row, n);
		t[(size_t)i * n + i] = p[i];
		memcpy(row, t + (size_t)i * n, ((size_t)i + 1) * sizeof(double));
	}
	free(t);
	free(p);
}

void mulmat(double *a, double *b, double *c, int a1, int a2, int a3)
{
	if (a1 <= 0 || a3 <= 0)
		return;
	if (a2 < 0)
		a2 = 0;
	/* [a1][a3]: a may be b or c, so the product is built aside */
	double *t = matrix_doubles((size_t)a1 * (size_t)a3);
	for (int i = 0; i < a1; i++) {
		double *ti = t + (size_t)i * a3;
		const double *bi = b + (size_t)i * a2;
		for (int k = 0; k < a2; k++) {
			const double *ck = c + (size_t)k * a3;
			double bik = bi[k];
			for (int j = 0; j < a3; j++)
				ti[j] += ck[j] * bik;
		}
	}
	/* one row at a time: the host's count is an int */
	for (int i = 0; i < a1; i++)
		copyarr(t + (size_t)i * a3, a + (size_t)i * a3, a3);
	free(t);
}

void bal(double *a, double *b, int n)
{
	if (n <= 0)
		return;
	double mean = asum(b, n) / n;
	vsp(a, b, -mean, n);
	double rms = sqrt(asum2(a, n) / n);
	vst(a, a, 1.0 / rms, n);
}

void pmat(double *mat, int n)
{
	puts("pmat:");
	if (n > 0) {
		double *diag = matrix_doubles((size_t)n);
		getdiag(diag, mat, n);
		for (int i = 0; i < n; i++) {
			const double *row = mat + (size_t)i * n;
			printf("diag %5d %9.3f\n", i, diag[i]);
			for (int j = 0; j < n; j++) {
				printf("%9.3f ", row[j]);
				if (j % 10 == 9 && j != n - 1)
					putchar('\n');
			}
			putchar('\n');
		}
		free(diag);
	}
	printf("\n\n");
}
