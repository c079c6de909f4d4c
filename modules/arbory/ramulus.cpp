// Clock-tree drawing and node table for the phylogeny host. Built without
// exceptions or RTTI and exporting C linkage only; it needs nothing but the
// host and the C library.

#include "ramulus.h"

#include <cstdio>

#include "arbory_drawing.h"

static node *nth_child(node *p, long k)
{
	node *r = p->next;
	for (long j = 1; j < k; j++)
		r = r->next;
	return r->back;
}

// Columns come from the times at 60 per unit: a time that is not finite, or
// so far from the tips that its column leaves the range of long, has no
// place in a line (the cut overflowed, and the drawing ran without end or
// drew zero-length branches).
static bool check_tyme(const node *p)
{
	if (placeable(-60.0 * p->tyme + 0.5))
		return true;
	fprintf(stderr, "Error: ");
	put_node_label(stderr, p);
	fprintf(stderr, " has time %g; a drawing takes finite times within %g of the tips.\n", p->tyme,
		farthest_place / 60.0);
	exxit(-1);
	return false;
}

static double branch_columns(const node *p, const node *q, double scale)
{
	return static_cast<double>(static_cast<long>(p->xcoord) - static_cast<long>(q->xcoord)) * scale + 0.5;
}

extern "C" {

void hrz_coordinates(node *p, long *tipy)
{
	if (!check_tyme(p))
		return;
	if (p->tip) {
		p->xcoord = 0.0;
		p->ycoord = static_cast<double>(*tipy);
		p->ymin = *tipy;
		p->ymax = *tipy;
		*tipy += 2;
		return;
	}
	for (node *r = p->next; r != p; r = r->next)
		hrz_coordinates(r->back, tipy);
	const long k = count_sibs(p);
	const node *upper_mid = nth_child(p, (k + 1) / 2);
	const node *lower_mid = nth_child(p, (k + 2) / 2);
	p->ycoord = (upper_mid->ycoord + lower_mid->ycoord) / 2.0;
	p->xcoord = static_cast<double>(static_cast<long>(-60.0 * p->tyme + 0.5));
	p->ymin = p->next->back->ymin;
	p->ymax = last_child(p)->ymax;
}

void hrz_ramulus(FILE *fp, tree *t)
{
	putc('\n', fp);
	long tipy = 1;
	hrz_coordinates(t->root, &tipy);
	const node *p = t->root;
	while (!p->tip)
		p = p->next->back;
	// Columns per unit of time: a floating division, and at least one unit
	// so a root at or after its tips cannot divide by zero.
	long span = static_cast<long>(p->tyme - t->root->tyme + 1.0);
	if (span < 1)
		span = 1;
	const double scale = 1.0 / static_cast<double>(span);
	if (!check_drawing(t->root, scale, branch_columns))
		return;
	putc('\n', fp);
	for (long i = 1; i <= tipy - 2; i++)
		hrz_drawline(fp, t, i, scale);
	putc('\n', fp);
}

void hrz_drawline(FILE *fp, tree *t, long i, double scale)
{
	draw_row(fp, t->root, i, scale, branch_columns, true);
}

void describe_r(FILE *fp, tree *t, node *p, double fracchange)
{
	if (p == t->root)
		fprintf(fp, " root         ");
	else
		fprintf(fp, "%4ld          ", p->back->index - spp);
	if (p->tip)
		put_name(fp, nayme[p->index - 1]);
	else
		fprintf(fp, "%4ld      ", p->index - spp);
	if (p != t->root) {
		fprintf(fp, "%11.5f", (p->tyme - t->root->tyme) * fracchange);
		fprintf(fp, "%13.5f", (p->tyme - t->nodep[p->back->index - 1]->tyme) * fracchange);
	}
	putc('\n', fp);
	if (!p->tip) {
		const long k = count_sibs(p);
		node *r = p->next;
		for (long j = 0; j < k; j++, r = r->next)
			describe_r(fp, t, r->back, fracchange);
	}
}

void hrz_describe(FILE *fp, tree *t, double fracchange)
{
	describe_r(fp, t, t->root, fracchange);
}

} // extern "C"
