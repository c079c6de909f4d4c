#ifndef ARBORY_DRAWING_H
#define ARBORY_DRAWING_H
/*
 * The row writer and the limits shared by the two character-art drawings
 * (kestrum's and ramulus's), kept in a header of static functions so that
 * each object still needs nothing but its host and the C library. C++, for
 * the modules' own use.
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

static inline void put_repeat(FILE *fp, int c, long n)
{
	for (long k = 0; k < n; k++)
		putc(c, fp);
}

/* Ten columns of the blank-padded name; a name cut short by a NUL is padded
 * rather than writing NUL bytes into the drawing or table. */
static inline void put_name(FILE *fp, const char *name)
{
	long k = 0;
	for (; k < 10 && name[k] != '\0'; k++)
		putc(name[k], fp);
	put_repeat(fp, ' ', 10 - k);
}

/* Rows are compared after cutting ycoord to an integer: a node whose layout
 * row falls half-way between two rows is drawn on the row above instead of
 * vanishing from the picture. */
static inline long row_of(const node *p)
{
	return static_cast<long>(p->ycoord);
}

/* The child of p whose rows hold row i; p itself for a tip or when none
 * does. */
static inline node *child_containing(node *p, long i)
{
	if (p->tip)
		return p;
	for (node *r = p->next; r != p; r = r->next) {
		node *c = r->back;
		if (c->ymin <= i && i <= c->ymax)
			return c;
	}
	return p;
}

static inline node *last_child(node *p)
{
	node *r = p->next;
	while (r->next != p)
		r = r->next;
	return r->back;
}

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

/* An interior node's number on its row: two columns, '-' before one digit. */
static inline void put_node_number(FILE *fp, long number)
{
	if (number >= 10)
		fprintf(fp, "%2ld", number);
	else
		fprintf(fp, "-%ld", number);
}

/* Row i of the drawing of the tree under root into fp, at `scale` columns
 * per unit of the layout and `columns` per branch. With level_dash, a child
 * on its parent's own row is joined by '-' rather than '+'. */
static inline void draw_row(FILE *fp, node *root, long i, double scale, branch_width columns, bool level_dash)
{
	if (!check_scale(scale) || !check_place(root))
		return;
	bool extra = false;
	if (row_of(root) == i) {
		putc('-', fp);
		put_node_number(fp, root->index - spp);
		extra = true;
	} else {
		fprintf(fp, "  ");
	}
	node *p = root;
	for (;;) {
		node *q = child_containing(p, i);
		/* Only an interior node has a first and a last child. */
		const node *first = nullptr;
		const node *last = nullptr;
		if (!p->tip) {
			first = p->next->back;
			last = last_child(p);
		}
		long n;
		if (!check_branch(p, q, scale, columns, &n))
			return;
		if (n < 3 && !q->tip)
			n = 3;
		if (extra) {
			n--;
			extra = false;
		}
		if (row_of(q) == i && q != p) {
			putc(level_dash && row_of(q) == row_of(p) ? '-' : '+', fp);
			if (q->tip) {
				put_repeat(fp, '-', n - 1);
			} else {
				put_repeat(fp, '-', n - 2);
				put_node_number(fp, q->index - spp);
				extra = true;
			}
		} else if (!p->tip && row_of(p) != i && row_of(first) < i && i < row_of(last)) {
			putc('!', fp);
			put_repeat(fp, ' ', n - 1);
		} else {
			put_repeat(fp, ' ', n);
		}
		if (q == p)
			break;
		p = q;
	}
	if (p->tip && row_of(p) == i)
		put_name(fp, nayme[p->index - 1]);
	putc('\n', fp);
}

#endif
