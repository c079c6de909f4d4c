#ifndef ARBORY_RAMULUS_H
#define ARBORY_RAMULUS_H
/*
 * Drawing of a clock tree (tips at time 0, interior nodes below 0): character
 * art whose columns follow the node times, and a table of node heights and
 * branch lengths. Both go to the file the caller passes; the module lays the
 * tree out itself (tips on rows 1, 3, 5, ... in drawing order).
 */

#include "arbory_host.h"

#ifdef __cplusplus
extern "C" {
#endif

void hrz_ramulus(FILE *fp, tree *t);
void hrz_describe(FILE *fp, tree *t, double fracchange);
void hrz_coordinates(node *p, long *tipy);
void hrz_drawline(FILE *fp, tree *t, long i, double scale);
void describe_r(FILE *fp, tree *t, node *p, double fracchange);

#ifdef __cplusplus
}
#endif

#endif
