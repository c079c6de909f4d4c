/*
 * A C host program linked (by the C compiler, no C++ runtime) with every
 * matrix module: one call through each routine and a check of its result.
 * Exits 0 when all agree.
 */

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "grouplists.h"
#include "matops.h"
#include "solvane.h"
#include "test_host.h"
#include "varnel.h"

/* Number of failed checks; any failure makes the exit status 1. */
static int failures;

static void check(int ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "host check failed: %s\n", what);
		failures++;
	}
}

/* An absolute tolerance, enough for these small, exactly known results. */
static int near(double a, double b)
{
	return fabs(a - b) < 1e-9;
}

int main(void)
{
	remove("varnel.dbg"); /* each run's trace only */
	double sym[4] = { 2, 1, 1, 2 };
	double evals[2], evecs[4];
	/* The matrix {2,1;1,2} has eigenvalues 3 and 1, expected largest first. */
	eigvals(sym, evals, 2);
	check(near(evals[0], 3) && near(evals[1], 1), "eigvals");
	eigvecs(sym, evals, evecs, 2);
	/* The vector for 3 is (1,1)/√2 with either sign, so its entries must have magnitude √0.5 and
	   be equal. */
	check(near(fabs(evecs[0]), sqrt(0.5)) && near(evecs[0], evecs[1]), "eigvecs");

	double a[4] = { 4, 1, 2, 3 }; /* inverse (3, -1; -2, 4) / 10 */
	inverse(a, 2);
	check(near(a[0], 0.3) && near(a[1], -0.1) && near(a[2], -0.2) && near(a[3], 0.4), "inverse");

	/* Row-major {4,1;2,3}: 4·1 + 2 = 6 and 2·1 + 3·2 = 8, so v = (1, 2). */
	double m[4] = { 4, 1, 2, 3 }, b[2] = { 6, 8 }, v[2];
	solve(m, b, v, 2);
	check(near(v[0], 1) && near(v[1], 2), "solve");

	double pd[4] = { 4, 2, 2, 3 }, p[2];
	/* √4 = 2 goes into p[0], and the entry below the diagonal becomes 2/2 = 1. */
	check(choldc(pd, 2, p) == 1 && near(p[0], 2) && near(pd[2], 1), "choldc");
	double rhs[2] = { 2, 1 }, ans[2];
	/* A fresh copy, since choldc has written into pd; (4·0.5 + 2·0, 2·0.5 + 3·0) = (2, 1). */
	double pd2[4] = { 4, 2, 2, 3 };
	check(solvit(pd2, rhs, 2, ans) == 1 && near(ans[0], 0.5) && near(ans[1], 0), "solvit");
	chdecomp(pd2, 2);
	/* The same factor 2, 1 and √(3 − 1·1) = √2, read at indices 0, 1 and 3. */
	check(near(pd2[0], 2) && near(pd2[1], 1) && near(pd2[3], sqrt(2)), "chdecomp");

	/* Diagonal matrices give λ = 2/1 and 6/2, expected largest first. */
	double ga[4] = { 2, 0, 0, 6 }, gb[4] = { 1, 0, 0, 2 }, gvec[4], gval[2];
	geneigsolve(ga, gb, gvec, gval, 2);
	check(near(gval[0], 3) && near(gval[1], 2), "geneigsolve");

	double prod[4];
	double l[4] = { 1, 2, 3, 4 }, r[4] = { 5, 6, 7, 8 };
	mulmat(prod, l, r, 2, 2, 2);
	/* Row-major {1,2;3,4} times {5,6;7,8} gives 1·5 + 2·7 = 19 and 3·6 + 4·8 = 50. */
	check(near(prod[0], 19) && near(prod[3], 50), "mulmat");

	const char *path = "host_main_list.txt";
	FILE *fp = fopen(path, "w");
	check(fp != NULL, "list file");
	if (fp) {
		fputs("# comment\npop1 extra\n\npop2\n", fp);
		fclose(fp);
		char *list[4];
		/* Entries are heap copies, freed below with free. */
		int count = loadlist(list, (char *)path);
		check(count == 2 && strcmp(list[0], "pop1") == 0 && strcmp(list[1], "pop2") == 0, "loadlist");
		for (int i = 0; i < count; i++)
			free(list[i]);
		remove(path);
	}

	/* B has a nonzero ignore field and A repeats, so one label remains. */
	Indiv i1 = { (char *)"A", 0 }, i2 = { (char *)"B", 1 }, i3 = { (char *)"A", 0 };
	Indiv *ind[3] = { &i1, &i2, &i3 };
	char *eg[3];
	int numeg = makeeglist(eg, 3, ind, 3);
	check(numeg == 1 && strcmp(eg[0], "A") == 0, "makeeglist");
	for (int i = 0; i < numeg; i++)
		free(eg[i]);

	if (failures == 0)
		puts("host checks passed");
	return failures ? 1 : 0;
}
