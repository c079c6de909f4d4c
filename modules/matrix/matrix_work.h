#ifndef MATRIX_MATRIX_WORK_H
#define MATRIX_MATRIX_WORK_H
/*
 * Work-area sizes and allocation shared by the source files of the matrix
 * modules (each file gets its own static copy: the modules link on their
 * own and export nothing but their documented routines).
 *
 * Counts are size_t: n * n in int wraps from n = 46341 on and would size
 * a work area far too small. LAPACK itself takes sizes as 32-bit ints, so
 * a count it must be given that exceeds INT_MAX ends the program instead.
 */

#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

#include "eigen_host.h"

static inline size_t matrix_square(int n)
{
	return (size_t)n * (size_t)n;
}

/* Doubles of the packed triangle, diagonal included. */
static inline size_t matrix_packed(int n)
{
	return (size_t)n * ((size_t)n + 1) / 2;
}

/* Zero-filled; calloc checks count * size for overflow itself. */
static inline void *matrix_calloc(size_t count, size_t size)
{
	void *p = calloc(count ? count : 1, size);
	if (p == NULL)
		fatalx("Unable to allocate %zu unit(s) for item \n", count);
	return p;
}

static inline double *matrix_doubles(size_t count)
{
	return (double *)matrix_calloc(count, sizeof(double));
}

static inline void matrix_check_lapack_size(size_t count, const char *who, int n)
{
	if (count > (size_t)INT_MAX)
		fatalx("(%s) order %d needs %zu elements, beyond LAPACK's 32-bit sizes\n", who, n, count);
}

#endif
