// kelvane's run sequence: settings, reading, the T EM starts and the files
// written after them, in one pass on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_em.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_settings.h"

// Runs the whole program; throws KvExit on every fault.
void kvRunProgram(int argc, char** argv, int64_t clock_seed);

// The K of every start: fixed K, or with -K-111 q = T / (KU + 1 - KL) starts
// per value from KL upward, KU taking the starts left over.
std::vector<int> kvKSchedule(const KvSettings& settings);

// The start seeds: the run's seed alone for T < 2, else 500 draws of rand().
std::vector<int64_t> kvStartSeeds(KvRandom& rng, const KvSettings& settings);

// Draws the initial parameters of one start after seeding the generator.
void kvInitialParameters(KvRandom& rng, KvModel& model, const KvSettings& settings, int64_t seed, int jump_rate_flag);

// main's body: runs the program and turns a fault into its message and
// status.
int kvMain(int argc, char** argv);
