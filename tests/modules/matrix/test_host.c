/*
 * The test host's support routines (see test_host.h). fatalx writes its
 * message to standard error and exits with status 1, which the death tests
 * match.
 */

#include "test_host.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Once 256 calls are logged, the next setstatus or setstatusv call ends the process through
   fatalx, so tests that log more than this in total must call testhost_reset in between. */
#define MAX_STATUS_CALLS 256

/* Shared by log_status and the testhost_ accessors; only the first status_call_count entries are
   current, and testhost_reset just sets the count back to zero without clearing the array. */
static testhost_status_call status_calls[MAX_STATUS_CALLS];
static int status_call_count;

void fatalx(const char *fmt, ...)
{
	va_list ap;
	/* Pending standard output goes out before the error text, so both stay in order when the two
	   streams share a destination. */
	fflush(stdout);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	exit(1);
}

void vst(double *out, double *in, double factor, int n)
{
	for (int i = 0; i < n; i++)
		out[i] = in[i] * factor;
}

void vsp(double *out, double *in, double addend, int n)
{
	for (int i = 0; i < n; i++)
		out[i] = in[i] + addend;
}

void vzero(double *a, int n)
{
	for (int i = 0; i < n; i++)
		a[i] = 0.0;
}

double asum(double *a, int n)
{
	double s = 0.0;
	for (int i = 0; i < n; i++)
		s += a[i];
	return s;
}

double asum2(double *a, int n)
{
	double s = 0.0;
	for (int i = 0; i < n; i++)
		s += a[i] * a[i];
	return s;
}

void copyarr(double *source, double *dest, int n)
{
	for (int i = 0; i < n; i++)
		dest[i] = source[i];
}

void getdiag(double *diag, double *mat, int n)
{
	/* The index is computed in size_t so that i * n cannot overflow int for large orders. */
	for (int i = 0; i < n; i++)
		diag[i] = mat[(size_t)i * n + i];
}

void openit(char *name, FILE **fp, char *mode)
{
	*fp = fopen(name, mode);
	if (*fp == NULL)
		fatalx("(openit) cannot open %s\n", name);
}

/* Each run of non-space characters is copied into its own calloc'd string, which the caller
   releases with freeup; at most maxpt tokens are taken and the rest of the line is ignored. A
   blank or all-space line returns 0. */
int splitup(char *line, char **spt, int maxpt)
{
	int count = 0;
	char *p = line;
	while (count < maxpt) {
		while (*p && isspace((unsigned char)*p))
			p++;
		if (!*p)
			break;
		char *start = p;
		while (*p && !isspace((unsigned char)*p))
			p++;
		size_t len = (size_t)(p - start);
		char *token = (char *)calloc(len + 1, 1);
		if (token == NULL)
			fatalx("(splitup) out of memory\n");
		memcpy(token, start, len);
		spt[count++] = token;
	}
	return count;
}

void freeup(char **strs, int n)
{
	for (int i = 0; i < n; i++) {
		free(strs[i]);
		strs[i] = NULL;
	}
}

int indxindex(char **namlist, int len, char *strid)
{
	/* With duplicate names the earliest index wins; -1 means no match. */
	for (int i = 0; i < len; i++)
		if (strcmp(namlist[i], strid) == 0)
			return i;
	return -1;
}

static void log_status(Indiv **indm, int numindivs, char *smatch, int value, int with_value)
{
	if (status_call_count >= MAX_STATUS_CALLS)
		fatalx("(testhost) more than %d status calls\n", MAX_STATUS_CALLS);
	testhost_status_call *c = &status_calls[status_call_count++];
	memset(c, 0, sizeof *c);
	c->has_label = smatch != NULL;
	if (smatch)
		snprintf(c->label, sizeof c->label, "%s", smatch);
	c->value = value;
	c->with_value = with_value;
	/* Only counts individuals; the records themselves are never changed. */
	for (int i = 0; i < numindivs; i++)
		if (smatch == NULL || strcmp(indm[i]->egroup, smatch) == 0)
			c->matched++;
}

void setstatus(Indiv **indm, int numindivs, char *smatch)
{
	/* Value -1 with with_value 0 is how a plain setstatus call appears in the log. */
	log_status(indm, numindivs, smatch, -1, 0);
}

void setstatusv(Indiv **indm, int numindivs, char *smatch, int val)
{
	log_status(indm, numindivs, smatch, val, 1);
}

void testhost_reset(void)
{
	status_call_count = 0;
}

int testhost_status_calls(void)
{
	return status_call_count;
}

const testhost_status_call *testhost_status_call_at(int i)
{
	/* Out-of-range indices, including ones from before the last reset, give NULL. */
	return i >= 0 && i < status_call_count ? &status_calls[i] : NULL;
}
