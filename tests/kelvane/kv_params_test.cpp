// The parameter-estimate writer's rates: an interval of length 0 keeps the
// group's estimated rate instead of 0/0, and the blocks it writes read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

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

}  // namespace
