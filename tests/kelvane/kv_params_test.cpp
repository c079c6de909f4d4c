// The parameter-estimate writer's rates: an interval of length 0 keeps the
// group's estimated rate instead of 0/0, and the blocks it writes read back
// (error matrices with -XE; alpha, theta and jumps with a negative seed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kv_common.h"
#include "kv_errors.h"
#include "kv_model.h"
#include "kv_params.h"

namespace {

TEST(KvParams, RatesOfZeroLengthIntervalsAndReadBack) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_params_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  KvModel model;
  kvModelInit(model, 3, 1, 0, {0.0, 0.0, 100.0});
  model.jump = {1.0, 0.5, 0.01};
  model.rate = {0.123, 0, 0};
  vInitialise_errorprobs(15, model.errmat, 3, -7);
  const KvParamFiles files = kvParamFiles((dir / "p").string(), true);
  testing::internal::CaptureStderr();
  kvWriteParams(files, 0, model, 1, {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(model.rate[1], 0.123);
  EXPECT_DOUBLE_EQ(model.rate[2], -std::log(0.99) / 100);
  EXPECT_EQ(model.rate[0], 0.123);
  for (double r : model.rate) EXPECT_TRUE(std::isfinite(r));

  KvModel back;
  kvModelInit(back, 3, 1, 0, {0.0, 0.0, 100.0});
  back.errmat.assign(63, 0.5);
  KvBlockReader reader(files.errors);
  kvReadErrorMatrices(reader, back);
  for (int64_t m = 0; m < 3; ++m)
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.errmat[21 * m + i], model.errmat[21 * m + i], 5e-5);
  std::filesystem::remove_all(dir);
}

TEST(KvParams, EstimatesReadBackStartByStart) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_params_rb_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Two groups, a deletion cluster (theta -0.5) and two starts.
  KvModel model;
  kvModelInit(model, 3, 3, 1, {0.0, 50.0, 100.0});
  model.del_cluster = 2;
  for (int64_t m = 0; m < 3; ++m)
    for (int k = 0; k < 3; ++k) model.theta[m * 3 + k] = k == 2 ? -0.5 : 0.1 + 0.2 * k + 0.05 * m;
  for (size_t i = 0; i < model.alpha.size(); ++i) model.alpha[i] = i % 3 == 2 ? 0.0 : 0.5;
  model.jump = {1.0, 0.2, 0.3, 1.0, 0.4, 0.05};
  const KvParamFiles files = kvParamFiles((dir / "p").string(), false);
  testing::internal::CaptureStderr();
  kvWriteParams(files, 0, model, 0, {5, 9});
  model.theta[0] = 0.7;
  kvWriteParams(files, 1, model, 0, {5, 9});
  testing::internal::GetCapturedStderr();

  KvModel back;
  kvModelInit(back, 3, 3, 1, {0.0, 50.0, 100.0});
  back.del_cluster = 2;
  KvParamReaders readers = kvOpenParamReaders((dir / "p").string());
  kvReadParams(readers, back, 0);
  EXPECT_NEAR(back.theta[0], 0.1, 1e-12);
  kvReadParams(readers, back, 0);
  EXPECT_NEAR(back.theta[0], 0.7, 1e-12);
  for (size_t i = 0; i < model.theta.size(); ++i) EXPECT_NEAR(back.theta[i], model.theta[i], 5e-7);
  for (size_t i = 0; i < model.alpha.size(); ++i) EXPECT_NEAR(back.alpha[i], model.alpha[i], 5e-7);
  for (size_t i = 0; i < model.jump.size(); ++i) {
    if (i % 3 == 0) continue;  // the first entry of a group is never a jump
    EXPECT_NEAR(back.jump[i], model.jump[i], 5e-11);
  }
  // No third block: "I/O error", status 1.
  try {
    kvReadParams(readers, back, 0);
    ADD_FAILURE() << "a third start read two blocks";
  } catch (const KvExit& e) {
    EXPECT_EQ(1, e.status);
    EXPECT_EQ(0u, e.message.find("I/O error")) << e.message;
  }

  // The rate model takes each group's first rate and rebuilds the jumps.
  {
    std::ofstream r(files.r);
    r << "> start 0\n0.002\n0.5\n0.5\n> start 0\tsubpop 1 (5)\n0\n1\n1\n";
  }
  KvParamReaders rates = kvOpenParamReaders((dir / "p").string());
  kvReadParams(rates, back, 1);
  EXPECT_DOUBLE_EQ(back.jump[1], 1 - std::exp(-0.002 * 50));
  EXPECT_DOUBLE_EQ(back.rate[2], 0.002);
  EXPECT_EQ(back.jump[4], 0.0);
  EXPECT_EQ(back.rate[3], 0.0);
  std::filesystem::remove_all(dir);
}

}  // namespace
