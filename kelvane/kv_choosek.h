// kelvane's choice of the number of clusters by cross-validation: genotypes
// hidden at random in a window of loci are imputed under every candidate K
// (and, in a second call, under both constant-alpha settings); the fewest
// errors win.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KvData;
class KvRandom;

struct KvChooseK {
  float KP = 0.1f;
  int KU = 20, KL = 10, step = 10, KS = 3, KT = 3;
  int64_t width = 1000;
  int C = 35;
  int jump_rate_flag = 0;
  std::vector<int> alpha_settings = {0};
  std::string file;         // "<prefix>_kselect"
  const char* mode = "w";
  int chosen_alpha = -1;    // with two settings: the winner
};

// Returns the chosen K (KL when nothing could be compared). The fits (masking
// patterns x settings x candidates x runs) run on `threads` threads; the
// results are those of one thread.
int iChooseK(KvRandom& rng, KvChooseK& settings, const KvData& data, int threads = 1);
