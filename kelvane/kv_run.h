// kelvane's run: the settings, the plan of the files, the reading of the
// inputs, the choice of K, the T random starts (kv_start.h) and the files
// written after them.
#pragma once

#include <cstdint>

// Runs the whole program; throws KvExit on every fault.
void kvRunProgram(int argc, char** argv, int64_t clock_seed);

// main's body: runs the program and turns a fault into its message and
// status.
int kvMain(int argc, char** argv);
