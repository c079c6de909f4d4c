/*
 * Program entry: passes the command line to kvMain and returns its status.
 */
#include "kv_run.h"

int main(int argc, char** argv) { return kvMain(argc, argv); }
