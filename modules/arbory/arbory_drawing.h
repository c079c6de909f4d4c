#ifndef ARBORY_DRAWING_H
#define ARBORY_DRAWING_H
/*
 * Limits shared by the two character-art drawings (kestrum's and ramulus's),
 * kept in a header of static functions so that each object still needs
 * nothing but its host and the C library. C++, for the modules' own use.
 *
 * A drawing cuts columns and rows to long and writes a branch as that many
 * characters. A time or a factor that no line can hold (not finite, beyond
 * the range of long, or a branch wider than widest_branch columns) would
 * overflow the cut or write without end; it is refused through the host's
 * exxit, after a message naming the node, before anything of the drawing
 * is written where the caller draws the whole tree.
 */

#include <cmath>
#include <cstdio>

#include "arbory_host.h"

/* Largest column or row (in either direction) the layout may hold: cut to
 * long, the difference of two stays within its range. */
static const double farthest_place = 2305843009213693952.0; /* 2^61 */

/* Widest branch a drawing writes, in columns: far beyond any drawing meant
 * to be read, and small enough that a row stays bounded by the tree. */
static const double widest_branch = 10000.0;

/* "tip <name>" (up to its first blank) or "node <number>", as the drawings
 * and tables show them. */
static inline void put_node_label(FILE *fp, const node *p)
{
	if (p->tip) {
		const char *name = nayme[p->index - 1];
		int length = 0;
		while (length < ARBORY_NAME_LENGTH && name[length] != ' ' && name[length] != '\0')
			length++;
		fprintf(fp, "tip %.*s", length, name);
	} else {
		fprintf(fp, "node %ld", p->index - spp);
	}
}

static inline bool placeable(double coordinate)
{
	return std::fabs(coordinate) <= farthest_place; /* false for NaN */
}

/* Refuses a node whose layout no line can hold; false after exxit, for a
 * host whose exxit returns. */
static inline bool check_place(const node *p)
{
	if (placeable(p->xcoord) && placeable(p->ycoord))
		return true;
	fprintf(stderr, "Error: ");
	put_node_label(stderr, p);
	fprintf(stderr, " is laid out at column %g, row %g, which no line of the drawing can hold.\n", p->xcoord,
		p->ycoord);
	exxit(-1);
	return false;
}

/* Refuses a scale (columns per unit of the layout) that is not finite. */
static inline bool check_scale(double scale)
{
	if (std::isfinite(scale))
		return true;
	fprintf(stderr, "Error: a drawing scale of %g columns per unit cannot be drawn.\n", scale);
	exxit(-1);
	return false;
}

/* Width in columns of the branch from p to its child q, as the drawing
 * writes it. */
typedef double (*branch_width)(const node *p, const node *q, double scale);

/* The columns of the branch from p (already checked) to q, into *n; refuses
 * a q whose place, or a branch whose width, no line can hold. */
static inline bool check_branch(const node *p, const node *q, double scale, branch_width columns, long *n)
{
	if (!check_place(q))
		return false;
	const double width = columns(p, q, scale);
	if (std::fabs(width) <= widest_branch) {
		*n = static_cast<long>(width);
		return true;
	}
	fprintf(stderr, "Error: the branch from ");
	put_node_label(stderr, p);
	fprintf(stderr, " to ");
	put_node_label(stderr, q);
	fprintf(stderr, " would take %g columns; a drawing holds at most %g per branch.\n", width, widest_branch);
	exxit(-1);
	return false;
}

/* Checks every branch of the subtree of p (whose place is checked) before
 * a row is written, so that a refusal leaves no half-drawn tree. */
static inline bool check_subtree(const node *p, double scale, branch_width columns)
{
	if (p->tip)
		return true;
	for (const node *r = p->next; r != p; r = r->next) {
		long n;
		if (!check_branch(p, r->back, scale, columns, &n) || !check_subtree(r->back, scale, columns))
			return false;
	}
	return true;
}

/* The whole drawing of the tree under root, checked before its first row. */
static inline bool check_drawing(const node *root, double scale, branch_width columns)
{
	return check_scale(scale) && check_place(root) && check_subtree(root, scale, columns);
}

#endif
