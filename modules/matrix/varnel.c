/*
 * Row-major front ends (see varnel.h). A row-major matrix read in column-
 * major order is its transpose, so symmetric input goes to LAPACK as it
 * lies and only inverse and solve transpose.
 */

#include "varnel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eigen_host.h"
#include "fixed_format.h"
#include "matrix_work.h"
#include "solvane.h"

static const char trace_name[] = "varnel.dbg";

/* Appends title and mat[n][n] row by row, each value as "%8.4f ". */
static void trace_matrix(FILE *fp, const char *title, const double *mat, int n)
{
	char buf[16384];
	size_t used = 0;
	fputs(title, fp);
	for (int i = 0; i < n; i++) {
		const double *row = mat + (size_t)i * n;
		for (int j = 0; j < n; j++) {
			if (used > sizeof buf - FIXED_FORMAT_MAX - 2) {
				fwrite(buf, 1, used, fp);
				used = 0;
			}
			used += (size_t)fixed_format_84(row[j], buf + used);
			buf[used++] = ' ';
		}
		buf[used++] = '\n';
	}
	fwrite(buf, 1, used, fp);
}

static void transpose(double *mat, int n)
{
	for (int i = 0; i < n; i++) {
		for (int j = i + 1; j < n; j++) {
			size_t ij = (size_t)i * n + j;
			size_t ji = (size_t)j * n + i;
			double t = mat[ij];
			mat[ij] = mat[ji];
			mat[ji] = t;
		}
	}
}

/*
 * The eigenvalues of -A ascending are those of A descending, with the same
 * eigenvectors in the same order; packing -A directly leaves mat untouched.
 */
static void negated_eigen(const char *who, double *mat, double *evals, double *evecs, int n)
{
	size_t count = matrix_packed(n);
	matrix_check_lapack_size(count, who, n);
	/* [n (n + 1) / 2], lower packed */
	double *packed = matrix_doubles(count);
	packsym(packed, mat, n);
	vst(packed, packed, -1.0, (int)count);
	if (evecs)
		solvanev_(packed, evals, evecs, &n);
	else
		solvane_(packed, evals, &n);
	free(packed);
	vst(evals, evals, -1.0, n);
}

void eigvals(double *mat, double *evals, int n)
{
	if (n <= 0)
		return;
	negated_eigen("eigvals", mat, evals, NULL, n);
}

void eigvecs(double *mat, double *evals, double *evecs, int n)
{
	if (n <= 0)
		return;
	negated_eigen("eigvecs", mat, evals, evecs, n);
}

void chdecomp(double *mat, int n)
{
	if (n <= 0)
		return;
	cdc_(mat, &n);
}

void inverse(double *mat, int n)
{
	if (n <= 0)
		return;
	/* before touching mat: inverse_ would refuse the size only later */
	matrix_check_lapack_size(matrix_square(n), "inverse", n);
	transpose(mat, n);
	FILE *fp = fopen(trace_name, "a");
	if (fp)
		trace_matrix(fp, "matrix U\n", mat, n);
	inverse_(mat, &n);
	if (fp) {
		trace_matrix(fp, "inverse of matrix U\n", mat, n);
		fclose(fp);
	}
	transpose(mat, n);
}

void solve(double *mat, double *b, double *v, int n)
{
	if (n <= 0)
		return;
	/* [n][n], column-major copy of mat */
	double *work = matrix_doubles(matrix_square(n));
	for (int i = 0; i < n; i++)
		for (int j = 0; j < n; j++)
			work[(size_t)i * n + j] = mat[(size_t)j * n + i];
	copyarr(b, v, n);
	solve_(work, v, &n);
	free(work);
}

void packsym(double *pmat, double *mat, int n)
{
	size_t k = 0;
	for (int j = 0; j < n; j++) {
		const double *row = mat + (size_t)j * n;
		size_t len = (size_t)(n - j);
		memcpy(pmat + k, row + j, len * sizeof(double));
		k += len;
	}
}

static void swap_rows(double *mat, int n, int r1, int r2)
{
	double *a = mat + (size_t)r1 * n;
	double *b = mat + (size_t)r2 * n;
	for (int j = 0; j < n; j++) {
		double t = a[j];
		a[j] = b[j];
		b[j] = t;
	}
}

void geneigsolve(double *pmat, double *qmat, double *evec, double *eval, int n)
{
	if (n <= 0)
		return;
	size_t square = matrix_square(n);
	matrix_check_lapack_size(square, "geneigsolve", n);
	/* [n][n] each: the inputs, which LAPACK overwrites */
	double *acopy = matrix_doubles(square);
	double *bcopy = matrix_doubles(square);
	memcpy(acopy, pmat, square * sizeof(double));
	memcpy(bcopy, qmat, square * sizeof(double));

	FILE *fp = fopen(trace_name, "a");
	if (fp) {
		trace_matrix(fp, "matrix A\n", acopy, n);
		trace_matrix(fp, "matrix B\n", bcopy, n);
		fclose(fp);
	}

	geneigsolve_(pmat, qmat, eval, &n);
	/* column-major eigenvectors read row-major: one per row */
	memcpy(evec, pmat, square * sizeof(double));
	memcpy(pmat, acopy, square * sizeof(double));
	memcpy(qmat, bcopy, square * sizeof(double));

	for (int i = 0; i < n / 2; i++) {
		double t = eval[i];
		eval[i] = eval[n - 1 - i];
		eval[n - 1 - i] = t;
		swap_rows(evec, n, i, n - 1 - i);
	}
	free(acopy);
	free(bcopy);
}
