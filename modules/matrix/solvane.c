/*
 * LAPACK-backed routines in LAPACK's calling convention (see solvane.h).
 * Work areas are allocated per call and released before return.
 */

#include "solvane.h"

#include <stdio.h>
#include <stdlib.h>

#include "eigen_host.h"
#include "matrix_work.h"

/*
 * There is no LAPACK header to include, so the Fortran routines are
 * declared here. gfortran passes the length of every character argument
 * as a hidden trailing size_t; calling without them is undefined
 * behaviour (callees may read garbage lengths off the stack).
 */
extern void dspev_(const char *jobz, const char *uplo, const int *n, double *ap, double *w,
	double *z, const int *ldz, double *work, int *info, size_t jobz_len, size_t uplo_len);
extern void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info,
	size_t uplo_len);
extern void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
extern void dgetri_(const int *n, double *a, const int *lda, const int *ipiv, double *work,
	const int *lwork, int *info);
extern void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a,
	const int *lda, const int *ipiv, double *b, const int *ldb, int *info, size_t trans_len);
extern void dsygv_(const int *itype, const char *jobz, const char *uplo, const int *n, double *a,
	const int *lda, double *b, const int *ldb, double *w, double *work, const int *lwork,
	int *info, size_t jobz_len, size_t uplo_len);

/*
 * One diagnostic line: text, then value right-aligned in width columns,
 * or width asterisks when it does not fit (the fixed-width integer fields
 * these lines have always had).
 */
static void report(const char *text, int value, int width)
{
	char digits[16];
	int len = snprintf(digits, sizeof digits, "%d", value);
	fputs(text, stdout);
	if (len > width) {
		for (int i = 0; i < width; i++)
			putchar('*');
	} else {
		printf("%*s", width, digits);
	}
	putchar('\n');
}

static void packed_eigen(const char *who, const char *jobz, double *mat, double *w, double *z, int n)
{
	matrix_check_lapack_size(matrix_packed(n), who, n);
	/* [3n] */
	double *work = matrix_doubles(3 * (size_t)n);
	/* Without vectors LAPACK never touches z and needs ldz >= 1 only, so
	 * one double stands in for the n by n area. */
	double scratch = 0.0;
	int ldz = z ? n : 1;
	int info = 0;
	dspev_(jobz, "L", &n, mat, w, z ? z : &scratch, &ldz, work, &info, 1, 1);
	if (info != 0)
		report("INFO:", info, 6);
	free(work);
}

void solvane_(double *mat, double *w, int *n)
{
	if (*n <= 0)
		return;
	packed_eigen("solvane", "N", mat, w, NULL, *n);
}

void solvanev_(double *mat, double *w, double *z, int *n)
{
	if (*n <= 0)
		return;
	packed_eigen("solvanev", "V", mat, w, z, *n);
}

void cdc_(double *mat, int *n)
{
	if (*n <= 0)
		return;
	int info = 0;
	dpotrf_("L", n, mat, n, &info, 1);
	if (info < 0)
		report("error (CDC): illegal argument ", -info, 2);
	else if (info > 0)
		report("error (CDC): minor not positive definite", info, 2);
}

static void inverse_status(int info)
{
	if (info < 0)
		report("error (INVERSE): illegal argument ", -info, 2);
	else if (info > 0)
		report("error (INVERSE): singular matrix", info, 2);
}

void inverse_(double *mat, int *n)
{
	if (*n <= 0)
		return;
	size_t square = matrix_square(*n);
	matrix_check_lapack_size(square, "inverse", *n);
	int lwork = (int)square;
	/* [n] pivots, [n * n] work */
	int *ipiv = (int *)matrix_calloc((size_t)*n, sizeof(int));
	double *work = matrix_doubles(square);
	int info = 0;
	dgetrf_(n, n, mat, n, ipiv, &info);
	inverse_status(info);
	/* Run even after a singular factorisation: dgetri finds the zero pivot
	 * itself and reports it again, leaving the factors in place. */
	info = 0;
	dgetri_(n, mat, n, ipiv, work, &lwork, &info);
	inverse_status(info);
	free(work);
	free(ipiv);
}

void solve_(double *mat, double *v, int *n)
{
	if (*n <= 0)
		return;
	/* [n] pivots */
	int *ipiv = (int *)matrix_calloc((size_t)*n, sizeof(int));
	int nrhs = 1;
	int info = 0;
	dgetrf_(n, n, mat, n, ipiv, &info);
	if (info < 0)
		report("error (SOLVE): illegal argument ", -info, 2);
	else if (info > 0)
		report("error (SOLVE): singular matrix", info, 2);
	info = 0;
	dgetrs_("N", n, &nrhs, mat, n, ipiv, v, n, &info, 1);
	if (info < 0)
		report("error (SOLVE): illegal argument ", -info, 2);
	free(ipiv);
}

void geneigsolve_(double *a, double *b, double *u, int *n)
{
	if (*n <= 0)
		return;
	size_t square = matrix_square(*n);
	matrix_check_lapack_size(square, "geneigsolve", *n);
	/* dsygv needs at least 3n - 1 doubles, more than n * n for n of 1 and
	 * 2; the reference LAPACK stops the whole process on a short area. */
	size_t minimum = 3 * (size_t)*n - 1;
	size_t count = square > minimum ? square : minimum;
	int lwork = (int)count;
	double *work = matrix_doubles(count);
	int itype = 1;
	int info = 0;
	dsygv_(&itype, "V", "U", n, a, n, b, n, u, work, &lwork, &info, 1, 1);
	if (info < 0)
		report("error (GENEIGSOLVE): illegal argument ", -info, 2);
	else if (info > 0 && info <= *n)
		report("error (GENEIGSOLVE): failure to converge ", info, 2);
	else if (info > *n)
		report("error (GENEIGSOLVE): not positive definite", info, 2);
	free(work);
}

void hello_(void)
{
	puts("hello from solvane");
}
