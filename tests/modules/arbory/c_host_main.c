/* A C host that calls every module function, linked by the C compiler with
 * no C++ runtime: if a module needed one, this program would not link. It
 * also checks a few results, so a mislinked call fails the test. */

#include <stdlib.h>
#include <string.h>

#include "horalis.h"
#include "kestrum.h"
#include "ramulus.h"
#include "test_host.h"

/* Each failed check adds one, and any failure makes `main` return 1. */
static int failures = 0;

static void check(int ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "FAILED: %s\n", what);
		failures++;
	}
}

/* Likelihood with its peak at time -1.5, so `makenewv` on the inner node is expected to settle
   near -1.5. */
static double peaked(node *p)
{
	double x = p->tyme + 1.5;
	return -x * x;
}

/* Peak at 0.25, inside the range [-1, 1] given to `maximize` below. */
static double parabola(double x)
{
	return -(x - 0.25) * (x - 0.25);
}

int main(void)
{
	/* `th_build` returns NULL on a bad tree string and leaves the reason in `th_error`. */
	tree *t = th_build("((a=01P?,b=0011)@-1,c=1?10)@-2");
	gbit *pool = NULL;
	long *zeroanc, *oneanc, *steps;
	double *tymes;
	boolean success = 0;
	node *inner;

	if (t == NULL) {
		fprintf(stderr, "tree: %s\n", th_error());
		return 1;
	}
	outfile = stdout;
	/* The sizes `words`, `chars`, `nonodes` and `spp` come from the built tree, so these buffers
	   are allocated only after `th_build`. `tymes` holds one slot per interior node. */
	zeroanc = (long *)calloc((size_t)words, sizeof(long));
	oneanc = (long *)calloc((size_t)words, sizeof(long));
	steps = (long *)calloc((size_t)chars, sizeof(long));
	tymes = (double *)calloc((size_t)(nonodes - spp), sizeof(double));

	postorder(t->root);
	fillin(t->root);
	filltrav(t->root);
	hypstates(th_fullset(), 1, "01?0", t->nodep, t->root, &pool, zeroanc, oneanc);
	correct(t->root, th_fullset(), 0, zeroanc, t->nodep);
	count(zeroanc, zeroanc, steps, steps);
	check(steps[0] == 1 && steps[3] == 1, "count");
	ramulus(2.0, 1, t->root);
	writesteps(1, 0, steps);
	/* Every set the walk made has been handed back to the pool. */
	check(th_pool_size(pool) == th_gbits_made, "pool");

	check(MIN_BRANCH_LENGTH == 1e-6 && MIN_ROOT_TYME == -10.0, "constants");
	horalis_init(t, peaked);
	check(all_tymes_valid(t->root, MIN_BRANCH_LENGTH, 0), "all_tymes_valid");
	/* Interior node 2 is (a,b) at -1: its children sit at 0 and its parent at -2. */
	inner = th_interior(t, 2);
	check(min_child_tyme(inner) == 0.0 && parent_tyme(inner) == -2.0, "neighbour times");
	check(valid_tyme(inner, 0.0), "valid_tyme");
	save_tymes(t, tymes);
	setnodetymes(inner, -1.25);
	restore_tymes(t, tymes);
	check(inner->tyme == -1.0, "save and restore");
	check(maximize(-1.0, 0.0, 1.0, parabola, 1e-4, &success) > 0.2499 && success, "maximize");
	check(makenewv(inner) && inner->tyme < -1.49 && inner->tyme > -1.51, "makenewv");

	hrz_ramulus(stdout, t);
	hrz_describe(stdout, t, 1.0);
	{
		/* Tips take rows 1, 3 and 5, so after the three tips `tipy` has moved on to 7. */
		long tipy = 1;
		hrz_coordinates(t->root, &tipy);
		hrz_drawline(stdout, t, 1, 1.0);
		describe_r(stdout, t, t->root, 1.0);
		check(tipy == 7, "hrz_coordinates");
	}

	{
		htrav_vars hyp;
		boolean unknown = 0;
		/* Zeroing first leaves every field that is not set below at zero or NULL. */
		memset(&hyp, 0, sizeof hyp);
		hyp.r = t->root;
		hyp.bottom = 1;
		/* The two sets are borrowed from the pool and returned with `disc_chuck` before
		   `th_free_pool` releases the pool. */
		disc_gnu(&hyp.zerobelow, &pool);
		disc_gnu(&hyp.onebelow, &pool);
		memcpy(hyp.zerobelow->bits_, zeroanc, (size_t)words * sizeof(long));
		memcpy(hyp.onebelow->bits_, oneanc, (size_t)words * sizeof(long));
		hyprint(&hyp, &unknown, zeroanc, "01?0");
		hyptrav(t->root, &unknown, zeroanc, th_fullset(), 0, "01?0", t->nodep, &pool, zeroanc, oneanc);
		drawline(1, 1.5, t->root);
		disc_chuck(hyp.zerobelow, &pool);
		disc_chuck(hyp.onebelow, &pool);
	}

	th_free_pool(&pool);
	free(zeroanc);
	free(oneanc);
	free(steps);
	free(tymes);
	th_free(t);
	return failures == 0 ? 0 : 1;
}
