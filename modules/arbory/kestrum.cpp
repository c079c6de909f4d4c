// Parsimony state tables, steps and tree drawing for the phylogeny host.
// Built without exceptions or RTTI and exporting C linkage only, so a C host
// links it with its C compiler; it needs nothing but the host and the C
// library. Everything it prints goes to the host's outfile.

#include "kestrum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arbory_drawing.h"

// Character c0 lives in word c0 / bits at bit c0 % bits + 1, so character 0 is bit 1 of word 0 and
// character bits is bit 1 of word 1.
static unsigned long char_mask(long c0)
{
	// c0 is 0-based; bit 0 of every word holds no character.
	return 1UL << (c0 % bits + 1);
}

static bool char_in(const long *set, long c0)
{
	// The word is tested as unsigned so that a set high bit counts as present like any other bit.
	return (static_cast<unsigned long>(set[c0 / bits]) & char_mask(c0)) != 0;
}

static void char_add(long *set, long c0)
{
	set[c0 / bits] = static_cast<long>(static_cast<unsigned long>(set[c0 / bits]) | char_mask(c0));
}

// The state sets of an interior node are made from exactly two children.
// One child left the walk reading the ring's own record (below the root: a
// null pointer), a third child was left out of the sets and the table
// without a word: a tree that is not bifurcating is refused, naming the
// node, through the host's exxit. False after exxit, for a host whose exxit
// returns.
static bool two_children(node *p, node **a, node **b)
{
	const long k = count_sibs(p);
	if (k != 2) {
		fprintf(stderr, "Error: node %ld has %ld %s; parsimony state sets need two children at every interior node.\n",
			p->index - spp, k, k == 1 ? "child" : "children");
		exxit(-1);
		return false;
	}
	*a = p->next->back;
	*b = p->next->next->back;
	return true;
}

// Width in columns of the branch from q up to p at this scale, plus half a column.
static double branch_columns(const node *p, const node *q, double scale)
{
	return (p->xcoord - q->xcoord) * scale + 0.5;
}

extern "C" {

// A state is possible at p when either child allows it, so each set is the bitwise union of the
// two children's sets, word by word.
void fillin(node *p)
{
	node *a, *b;
	if (!two_children(p, &a, &b))
		return;
	for (long w = 0; w < words; w++) {
		p->stateone[w] = a->stateone[w] | b->stateone[w];
		p->statezero[w] = a->statezero[w] | b->statezero[w];
	}
}

// Children are filled before their parent, so fillin always reads finished sets; tips keep the
// sets they were given.
void postorder(node *p)
{
	node *a, *b;
	if (p->tip || !two_children(p, &a, &b))
		return;
	postorder(a);
	postorder(b);
	fillin(p);
}

void filltrav(node *r)
{
	postorder(r);
}

// Narrows p's sets using the node below it (at the root, the ancestral guess and its complement
// within fullset) and its two children, so the node below must already be corrected.
void correct(node *p, long fullset, boolean irreversible, bitptr zeroanc, pointptr treenode)
{
	node *a, *b;
	if (p->tip || !two_children(p, &a, &b))
		return;
	const unsigned long full = static_cast<unsigned long>(fullset);
	for (long w = 0; w < words; w++) {
		const unsigned long anc0 = static_cast<unsigned long>(zeroanc[w]);
		unsigned long z0, z1;
		if (p->back == nullptr) {
			z0 = anc0;
			z1 = full & ~anc0;
		} else {
			const node *below = treenode[p->back->index - 1];
			z0 = static_cast<unsigned long>(below->statezero[w]);
			z1 = static_cast<unsigned long>(below->stateone[w]);
		}
		// A state stays if p and the node below both allow it, or if both children allow it.
		// Example: p {0,1}, below {0}, children {0,1} and {1} give s0 = 1 and s1 = 1.
		unsigned long s0 = (static_cast<unsigned long>(p->statezero[w]) & z0)
			| (static_cast<unsigned long>(a->statezero[w]) & static_cast<unsigned long>(b->statezero[w]));
		unsigned long s1 = (static_cast<unsigned long>(p->stateone[w]) & z1)
			| (static_cast<unsigned long>(a->stateone[w]) & static_cast<unsigned long>(b->stateone[w]));
		// Where both states survive, only the one that differs from the ancestor is kept; the
		// example above with ancestor 0 ends as state 1. Both new values are computed from the old
		// s0 and s1.
		if (irreversible) {
			const unsigned long t = s0 & ~(anc0 & s1);
			s1 = s1 & ~(full & ~anc0 & s0);
			s0 = t;
		}
		// A character left with no state takes the state of the node below, when that state is
		// unambiguous.
		const unsigned long none = full & ~s0 & ~s1;
		p->statezero[w] = static_cast<long>(s0 | (none & z0 & ~z1));
		p->stateone[w] = static_cast<long>(s1 | (none & z1 & ~z0));
	}
}

// Adds each character's weight to numszero when its ancestor is 0, otherwise to numsone, for every
// character set in stps.
void count(bitptr stps, bitptr zeroanc, steptr numszero, steptr numsone)
{
	for (long c = 0; c < chars; c++) {
		if (!char_in(stps, c))
			continue;
		if (char_in(zeroanc, c))
			numszero[c] += weight[c];
		else
			numsone[c] += weight[c];
	}
}

void hypstates(long fullset, boolean irreversible, const char *guess, pointptr treenode,
	node *root, gbit **garbage, bitptr zeroanc, bitptr oneanc)
{
	// Set when any character's ancestral state is '?'; rows with no change then print '?' instead
	// of "no".
	boolean unknown = 0;
	for (long w = 0; w < words; w++) {
		zeroanc[w] = 0;
		oneanc[w] = 0;
	}
	for (long c = 0; c < chars; c++) {
		if (guess[c] == '0')
			char_add(zeroanc, c);
		else if (guess[c] == '1')
			char_add(oneanc, c);
		else if (guess[c] == '?')
			unknown = 1;
	}
	// dohyp marks the characters whose ancestor is given as 0 or 1.
	bitptr dohyp = static_cast<bitptr>(mymalloc(words * static_cast<long>(sizeof(long))));
	for (long w = 0; w < words; w++)
		dohyp[w] = zeroanc[w] | oneanc[w];
	// The sets must hold the unions from the tips before hyptrav corrects them going back down.
	filltrav(root);
	fprintf(outfile, "From    To     Any Steps?");
	fprintf(outfile, "    State at upper node\n");
	put_repeat(outfile, ' ', 28);
	fprintf(outfile, " ( . means same as in the node below it on tree)\n\n");
	hyptrav(root, &unknown, dohyp, fullset, irreversible, guess, treenode, garbage, zeroanc, oneanc);
	free(dohyp);
}

void hyptrav(node *r, boolean *unknown, bitptr dohyp, long fullset, boolean irreversible,
	const char *guess, pointptr treenode, gbit **garbage, bitptr zeroanc, bitptr oneanc)
{
	node *a = nullptr, *b = nullptr;
	// Tips print a row too; only interior nodes need two children.
	if (!r->tip && !two_children(r, &a, &b))
		return;
	htrav_vars hyp;
	hyp.r = r;
	hyp.zerobelow = nullptr;
	hyp.onebelow = nullptr;
	// Two sets are taken from the pool for each level of the walk and given back after both
	// subtrees are printed.
	disc_gnu(&hyp.zerobelow, garbage);
	disc_gnu(&hyp.onebelow, garbage);
	// The walk goes from the root upwards, so correct always finds the node below already
	// corrected.
	if (!r->tip)
		correct(r, fullset, irreversible, zeroanc, treenode);
	hyp.bottom = (r->back == nullptr);
	const size_t set_bytes = static_cast<size_t>(words) * sizeof(long);
	if (hyp.bottom) {
		memcpy(hyp.zerobelow->bits_, zeroanc, set_bytes);
		memcpy(hyp.onebelow->bits_, oneanc, set_bytes);
	} else {
		const node *below = treenode[r->back->index - 1];
		memcpy(hyp.zerobelow->bits_, below->statezero, set_bytes);
		memcpy(hyp.onebelow->bits_, below->stateone, set_bytes);
	}
	hyp.nonzero = 0;
	for (long w = 0; w < words; w++) {
		// A change on the branch is a character that is 1 here and 0 below, or 0 here and 1 below.
		if (((r->stateone[w] & hyp.zerobelow->bits_[w]) | (r->statezero[w] & hyp.onebelow->bits_[w])) != 0)
			hyp.nonzero = 1;
	}
	hyprint(&hyp, unknown, dohyp, guess);
	if (!r->tip) {
		hyptrav(a, unknown, dohyp, fullset, irreversible, guess, treenode, garbage, zeroanc, oneanc);
		hyptrav(b, unknown, dohyp, fullset, irreversible, guess, treenode, garbage, zeroanc, oneanc);
	}
	disc_chuck(hyp.zerobelow, garbage);
	disc_chuck(hyp.onebelow, garbage);
}

void hyprint(htrav_vars *htrav, boolean *unknown, bitptr dohyp, const char *guess)
{
	const node *r = htrav->r;
	if (htrav->bottom)
		fprintf(outfile, "root   ");
	else
		fprintf(outfile, "%3ld    ", r->back->index - spp);
	if (r->tip)
		put_name(outfile, nayme[r->index - 1]);
	else
		fprintf(outfile, "%4ld      ", r->index - spp);
	if (htrav->nonzero)
		fprintf(outfile, "   yes    ");
	else if (*unknown)
		fprintf(outfile, "    ?     ");
	else
		fprintf(outfile, "   no     ");
	for (long c = 1; c <= chars; c++) {
		newline(outfile, c, 40, 27);
		const long c0 = c - 1;
		const bool zero = char_in(r->statezero, c0);
		const bool one = char_in(r->stateone, c0);
		const bool same_as_below = zero == char_in(htrav->zerobelow->bits_, c0)
			&& one == char_in(htrav->onebelow->bits_, c0);
		int symbol;
		// '.' is shown where nothing changed, or where the ancestor is unknown and no guess was
		// made; 'P' marks a node that has both states.
		if ((!char_in(dohyp, c0) && guess[c0] == '?') || same_as_below)
			symbol = '.';
		else if (zero && one)
			symbol = 'P';
		else if (one)
			symbol = '1';
		else if (zero)
			symbol = '0';
		else
			symbol = '?';
		putc(symbol, outfile);
		// Characters are 1-based here so that a space follows every fifth one.
		if (c % 5 == 0)
			putc(' ', outfile);
	}
	putc('\n', outfile);
}

void ramulus(double f, boolean treeprint, node *root)
{
	putc('\n', outfile);
	if (!treeprint)
		return;
	putc('\n', outfile);
	long tipy = 1;
	long fartemp = 0;
	coordinates(root, &tipy, f, &fartemp);
	// No rows are drawn when the layout does not fit.
	if (!check_drawing(root, 1.5, branch_columns))
		return;
	putc('\n', outfile);
	for (long i = 1; i <= tipy - 2; i++)
		drawline(i, 1.5, root);
	putc('\n', outfile);
}

// A child on its parent's row is joined by '+', as every other child.
void drawline(long i, double scale, node *root)
{
	draw_row(outfile, root, i, scale, branch_columns, false);
}

void writesteps(boolean weights, boolean irreversible, steptr numsteps)
{
	if (weights)
		fprintf(outfile, "weighted");
	if (irreversible)
		fprintf(outfile, " reversions ");
	else
		fprintf(outfile, " polymorphisms ");
	fprintf(outfile, "in each character:\n");
	fprintf(outfile, "      ");
	for (long j = 0; j <= 9; j++)
		fprintf(outfile, "%4ld", j);
	fprintf(outfile, "\n     *-----------------------------------------\n");
	// Row r holds characters r*10 through r*10+9. Slot 0 stays blank because characters start at
	// 1; with 12 characters, row 0 shows 1 to 9 and row 1 shows 10 to 12.
	for (long r = 0; r <= chars / 10; r++) {
		fprintf(outfile, "%5ld", r * 10);
		putc('!', outfile);
		for (long j = 0; j <= 9; j++) {
			const long k = r * 10 + j;
			if (k == 0 || k > chars)
				fprintf(outfile, "    ");
			else
				fprintf(outfile, "%4ld", numsteps[k - 1] + extras[k - 1]);
		}
		putc('\n', outfile);
	}
	putc('\n', outfile);
}

} // extern "C"
