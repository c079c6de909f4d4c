/* The test host of the phylogeny modules: globals, support routines and a
 * tree builder (see test_host.h for the tree syntax and numbering). */

#include "test_host.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

/* Supplies the globals and support routines the phylogeny modules expect, and builds test trees
   from a parenthesised string. th_build drives a recursive parse (parse_node, parse_attrs) that
   collects tip and interior records in a parser. finish then numbers them, fills the node table,
   sets spp, nonodes, chars and words, and allocates nayme, weight and extras. Each th_tree keeps
   every record and state set it made, so release can free them. Only one set of globals exists at
   a time, tracked by globals_owner. th_tip and th_interior read spp and nayme, so they need the
   last th_build's tree. */
long spp = 0;
long nonodes = 0;
long chars = 0;
long words = 0;
/* One bit of each long is left unused: sets use bits 1..bits, as set_state's shift by c % bits + 1
   shows. */
long bits = (long)(8 * sizeof(long) - 1);
FILE *outfile = NULL;
naym *nayme = NULL;
steptr weight = NULL;
steptr extras = NULL;

long th_gbits_made = 0;

void *mymalloc(long size)
{
	/* A size of zero or less still asks for one byte, so a null return can only mean memory ran
	   out. */
	void *block = malloc(size > 0 ? (size_t)size : 1);
	if (block == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	return block;
}

void exxit(int code)
{
	exit(code);
}

node *pnode(tree *t, node *p)
{
	/* index is 1-based, so tip 1 is nodep[0]; any record of an interior ring maps to its
	   node-table entry. */
	return t->nodep[p->index - 1];
}

long count_sibs(node *p)
{
	long n = 0;
	node *q;
	if (p->tip) {
		fprintf(stderr, "Error: count_sibs called on a tip\n");
		exxit(-1);
	}
	/* For an interior node's record this counts the other ring records, one per child. */
	for (q = p->next; q != p; q = q->next)
		n++;
	return n;
}

/* Tips on rows 1, 3, 5, ... at column 0; an interior node f columns right of
 * its farthest child, on the row half-way between its first and last child. */
void coordinates(node *p, long *tipy, double f, long *fartemp)
{
	node *q, *first, *last;
	double x = 0.0;
	if (p->tip) {
		p->xcoord = 0.0;
		p->ycoord = (double)*tipy;
		p->ymin = p->ymax = *tipy;
		*tipy += 2;
		return;
	}
	for (q = p->next; q != p; q = q->next) {
		coordinates(q->back, tipy, f, fartemp);
		if (q->back->xcoord > x)
			x = q->back->xcoord;
	}
	first = p->next->back;
	/* Stops on the ring record just before p; its back is the last child. */
	for (q = p->next; q->next != p; q = q->next)
		;
	last = q->back;
	p->xcoord = x + f;
	/* Example: children on rows 1 and 5 put the node on row 3. */
	p->ycoord = (first->ycoord + last->ycoord) / 2.0;
	p->ymin = first->ymin;
	p->ymax = last->ymax;
	/* The truncation means a column of 29.7 counts as 29 for the farthest column. */
	if ((long)p->xcoord > *fartemp)
		*fartemp = (long)p->xcoord;
}

/* Wraps after every j characters onto a line indented by k blanks. */
void newline(FILE *f, long i, long j, long k)
{
	long n;
	/* i counts from 1, so the first character never wraps; with j of 60, i of 61 starts a new
	   line. */
	if (i > 1 && (i - 1) % j == 0) {
		putc('\n', f);
		for (n = 0; n < k; n++)
			putc(' ', f);
	}
}

void disc_gnu(gbit **p, gbit **pool)
{
	/* A reused set keeps whatever bits it last held; only the next link is reset. Fresh sets get
	   words longs, sized by words at the time of the call, and are counted in th_gbits_made. */
	if (*pool != NULL) {
		*p = *pool;
		*pool = (*pool)->next;
	} else {
		*p = (gbit *)mymalloc((long)sizeof(gbit));
		(*p)->bits_ = (bitptr)mymalloc(words * (long)sizeof(long));
		th_gbits_made++;
	}
	(*p)->next = NULL;
}

void disc_chuck(gbit *p, gbit **pool)
{
	p->next = *pool;
	*pool = p;
}

long th_pool_size(gbit *pool)
{
	long n = 0;
	for (; pool != NULL; pool = pool->next)
		n++;
	return n;
}

void th_free_pool(gbit **pool)
{
	while (*pool != NULL) {
		gbit *next = (*pool)->next;
		free((*pool)->bits_);
		free(*pool);
		*pool = next;
	}
}

long th_fullset(void)
{
	unsigned long full = 0;
	long b;
	/* Example: with bits 63, bits 1..63 are set and bit 0 stays clear. */
	for (b = 1; b <= bits; b++)
		full |= 1UL << b;
	return (long)full;
}

/* ---- tree builder ---- */

typedef struct th_tree {
	tree t; /* first, so th_free can cast back */
	node **records; /* [nrecords] every record made */
	long nrecords, cap_records;
	long **sets; /* [nsets] every state set made */
	long nsets, cap_sets;
} th_tree;

typedef struct tip_info {
	node *record;
	char name[ARBORY_NAME_LENGTH + 1];
	const char *states;
	long nstates; /* -1 when the tip gave none */
} tip_info;

typedef struct parser {
	const char *text;
	long pos;
	th_tree *owner;
	tip_info *tips;
	long ntips, cap_tips;
	node **interiors; /* [ninteriors] parent-facing records, pre-order */
	long ninteriors, cap_interiors;
	char error[160];
} parser;

static char last_error[160];

const char *th_error(void)
{
	return last_error;
}

static void *grow(void *array, long *cap, long need, size_t size)
{
	if (need <= *cap)
		return array;
	*cap = need * 2 + 8;
	array = realloc(array, (size_t)*cap * size);
	if (array == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	return array;
}

static node *new_record(parser *ps)
{
	th_tree *o = ps->owner;
	node *p = (node *)calloc(1, sizeof(node));
	if (p == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	o->records = (node **)grow(o->records, &o->cap_records, o->nrecords + 1, sizeof(node *));
	o->records[o->nrecords++] = p;
	return p;
}

static long *new_set(th_tree *o)
{
	long *set = (long *)calloc((size_t)words, sizeof(long));
	if (set == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	o->sets = (long **)grow(o->sets, &o->cap_sets, o->nsets + 1, sizeof(long *));
	o->sets[o->nsets++] = set;
	return set;
}

static void skip_blanks(parser *ps)
{
	while (isspace((unsigned char)ps->text[ps->pos]))
		ps->pos++;
}

static int fail(parser *ps, const char *what)
{
	/* Only the first failure is kept, with the offset reached at that moment; later calls up the
	   recursion leave it alone. */
	if (ps->error[0] == '\0')
		snprintf(ps->error, sizeof ps->error, "%s at offset %ld", what, ps->pos);
	return 0;
}

static void set_ring_tyme(node *p, double tyme)
{
	node *q = p;
	/* A tip's record has no ring (next is null), so only it is set; an interior ring is walked
	   round to its start. */
	do {
		q->tyme = tyme;
		q = q->next;
	} while (q != NULL && q != p);
}

/* '@' time and '=' states after a node; states only for tips. */
static int parse_attrs(parser *ps, node *p, tip_info *tip)
{
	skip_blanks(ps);
	if (ps->text[ps->pos] == '@') {
		char *end;
		double tyme = strtod(ps->text + ps->pos + 1, &end);
		/* strtod also takes inf and nan, which the drawing tests rely on. */
		if (end == ps->text + ps->pos + 1)
			return fail(ps, "time expected after '@'");
		ps->pos = end - ps->text;
		set_ring_tyme(p, tyme);
		skip_blanks(ps);
	}
	if (ps->text[ps->pos] == '=') {
		long n = 0;
		if (tip == NULL)
			return fail(ps, "states given for an interior node");
		ps->pos++;
		tip->states = ps->text + ps->pos;
		/* strchr matches the terminating '\0' too, hence the second test. */
		while (strchr("01P?", ps->text[ps->pos + n]) != NULL && ps->text[ps->pos + n] != '\0')
			n++;
		if (n == 0)
			return fail(ps, "states expected after '='");
		tip->nstates = n;
		ps->pos += n;
	}
	return 1;
}

static node *parse_node(parser *ps)
{
	skip_blanks(ps);
	if (ps->text[ps->pos] == '(') {
		node *up = new_record(ps);
		node *prev = up;
		double earliest = 0.0;
		long nchildren = 0;
		/* The node is listed before its children are parsed, which gives the pre-order numbering. */
		ps->interiors = (node **)grow(ps->interiors, &ps->cap_interiors, ps->ninteriors + 1, sizeof(node *));
		ps->interiors[ps->ninteriors++] = up;
		ps->pos++;
		for (;;) {
			node *child = parse_node(ps);
			node *m;
			if (child == NULL)
				return NULL;
			/* Each child gets its own ring record, linked to it both ways. */
			m = new_record(ps);
			m->back = child;
			child->back = m;
			prev->next = m;
			prev = m;
			/* Keeps the smallest child time. Example: children at 0 and 1 leave -1, so the default
			   below gives -2. An '@' time given after ')' overwrites it. */
			if (nchildren == 0 || child->tyme < earliest)
				earliest = child->tyme;
			nchildren++;
			skip_blanks(ps);
			if (ps->text[ps->pos] == ',') {
				ps->pos++;
				continue;
			}
			if (ps->text[ps->pos] == ')') {
				ps->pos++;
				break;
			}
			fail(ps, "',' or ')' expected");
			return NULL;
		}
		prev->next = up;
		set_ring_tyme(up, earliest - 1.0);
		if (!parse_attrs(ps, up, NULL))
			return NULL;
		return up;
	} else {
		node *tip = new_record(ps);
		tip_info *info;
		long n = 0;
		/* A name runs to the first delimiter or blank, or to the end of the text. */
		while (ps->text[ps->pos + n] != '\0' && strchr("(),@=; \t\n", ps->text[ps->pos + n]) == NULL)
			n++;
		if (n == 0) {
			fail(ps, "name expected");
			return NULL;
		}
		if (n > ARBORY_NAME_LENGTH) {
			fail(ps, "name longer than 20 characters");
			return NULL;
		}
		ps->tips = (tip_info *)grow(ps->tips, &ps->cap_tips, ps->ntips + 1, sizeof(tip_info));
		info = &ps->tips[ps->ntips++];
		memset(info, 0, sizeof *info);
		memcpy(info->name, ps->text + ps->pos, (size_t)n);
		info->record = tip;
		info->nstates = -1;
		ps->pos += n;
		tip->tip = 1;
		tip->tyme = 0.0;
		if (!parse_attrs(ps, tip, info))
			return NULL;
		return tip;
	}
}

static void release(th_tree *o)
{
	long i;
	for (i = 0; i < o->nrecords; i++)
		free(o->records[i]);
	for (i = 0; i < o->nsets; i++)
		free(o->sets[i]);
	free(o->records);
	free(o->sets);
	free(o->t.nodep);
	free(o);
}

static void set_state(node *tip, long c0, char symbol)
{
	unsigned long mask = 1UL << (c0 % bits + 1);
	if (symbol == '0' || symbol == 'P')
		tip->statezero[c0 / bits] = (long)((unsigned long)tip->statezero[c0 / bits] | mask);
	if (symbol == '1' || symbol == 'P')
		tip->stateone[c0 / bits] = (long)((unsigned long)tip->stateone[c0 / bits] | mask);
}

static int finish(parser *ps, node *root)
{
	th_tree *o = ps->owner;
	long i, c;
	/* The root is interior, so at least one tip exists. A tip without states has -1, which gives
	   chars 0. */
	long nstates = ps->tips[0].nstates;
	for (i = 1; i < ps->ntips; i++) {
		if (ps->tips[i].nstates != nstates)
			return fail(ps, "tips give different numbers of states");
	}
	/* Frees the globals of the previous build before this tree takes them over. */
	th_free(NULL);
	spp = ps->ntips;
	nonodes = ps->ntips + ps->ninteriors;
	chars = nstates > 0 ? nstates : 0;
	/* Example: with bits 63, 63 characters need 1 word and 64 need 2; no characters still get 1. */
	words = chars > 0 ? (chars - 1) / bits + 1 : 1;
	o->t.nodep = (pointptr)calloc((size_t)nonodes, sizeof(node *));
	nayme = (naym *)calloc((size_t)spp, sizeof(naym));
	weight = (steptr)calloc((size_t)(chars > 0 ? chars : 1), sizeof(long));
	extras = (steptr)calloc((size_t)(chars > 0 ? chars : 1), sizeof(long));
	if (o->t.nodep == NULL || nayme == NULL || weight == NULL || extras == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	for (c = 0; c < chars; c++)
		weight[c] = 1;
	for (i = 0; i < ps->ntips; i++) {
		node *tip = ps->tips[i].record;
		tip->index = i + 1;
		tip->statezero = new_set(o);
		tip->stateone = new_set(o);
		for (c = 0; c < chars; c++)
			set_state(tip, c, ps->tips[i].states[c]);
		/* Names are padded with blanks, which th_tip relies on to find where a name ends. */
		memset(nayme[i], ' ', ARBORY_NAME_LENGTH);
		memcpy(nayme[i], ps->tips[i].name, strlen(ps->tips[i].name));
		o->t.nodep[i] = tip;
	}
	for (i = 0; i < ps->ninteriors; i++) {
		node *up = ps->interiors[i];
		long *zero = new_set(o);
		long *one = new_set(o);
		node *q = up;
		/* Every record of the ring carries the same index and the same pair of sets. */
		do {
			q->index = spp + i + 1;
			q->statezero = zero;
			q->stateone = one;
			q = q->next;
		} while (q != up);
		o->t.nodep[spp + i] = up;
	}
	o->t.root = root;
	o->t.likelihood = 1.0;
	return 1;
}

/* The globals made by the last th_build, released with its tree. */
static th_tree *globals_owner = NULL;

tree *th_build(const char *text)
{
	parser ps;
	node *root;
	memset(&ps, 0, sizeof ps);
	ps.text = text;
	ps.owner = (th_tree *)calloc(1, sizeof(th_tree));
	if (ps.owner == NULL) {
		fprintf(stderr, "Error: out of memory\n");
		exxit(-1);
	}
	root = parse_node(&ps);
	if (root != NULL) {
		skip_blanks(&ps);
		if (ps.text[ps.pos] == ';')
			ps.pos++;
		skip_blanks(&ps);
		if (ps.text[ps.pos] != '\0') {
			fail(&ps, "end of tree expected");
			root = NULL;
		} else if (root->tip) {
			fail(&ps, "a tree needs an interior node");
			root = NULL;
		}
	}
	if (root != NULL && !finish(&ps, root))
		root = NULL;
	free(ps.tips);
	free(ps.interiors);
	/* A failed build releases only its own records. Earlier globals stay, since finish fails
	   before freeing them. */
	if (root == NULL) {
		memcpy(last_error, ps.error, sizeof last_error);
		release(ps.owner);
		return NULL;
	}
	last_error[0] = '\0';
	globals_owner = ps.owner;
	return &ps.owner->t;
}

void th_free(tree *t)
{
	th_tree *o = (th_tree *)t;
	/* Passing null frees the globals alone; passing the last built tree frees them along with it. */
	if (o == NULL || o == globals_owner) {
		free(nayme);
		free(weight);
		free(extras);
		nayme = NULL;
		weight = NULL;
		extras = NULL;
		globals_owner = NULL;
	}
	if (o != NULL)
		release(o);
}

node *th_tip(tree *t, const char *name)
{
	long i;
	size_t n = strlen(name);
	for (i = 0; i < spp; i++) {
		/* A match needs the stored name to end there: either the name fills the full length or a
		   pad blank follows. */
		if (strncmp(nayme[i], name, n) == 0 && (n == ARBORY_NAME_LENGTH || nayme[i][n] == ' '))
			return t->nodep[i];
	}
	return NULL;
}

node *th_interior(tree *t, long number)
{
	/* Number 1 is the root, at nodep[spp], just after the tips. */
	return t->nodep[spp + number - 1];
}
