#ifndef MATRIX_TEST_HOST_H
#define MATRIX_TEST_HOST_H
/*
 * A stand-alone stand-in for the eigen-analysis host: implements every
 * routine of eigen_host.h, written from what the modules rely on. Status
 * changes are not stored in the records but logged, so tests can check
 * which labels the modules passed and in what order.
 */

#include "eigen_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One setstatus (value -1) or setstatusv call. */
typedef struct {
	char label[64]; /* "" for a NULL label */
	int has_label;
	int value;
	int with_value; /* 0: setstatus, 1: setstatusv */
	int matched;    /* individuals of that group (all for a NULL label) */
} testhost_status_call;

void testhost_reset(void);
int testhost_status_calls(void);
const testhost_status_call *testhost_status_call_at(int i);

#ifdef __cplusplus
}
#endif

#endif
