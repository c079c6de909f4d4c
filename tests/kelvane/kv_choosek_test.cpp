// The choice of K on a tiny cohort: the settings' tie rules and the cases
// where nothing can be masked.
#include <gtest/gtest.h>

#include <cstdio>

#include "kv_choosek.h"
#include "kv_input.h"
#include "kv_random.h"

namespace {

KvData tinyCohort() {
  KvData d;
  d.N = 3;
  d.L = 4;
  d.codes = {"0h2h", "hh0?", "2h00"};
  d.kind.assign(3, 'g');
  d.pos = {1, 2, 3, 4};
  d.round1dips = "111";
  return d;
}

// One EM run of 2 iterations per candidate and pattern, step 1.
KvChooseK quickChoice(float KP, int KL, int KU, int KS, const char* file) {
  KvChooseK s;
  s.KP = KP;
  s.KL = KL;
  s.KU = KU;
  s.step = 1;
  s.KS = KS;
  s.KT = 1;
  s.C = 2;
  s.file = ::testing::TempDir() + file;
  return s;
}

TEST(KvChooseK, NothingMaskedKeepsKLAndTiesGoToTheSecondSetting) {
  const KvData data = tinyCohort();
  KvChooseK s = quickChoice(0, 2, 3, 1, "kv_choosek_kselect");
  KvRandom draws;
  draws.srand48(1);
  EXPECT_EQ(2, iChooseK(draws, s, data));
  // Both constant-alpha settings with 0 errors: the second (1) wins.
  s.KU = s.KL = 3;
  s.alpha_settings = {0, 1};
  s.mode = "a";
  EXPECT_EQ(3, iChooseK(draws, s, data));
  EXPECT_EQ(1, s.chosen_alpha);
  KvLineReader reader(s.file);
  std::string line, text;
  while (reader.next(line)) text += line + "\n";
  EXPECT_EQ("K\tno.errors\tno.masked\terror.rate\n2\t0\t0\tNA\n3\t0\t0\tNA\n"
            "K\tno.errors\tno.masked\terror.rate\n3\t0\tNA   (alpha constant = 0)\n3\t0\tNA   (alpha constant = 1)\n",
            text);
  std::remove(s.file.c_str());
}

TEST(KvChooseK, AWindowAsWideAsTheDataStartsAtTheFirstLocus) {
  const KvData data = tinyCohort();
  KvChooseK s = quickChoice(0.5f, 1, 2, 2, "kv_choosek_window");
  s.width = 4;
  KvRandom draws;
  draws.srand48(3);
  ::testing::internal::CaptureStderr();
  const int K = iChooseK(draws, s, data);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(K == 1 || K == 2);
  size_t at = 0, starts = 0;
  while ((at = err.find("chose ", at)) != std::string::npos) {
    EXPECT_EQ(0u, err.compare(at, 23, "chose 0 for next start "));
    ++starts, ++at;
  }
  EXPECT_EQ(2u, starts);
  std::remove(s.file.c_str());
}

}  // namespace
