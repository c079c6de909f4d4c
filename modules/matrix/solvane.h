#ifndef MATRIX_SOLVANE_H
#define MATRIX_SOLVANE_H
/*
 * LAPACK-backed symmetric eigen-analysis, Cholesky, inverse, solve and the
 * generalized symmetric-definite eigenproblem, in LAPACK's own calling
 * convention: every argument by address, matrices column-major with
 * leading dimension n, sizes as 32-bit ints.
 *
 * Every routine returns at once for n of 0 or less. A problem LAPACK
 * reports in its info code is printed as one line on standard output and
 * the routine goes on with whatever LAPACK left in the arrays.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Eigenvalues of the lower-packed symmetric mat, ascending, into w[n];
 * mat is overwritten. */
void solvane_(double *mat, double *w, int *n);
/* As solvane_, with the eigenvectors as the columns of z[n][n]. */
void solvanev_(double *mat, double *w, double *z, int *n);
/* Cholesky factor L (mat = L L') into the lower triangle of mat[n][n]. */
void cdc_(double *mat, int *n);
/* mat[n][n] becomes its inverse. */
void inverse_(double *mat, int *n);
/* Solves mat x = v, x over v[n]; mat is left as its LU factors. */
void solve_(double *mat, double *v, int *n);
/* A x = lambda B x for symmetric a[n][n] and positive-definite b[n][n],
 * upper triangles used: eigenvalues ascending into u[n], B-normalised
 * eigenvectors as the columns of a, b overwritten by its Cholesky factor. */
void geneigsolve_(double *a, double *b, double *u, int *n);
/* Prints a one-line greeting. */
void hello_(void);

#ifdef __cplusplus
}
#endif

#endif
