// Clock-tree node times: checks and repairs, pushes that keep every branch at
// least MIN_BRANCH_LENGTH long, and the one-dimensional search behind
// makenewv. Built without exceptions or RTTI and exporting C linkage only;
// it needs nothing but the host and the C library. The registered tree,
// likelihood and current node are module state: one caller at a time.

#include "horalis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

const double MIN_BRANCH_LENGTH = 1e-6;
const double MIN_ROOT_TYME = -10;

static tree *curtree = nullptr;
static evaluator_t evaluate = nullptr;
static node *current_node = nullptr;

// Interior times saved around each evaluation: [saved_capacity], slot
// i - spp for node-table entry i. Kept between calls, grown on demand.
static double *saved_tymes = nullptr;
static long saved_capacity = 0;

static const int max_iterations = 100;
// Bracketing step when |10 cur eps| is 0 (cur or eps 0): without it the
// bracket never widens and the search never ends.
static const double min_step = 1e-6;

static const char source_name[] = "horalis.cpp";
static const int past_tips_line = 265;

static void mark_changed(node *p)
{
	p->initialized = 0;
}

static long node_max_depth(tree *t, node *p)
{
	node *s = pnode(t, p);
	if (s->tip)
		return 0;
	long deepest = 0;
	for (node *r = s->next; r != s; r = r->next) {
		if (r->back == nullptr)
			continue;
		const long depth = node_max_depth(t, r->back);
		if (depth > deepest)
			deepest = depth;
	}
	return deepest + 1;
}

static double node_max_tyme(tree *t, node *p)
{
	return -static_cast<double>(node_max_depth(t, p)) * MIN_BRANCH_LENGTH;
}

static void push_tymes_to_root(tree *t, node *q, double tyme)
{
	setnodetymes(q, tyme);
	while (q->back != nullptr) {
		node *r = pnode(t, q->back);
		if (r->tyme > q->tyme - MIN_BRANCH_LENGTH) {
			setnodetymes(r, q->tyme - MIN_BRANCH_LENGTH);
			q = r;
		} else {
			break;
		}
	}
}

static void push_tymes_to_tips(tree *t, node *q, double tyme)
{
	setnodetymes(q, tyme);
	if (q->tip)
		return;
	for (node *r = q->next; r != q; r = r->next) {
		node *c = r->back;
		if (c == nullptr || c->tyme >= q->tyme + MIN_BRANCH_LENGTH)
			continue;
		if (!c->tip) {
			push_tymes_to_tips(t, pnode(t, c), q->tyme + MIN_BRANCH_LENGTH);
		} else if (c->tyme < q->tyme) {
			fprintf(stderr, "Error: Attempt to move node past tips.\n%s line %d\n", source_name, past_tips_line);
			exxit(-1);
			return;
		}
	}
}

static void set_tyme(tree *t, node *p, double tyme)
{
	node *q = pnode(t, p);
	if (tyme < q->tyme)
		push_tymes_to_root(t, q, tyme);
	else
		push_tymes_to_tips(t, q, tyme);
}

static double evaluate_tyme(tree *t, node *p, double tyme)
{
	const long need = nonodes - spp;
	if (need > saved_capacity) {
		free(saved_tymes);
		saved_tymes = static_cast<double *>(mymalloc(need * static_cast<long>(sizeof(double))));
		saved_capacity = need;
	}
	save_tymes(t, saved_tymes);
	set_tyme(t, p, tyme);
	const double value = evaluate(p);
	restore_tymes(t, saved_tymes);
	return value;
}

static double cur_node_eval(double x)
{
	return evaluate_tyme(curtree, current_node, x);
}

extern "C" {

void horalis_init(tree *t, evaluator_t f)
{
	curtree = t;
	evaluate = f;
}

boolean all_tymes_valid(node *p, double minlength, boolean fix)
{
	if (p->tip) {
		if (p->tyme == 0.0)
			return 1;
		if (fix)
			setnodetymes(p, 0.0);
		return 0;
	}
	boolean valid = 1;
	for (node *q = p->next; q != p; q = q->next) {
		if (q->tyme != p->tyme) {
			valid = 0;
			if (fix) {
				q->tyme = p->tyme;
				mark_changed(q);
				if (curtree != nullptr)
					curtree->likelihood = 1.0;
			}
		}
		if (q->back != nullptr && !all_tymes_valid(q->back, minlength, fix))
			valid = 0;
	}
	const double latest = min_child_tyme(p) - minlength;
	if (p->tyme > latest) {
		if (fix)
			setnodetymes(p, latest);
		return 0;
	}
	return valid;
}

void setnodetymes(node *p, double newtyme)
{
	p->tyme = newtyme;
	mark_changed(p);
	if (!p->tip) {
		for (node *q = p->next; q != nullptr && q != p; q = q->next) {
			q->tyme = newtyme;
			mark_changed(q);
		}
	}
	if (curtree != nullptr)
		curtree->likelihood = 1.0;
}

double min_child_tyme(node *p)
{
	double least = 1.0;
	if (p->tip)
		return least;
	for (node *q = p->next; q != p; q = q->next) {
		if (q->back != nullptr && q->back->tyme < least)
			least = q->back->tyme;
	}
	return least;
}

double parent_tyme(node *p)
{
	if (p->back != nullptr)
		return p->back->tyme;
	return p->tyme + MIN_ROOT_TYME;
}

boolean valid_tyme(node *p, double tyme)
{
	(void)p;
	(void)tyme;
	return 1;
}

void save_tymes(tree *save_tree, double *tymes)
{
	for (long i = spp; i < nonodes; i++)
		tymes[i - spp] = save_tree->nodep[i]->tyme;
}

void restore_tymes(tree *load_tree, double *tymes)
{
	for (long i = spp; i < nonodes; i++) {
		if (load_tree->nodep[i]->tyme != tymes[i - spp])
			setnodetymes(load_tree->nodep[i], tymes[i - spp]);
	}
}

double maximize(double min_tyme, double cur, double max_tyme, double (*f)(double),
	double eps, boolean *success)
{
	double d = fabs(10.0 * cur * eps);
	if (d == 0.0)
		d = min_step;
	double x0, x1, x2, y0, y1, y2;
	x1 = cur;
	x0 = cur - d;
	if (x0 < min_tyme)
		x0 = min_tyme;
	y1 = f(x1);
	y0 = f(x0);

	if (y1 > y0) {
		// Rising to the right: walk right, doubling the step, until it falls.
		do {
			x2 = x1 + d;
			if (x2 > max_tyme)
				x2 = max_tyme;
			y2 = f(x2);
			if (y1 > y2)
				break;
			x0 = x1;
			y0 = y1;
			x1 = x2;
			y1 = y2;
			d *= 2.0;
		} while (x2 < max_tyme);
	} else {
		x2 = x1;
		y2 = y1;
		x1 = x0;
		y1 = y0;
		do {
			x0 = x1 - d;
			if (x0 < min_tyme)
				x0 = min_tyme;
			y0 = f(x0);
			if (y1 > y0)
				break;
			x2 = x1;
			y2 = y1;
			x1 = x0;
			y1 = y0;
			d *= 2.0;
		} while (x0 > min_tyme);
	}

	if (x0 > x1 || x1 > x2) {
		x1 = (x0 + x2) / 2.0;
		y1 = f(x1);
	}

	double bestx = x1, besty = y1;
	if (y0 > besty) {
		bestx = x0;
		besty = y0;
	}
	if (y2 > besty) {
		bestx = x2;
		besty = y2;
	}

	// Parabolic steps with a golden-section fallback. y0 and y2 keep their
	// bracketing values throughout; only y1 follows the moving centre.
	double e = 0.0;
	for (int iteration = 0; iteration < max_iterations; iteration++) {
		const double tol = fabs(x1 * eps) + 1e-7;
		if (x2 - x0 < 4.0 * tol)
			break;
		const double mid = (x0 + x2) / 2.0;
		double s = 0.0;
		if (y1 > y0 && y1 > y2) {
			const double t1 = (x1 - x0) * (y1 - y2);
			const double t2 = (x1 - x2) * (y1 - y0);
			double num = (x1 - x0) * t1 - (x1 - x2) * t2;
			double den = 2.0 * (t1 - t2);
			if (den > 0.0)
				num = -num;
			den = fabs(den);
			if (fabs(0.5 * den * e) > fabs(num) && num > (x0 - x1) * den && num < (x2 - x1) * den) {
				s = num / den;
				const double xs = x1 + s;
				if (xs - x0 < 2.0 * tol || x2 - xs < 2.0 * tol)
					s = (xs > mid) ? -tol : tol;
			}
		}
		if (s == 0.0)
			s = (x1 > mid) ? 0.38 * (x0 - x1) : 0.38 * (x2 - x1);
		if (fabs(s) < tol)
			s = (s > 0.0) ? tol : -tol;
		double xn = x1 + s;
		// The minimum step may overshoot a bracket that touches an end of
		// the range; the result must stay inside it.
		if (xn > max_tyme)
			xn = max_tyme;
		if (xn < min_tyme)
			xn = min_tyme;
		e = s;
		const double yn = f(xn);
		if (yn > besty) {
			bestx = xn;
			besty = yn;
			*success = 1;
		}
		if (yn > y1) {
			if (xn > x1)
				x0 = x1;
			else
				x2 = x1;
			x1 = xn;
			y1 = yn;
		} else {
			if (xn > x1)
				x2 = xn;
			else
				x0 = xn;
		}
	}
	return bestx;
}

boolean makenewv(node *p)
{
	// A tip stays at 0; without a registered tree and likelihood there is
	// nothing to optimise.
	if (curtree == nullptr || evaluate == nullptr || p->tip)
		return 0;
	node *s = curtree->nodep[p->index - 1];
	const double lower = curtree->root->tyme + MIN_ROOT_TYME;
	const double upper = node_max_tyme(curtree, s);
	if (lower + 2.0 * MIN_BRANCH_LENGTH > upper)
		return 0;
	if (s->tyme > upper)
		set_tyme(curtree, s, upper);
	current_node = s;
	boolean success = 0;
	const double x = maximize(lower, s->tyme, upper, cur_node_eval, 1e-4, &success);
	set_tyme(curtree, s, x);
	return success;
}

} // extern "C"
