// A random tiny cluster model for the tests that check the passes and the
// samplers against enumeration: theta, weights and jumps drawn within
// [0.05, 0.95] (weights normalised per locus, no jump before locus 0).
#pragma once

#include <random>
#include <vector>

#include "kv_model.h"

inline void kvRandomTestModel(std::mt19937& rng, KvModel& model, int64_t L, int K) {
  std::uniform_real_distribution<double> u(0.05, 0.95);
  std::vector<double> pos(L);
  for (int64_t m = 0; m < L; ++m) pos[m] = static_cast<double>(m);
  kvModelInit(model, L, K, 0, pos);
  for (double& t : model.theta) t = u(rng);
  for (int64_t m = 0; m < L; ++m) {
    double sum = 0;
    for (int k = 0; k < K; ++k) sum += model.alpha[m * K + k] = u(rng);
    for (int k = 0; k < K; ++k) model.alpha[m * K + k] /= sum;
    model.jump[m] = m == 0 ? 1.0 : u(rng);
  }
}
