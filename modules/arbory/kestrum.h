#ifndef ARBORY_KESTRUM_H
#define ARBORY_KESTRUM_H
/*
 * Output of irreversible-character and polymorphism parsimony: completes the
 * state sets of the interior nodes, prints the table of reconstructed states,
 * the character-art tree and the table of steps, all to the host's outfile.
 * `irreversible` chooses between the two methods where they differ.
 */

#include "arbory_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Walk record of one row of the state table. */
typedef struct htrav_vars {
	node *r;
	boolean bottom;   /* r is the root */
	boolean nonzero;  /* some character changes on the branch below r */
	gbit *zerobelow;  /* state sets of the node below r */
	gbit *onebelow;
} htrav_vars;

void fillin(node *p);
void postorder(node *p);
void filltrav(node *r);
void correct(node *p, long fullset, boolean irreversible, bitptr zeroanc, pointptr treenode);
void count(bitptr stps, bitptr zeroanc, steptr numszero, steptr numsone);
/* `garbage` is the address of the host's pool, so that sets made during the
 * walk stay in it. zeroanc and oneanc ([words]) are written. */
void hypstates(long fullset, boolean irreversible, const char *guess, pointptr treenode,
	node *root, gbit **garbage, bitptr zeroanc, bitptr oneanc);
void hyptrav(node *r, boolean *unknown, bitptr dohyp, long fullset, boolean irreversible,
	const char *guess, pointptr treenode, gbit **garbage, bitptr zeroanc, bitptr oneanc);
void hyprint(htrav_vars *htrav, boolean *unknown, bitptr dohyp, const char *guess);
void ramulus(double f, boolean treeprint, node *root);
void drawline(long i, double scale, node *root);
void writesteps(boolean weights, boolean irreversible, steptr numsteps);

#ifdef __cplusplus
}
#endif

#endif
