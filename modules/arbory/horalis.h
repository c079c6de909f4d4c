#ifndef ARBORY_HORALIS_H
#define ARBORY_HORALIS_H
/*
 * Node times of a clock tree. Times run backwards from the tips: tips at 0,
 * every interior node below 0 and at least MIN_BRANCH_LENGTH below each of
 * its children. The host registers its tree and likelihood with
 * horalis_init and then moves one interior node at a time with makenewv;
 * moving a node pushes its ancestors or descendants as far as needed to keep
 * every branch at least MIN_BRANCH_LENGTH long.
 */

#include "arbory_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log-likelihood of the registered tree, the node being moved passed in. */
typedef double (*evaluator_t)(node *p);

extern const double MIN_BRANCH_LENGTH; /* 1e-6: the shortest branch */
extern const double MIN_ROOT_TYME;     /* -10: how far below the root a search may go */

void horalis_init(tree *t, evaluator_t f);
boolean all_tymes_valid(node *p, double minlength, boolean fix);
void setnodetymes(node *p, double newtyme);
double min_child_tyme(node *p);
double parent_tyme(node *p);
boolean valid_tyme(node *p, double tyme);
/* tymes: [nonodes - spp], slot i - spp for node-table entry i. */
void save_tymes(tree *save_tree, double *tymes);
void restore_tymes(tree *load_tree, double *tymes);
double maximize(double min_tyme, double cur, double max_tyme, double (*f)(double),
	double eps, boolean *success);
boolean makenewv(node *p);

#ifdef __cplusplus
}
#endif

#endif
