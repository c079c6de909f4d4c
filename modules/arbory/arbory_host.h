#ifndef ARBORY_HOST_H
#define ARBORY_HOST_H
/*
 * What the phylogeny modules take from their host program: the tree records,
 * the package-wide globals and the support routines. The host defines all of
 * them; the modules only read and call. Plain C, so that a C host can include
 * it unchanged; a host whose records carry more fields declares its own
 * records with these field names in place of this header.
 */

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char boolean;

/* Bit set over the characters: [words] longs; character c (1-based) is bit
 * ((c - 1) % bits) + 1 of word (c - 1) / bits, bit 0 of every word is unused. */
typedef long *bitptr;
/* One long per character: [chars]. */
typedef long *steptr;

#define ARBORY_NAME_LENGTH 20
typedef char naym[ARBORY_NAME_LENGTH]; /* blank-padded, not NUL-terminated */

/*
 * One record of a node ring. An interior node is a ring of records joined by
 * `next`; a tip is a single record. `back` crosses the branch (null below the
 * root). Every record of a ring carries the same `tyme`.
 */
typedef struct node {
	struct node *next;
	struct node *back;
	long index;          /* 1-based: tips 1..spp, interior spp+1..nonodes */
	boolean tip;
	boolean initialized;
	double tyme;         /* tips 0, interior nodes below 0, root lowest */
	double xcoord;
	double ycoord;
	long ymin;
	long ymax;
	bitptr stateone;     /* state 1 possible */
	bitptr statezero;    /* state 0 possible */
} node;

/* Node table: [nonodes], entry index - 1 is the record whose back leads
 * towards the root (the root's own record for the root). */
typedef node **pointptr;

typedef struct tree {
	pointptr nodep;
	node *root;
	double likelihood;
} tree;

/* A pooled scratch bit set of `words` longs. */
typedef struct gbit {
	bitptr bits_;
	struct gbit *next;
} gbit;

extern long spp;      /* number of tips */
extern long nonodes;  /* number of nodes, tips included */
extern long chars;    /* number of characters */
extern long words;    /* longs per bit set */
extern long bits;     /* characters per long */
extern FILE *outfile;
extern naym *nayme;   /* [spp] */
extern steptr weight; /* [chars] */
extern steptr extras; /* [chars] */

/* Never returns null; the block is released with free(). */
void *mymalloc(long size);
/* Ends the program. */
void exxit(int code);
/* The node-table record of p's ring. */
node *pnode(tree *t, node *p);
/* Number of children of an interior node. */
long count_sibs(node *p);
/* Sets xcoord, ycoord, ymin and ymax of the subtree of p; called with *tipy
 * = 1 and *fartemp = 0, it leaves the drawing on rows 1 to *tipy - 2. */
void coordinates(node *p, long *tipy, double f, long *fartemp);
/* Called before character i of a table row; may start a continuation line. */
void newline(FILE *f, long i, long j, long k);
/* Takes a set from the pool, or makes a new one when the pool is empty. */
void disc_gnu(gbit **p, gbit **pool);
/* Gives a set back to the pool. */
void disc_chuck(gbit *p, gbit **pool);

#ifdef __cplusplus
}
#endif

#endif
