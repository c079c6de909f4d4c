#ifndef MATRIX_EIGEN_HOST_H
#define MATRIX_EIGEN_HOST_H
/*
 * What the matrix modules take from the eigen-analysis host that links
 * them: its fatal-error exit, vector helpers, token and list helpers and
 * the individual record. The modules own none of this.
 *
 * Inside the host's own build the modules must see the host's real
 * declarations (above all the full layout of Indiv, of which they read
 * only two fields): define EIGEN_HOST_HEADER as the name of the host's
 * header, e.g. -DEIGEN_HOST_HEADER='"hostlib.h"'. Without it, the
 * declarations below describe the record and routines as the modules use
 * them, which is what a stand-alone test host implements.
 */

#ifdef EIGEN_HOST_HEADER
#include EIGEN_HOST_HEADER
#else

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One individual of the host's sample. */
typedef struct Indiv {
	char *egroup; /* group (population) label */
	int ignore;   /* nonzero: left out of the analysis */
} Indiv;

/* Reports the error and ends the program; never returns. */
void fatalx(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));

/* out[i] = in[i] * factor; out may be in. */
void vst(double *out, double *in, double factor, int n);
/* out[i] = in[i] + addend; out may be in. */
void vsp(double *out, double *in, double addend, int n);
void vzero(double *a, int n);
double asum(double *a, int n);
/* Sum of squares. */
double asum2(double *a, int n);
void copyarr(double *source, double *dest, int n);
/* The n diagonal values of an n by n row-major matrix. */
void getdiag(double *diag, double *mat, int n);

/* Opens the file or ends the program. */
void openit(char *name, FILE **fp, char *mode);
/* Whitespace-separated tokens of line, at most maxpt, each in its own
 * allocated string; returns their number. */
int splitup(char *line, char **spt, int maxpt);
void freeup(char **strs, int n);
/* Index of the string equal to strid among the first len, or -1. */
int indxindex(char **namlist, int len, char *strid);
/* Marks the individuals of group smatch. */
void setstatus(Indiv **indm, int numindivs, char *smatch);
/* Sets the status of the individuals of group smatch to val; smatch may be
 * NULL (no group), whose meaning is the host's. */
void setstatusv(Indiv **indm, int numindivs, char *smatch, int val);

#ifdef __cplusplus
}
#endif

#endif /* EIGEN_HOST_HEADER */
#endif
