#ifndef ARBORY_TEST_HOST_H
#define ARBORY_TEST_HOST_H
/*
 * A small phylogeny host for the module tests, in C: it defines the records,
 * globals and support routines of arbory_host.h and builds trees from a
 * parenthesised string.
 *
 * Tree syntax:
 *     tree  := node [';']
 *     node  := '(' node (',' node)* ')' [attrs] | name [attrs]
 *     attrs := ['@' time] ['=' states]
 * A name is up to 20 characters other than ( ) , @ = ; and blanks. Tips
 * default to time 0; an interior node without a time sits 1 below its
 * earliest child. States (tips only) are one of 0, 1, P (both) or ? (neither)
 * per character; every tip gives the same number, or none.
 *
 * Numbering: tips 1..spp in the order they appear, interior nodes spp+1..
 * nonodes in pre-order (so the root is spp+1, number 1 in the drawings).
 * Each interior node is a ring of one record per child plus the record
 * facing its parent (the node-table entry; its back is null for the root);
 * the ring's records share one pair of state sets.
 */

#include "arbory_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds a tree and sets spp, nonodes, chars, words, nayme, weight (all 1)
 * and extras (all 0) from the current `bits`; returns null on a malformed
 * string, with the reason in th_error(). */
tree *th_build(const char *text);
const char *th_error(void);
/* Releases the tree and the globals th_build made. */
void th_free(tree *t);
/* Tip by name, or null. */
node *th_tip(tree *t, const char *name);
/* Node-table record of the interior node numbered `number` (index - spp). */
node *th_interior(tree *t, long number);

/* Number of sets the pool holds, and the number disc_gnu has made. */
long th_pool_size(gbit *pool);
extern long th_gbits_made;
void th_free_pool(gbit **pool);

/* Bits per word of a full set: bits 1..bits. */
long th_fullset(void);

#ifdef __cplusplus
}
#endif

#endif
