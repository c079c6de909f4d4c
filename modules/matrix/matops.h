#ifndef MATRIX_MATOPS_H
#define MATRIX_MATOPS_H
/*
 * Small dense linear algebra without LAPACK, on row-major matrices
 * (element (i, j) of an n by n matrix at i * n + j). Work arrays are
 * allocated per call; a failed allocation ends the program through the
 * host's fatalx. Sizes of 0 or less are empty matrices.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Cholesky a = L L' of the symmetric positive-definite a[n][n]: L below
 * the diagonal of a, its diagonal into p[n]; the diagonal and upper
 * triangle of a keep their values. Returns 1, or -1 as soon as a pivot is
 * not a finite number above 0, as a NaN or infinite entry on or above the
 * diagonal makes one (the factor is then incomplete). */
int choldc(double *a, int n, double *p);
/* Solves (L L') x = b with a and p from choldc; x[n] may be b. */
void cholsl(double *a, int n, double *p, double *b, double *x);
/* ans[n] = the solution of prod[n][n] ans = rhs[n] and 1, or -1 with ans
 * untouched when prod is not positive definite (choldc's -1); prod and rhs
 * unchanged. */
int solvit(double *prod, double *rhs, int n, double *ans);
/* cinv[n][n] = inverse of the positive-definite coeff[n][n]. */
void pdinv(double *cinv, double *coeff, int n);
/* cf[n][n] = the lower Cholesky factor of a[n][n], zeros above. */
void cholesky(double *cf, double *a, int n);
/* a[a1][a3] = b[a1][a2] times c[a2][a3]; a may be b or c. */
void mulmat(double *a, double *b, double *c, int a1, int a2, int a3);
/* a[n] = (b - mean) / root mean square of (b - mean); a may be b. */
void bal(double *a, double *b, int n);
/* Prints mat[n][n] on standard output: "pmat:", then per row its diagonal
 * value and its values, ten to a line. */
void pmat(double *mat, int n);

#ifdef __cplusplus
}
#endif

#endif
