/*
 * Group-label lists and list files (see grouplists.h). Every list file
 * goes through one reader, walk_list, which hands each counted line's
 * tokens to the caller's action.
 */

/* getline */
#define _POSIX_C_SOURCE 200809L

#include "grouplists.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eigen_host.h"
#include "matrix_work.h"

/* tokens of a line handed on; the rest of a longer line is dropped */
#define MAXTOKENS 50

static char *copy_label(const char *label)
{
	size_t len = strlen(label);
	char *copy = (char *)matrix_calloc(len + 1, 1);
	memcpy(copy, label, len);
	return copy;
}

/* Distinct labels in first-seen order; who names the caller for the
 * message when more than maxeg are met. */
static int collect_labels(char **eglist, int maxeg, Indiv **indm, int numindivs,
	int skip_ignored, const char *who)
{
	int numeg = 0;
	for (int i = 0; i < numindivs; i++) {
		Indiv *ind = indm[i];
		if (skip_ignored && ind->ignore)
			continue;
		if (indxindex(eglist, numeg, ind->egroup) >= 0)
			continue;
		if (numeg >= maxeg) {
			if (skip_ignored) {
				puts("number of populations too large.  Increase maxpops if you wish");
				fatalx("(makeeglist) You really want to analyse more than %d populations?\n", maxeg);
			}
			fatalx("(%s) more than %d groups\n", who, maxeg);
		}
		eglist[numeg++] = copy_label(ind->egroup);
	}
	return numeg;
}

int makeeglist(char **eglist, int maxnumeg, Indiv **indivmarkers, int numindivs)
{
	return collect_labels(eglist, maxnumeg, indivmarkers, numindivs, 1, "makeeglist");
}

int mkeglist_n(Indiv **indm, int numindivs, char **eglist, int maxeg)
{
	return collect_labels(eglist, maxeg, indm, numindivs, 0, "mkeglist");
}

int mkeglist(Indiv **indm, int numindivs, char **eglist)
{
	return mkeglist_n(indm, numindivs, eglist, numindivs);
}

/* Where a list file is being read, for messages. */
typedef struct {
	const char *name;
	int line; /* 1-based */
} list_pos;

typedef void (*line_action)(void *ctx, char **tokens, int ntokens, const list_pos *pos);

/* Reads whole lines, so a long line is never cut into a spurious further
 * entry. */
static void walk_list(char *listname, line_action act, void *ctx)
{
	FILE *fp = NULL;
	openit(listname, &fp, "r");
	if (fp == NULL)
		fatalx("(grouplists) cannot open list file %s\n", listname);
	list_pos pos = { listname, 0 };
	char *line = NULL;
	size_t cap = 0;
	char *tokens[MAXTOKENS];
	ssize_t length;
	while ((length = getline(&line, &cap, fp)) >= 0) {
		pos.line++;
		/* splitup stops at a NUL: the rest of the line would vanish. */
		if (strlen(line) != (size_t)length)
			fatalx("(grouplists) list file %s line %d: a NUL byte in the line\n", listname, pos.line);
		int ntokens = splitup(line, tokens, MAXTOKENS);
		if (ntokens > 0 && tokens[0][0] != '#')
			act(ctx, tokens, ntokens, &pos);
		freeup(tokens, ntokens);
	}
	if (ferror(fp))
		fatalx("(grouplists) read error in list file %s after line %d\n", listname, pos.line);
	free(line);
	fclose(fp);
}

typedef struct {
	char **list;
	int *ztypes; /* NULL for untyped lists */
	int off;
	int max;
	int count;
	const char *who;
} load_ctx;

/* off plus the second token read as atoi reads it; beyond int is refused
 * rather than wrapped. */
static int entry_type(const char *token, int off, const list_pos *pos)
{
	errno = 0;
	long value = strtol(token, NULL, 10);
	long long type = (long long)value + off;
	if (errno == ERANGE || value > INT_MAX || value < INT_MIN || type > INT_MAX || type < INT_MIN)
		fatalx("(loadlist_type) list file %s line %d: type %s out of range\n", pos->name, pos->line, token);
	return (int)type;
}

static void load_entry(void *vctx, char **tokens, int ntokens, const list_pos *pos)
{
	load_ctx *ctx = (load_ctx *)vctx;
	if (ctx->ztypes && ntokens < 2)
		fatalx("(%s) list file %s line %d: bad listname: %s\n", ctx->who, pos->name, pos->line, tokens[0]);
	if (ctx->count >= ctx->max)
		fatalx("(%s) list file %s line %d: more than %d entries\n", ctx->who, pos->name, pos->line, ctx->max);
	if (ctx->ztypes)
		ctx->ztypes[ctx->count] = entry_type(tokens[1], ctx->off, pos);
	ctx->list[ctx->count++] = copy_label(tokens[0]);
}

int loadlist_n(char **list, int maxlist, char *listname)
{
	if (listname == NULL)
		return 0;
	load_ctx ctx = { list, NULL, 0, maxlist, 0, "loadlist" };
	walk_list(listname, load_entry, &ctx);
	return ctx.count;
}

int loadlist(char **list, char *listname)
{
	return loadlist_n(list, GROUPLISTS_LOADLIST_CAPACITY, listname);
}

int loadlist_type_n(char **list, int maxlist, char *listname, int *ztypes, int off)
{
	if (listname == NULL)
		return 0;
	load_ctx ctx = { list, ztypes, off, maxlist, 0, "loadlist_type" };
	walk_list(listname, load_entry, &ctx);
	return ctx.count;
}

int loadlist_type(char **list, char *listname, int *ztypes, int off)
{
	return loadlist_type_n(list, GROUPLISTS_LOADLIST_CAPACITY, listname, ztypes, off);
}

typedef struct {
	Indiv **indm;
	int nindiv;
	int val;
	int with_value;
} status_ctx;

static void status_entry(void *vctx, char **tokens, int ntokens, const list_pos *pos)
{
	(void)ntokens;
	(void)pos;
	status_ctx *ctx = (status_ctx *)vctx;
	if (ctx->with_value)
		setstatusv(ctx->indm, ctx->nindiv, tokens[0], ctx->val);
	else
		setstatus(ctx->indm, ctx->nindiv, tokens[0]);
}

void seteglist(Indiv **indm, int nindiv, char *eglistname)
{
	if (eglistname == NULL)
		return;
	status_ctx ctx = { indm, nindiv, 0, 0 };
	walk_list(eglistname, status_entry, &ctx);
}

void seteglistv(Indiv **indm, int nindiv, char *eglistname, int val)
{
	if (eglistname == NULL) {
		setstatusv(indm, nindiv, NULL, val);
		return;
	}
	status_ctx ctx = { indm, nindiv, val, 1 };
	walk_list(eglistname, status_entry, &ctx);
}
