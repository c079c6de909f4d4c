#ifndef MATRIX_GROUPLISTS_H
#define MATRIX_GROUPLISTS_H
/*
 * Population (group) labels: the distinct labels among the individuals,
 * list files of labels (optionally with a type per label), and the
 * marking of the individuals whose group a list file names.
 *
 * A list file is read line by line, each line whole whatever its length,
 * and split into at most 50 whitespace-separated tokens; lines with no
 * token, or whose first token begins with "#", are skipped. Of the other
 * lines only the first token counts (and, for typed lists, the second).
 *
 * Labels stored into a list are separate copies (calloc) that the caller
 * owns. The forms with a capacity argument end the program through the
 * host's fatalx, naming the file and line, rather than store beyond it;
 * the forms without one fill at most the capacities documented below.
 */

#include "eigen_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries loadlist and loadlist_type store at most: their lists need room
 * for this many. A host may build this module with its own value. */
#ifndef GROUPLISTS_LOADLIST_CAPACITY
#define GROUPLISTS_LOADLIST_CAPACITY 10000
#endif

/* Distinct egroup labels of the individuals whose ignore is 0, in
 * first-seen order; more than maxnumeg of them ends the program. */
int makeeglist(char **eglist, int maxnumeg, Indiv **indivmarkers, int numindivs);
/* Distinct labels of all individuals, first-seen order: at most numindivs
 * of them, the room eglist needs. */
int mkeglist(Indiv **indm, int numindivs, char **eglist);
/* As mkeglist with room for maxeg labels. */
int mkeglist_n(Indiv **indm, int numindivs, char **eglist, int maxeg);

/* First tokens of the counted lines of the file; 0 when listname is NULL.
 * At most GROUPLISTS_LOADLIST_CAPACITY entries. */
int loadlist(char **list, char *listname);
/* As loadlist with room for maxlist entries. */
int loadlist_n(char **list, int maxlist, char *listname);
/* As loadlist, and for each entry off plus the integer value of the
 * second token (atoi's reading) into ztypes; a counted line without a
 * second token ends the program. At most GROUPLISTS_LOADLIST_CAPACITY. */
int loadlist_type(char **list, char *listname, int *ztypes, int off);
/* As loadlist_type with room for maxlist entries in list and ztypes. */
int loadlist_type_n(char **list, int maxlist, char *listname, int *ztypes, int off);

/* setstatus for the label of every counted line; nothing without a file. */
void seteglist(Indiv **indm, int nindiv, char *eglistname);
/* setstatusv for the label of every counted line; without a file, one
 * setstatusv with no label. */
void seteglistv(Indiv **indm, int nindiv, char *eglistname, int val);

#ifdef __cplusplus
}
#endif

#endif
