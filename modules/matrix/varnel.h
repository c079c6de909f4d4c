#ifndef MATRIX_VARNEL_H
#define MATRIX_VARNEL_H
/*
 * Row-major front ends of the LAPACK-backed routines of solvane: they take
 * the host's n by n row-major matrices (element (i, j) at i * n + j),
 * prepare them for the column-major routines and return results in the
 * host's order. Every function returns at once for n of 0 or less.
 *
 * inverse and geneigsolve append their input and output matrices to the
 * trace file "varnel.dbg" in the current directory; when it cannot be
 * opened the trace is skipped and the computation goes on.
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Eigenvalues of the symmetric mat[n][n] in decreasing order into
 * evals[n]; mat is not modified. */
void eigvals(double *mat, double *evals, int n);
/* As eigvals, with the unit eigenvectors as the rows of evecs[n][n], row i
 * belonging to evals[i]. */
void eigvecs(double *mat, double *evals, double *evecs, int n);
/* Cholesky factor in place: the upper triangle of mat (diagonal included)
 * becomes U with A = U' U; the lower triangle keeps its values. */
void chdecomp(double *mat, int n);
/* mat becomes its inverse. */
void inverse(double *mat, int n);
/* v[n] = the solution of mat v = b; mat and b are not modified. */
void solve(double *mat, double *b, double *v, int n);
/* pmat[n (n + 1) / 2] = rows j = 0 .. n - 1 of mat from the diagonal on:
 * (j, j), (j, j + 1), ..., (j, n - 1); LAPACK's lower packed storage. */
void packsym(double *pmat, double *mat, int n);
/* A x = lambda B x for symmetric A = pmat[n][n] and positive-definite
 * B = qmat[n][n] (lower triangles used): eigenvalues in decreasing order
 * into eval[n], the B-normalised eigenvectors as the rows of evec[n][n];
 * pmat and qmat are restored before return. */
void geneigsolve(double *pmat, double *qmat, double *evec, double *eval, int n);

#ifdef __cplusplus
}
#endif

#endif
