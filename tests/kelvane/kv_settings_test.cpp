// The command line: where the input name ends the options, glued values,
// the families' letters and the derived per-start sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kv_common.h"
#include "kv_settings.h"

namespace {

// Builds an argv whose first entry is the program name and whose pointers point into the strings
// of `args`, which stays unchanged for the whole call. It passes 1234 as the third argument, which
// the first test expects back as S when no -S is given. Standard error is captured and thrown away
// so that messages stay out of the test output.
KvSettings parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kelvane");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  testing::internal::CaptureStderr();
  KvSettings s = kvParseCommandLine(static_cast<int>(argv.size()), argv.data(), 1234);
  testing::internal::GetCapturedStderr();
  return s;
}

TEST(KvSettings, InputNameEndsTheOptions) {
  KvSettings s = parse({});
  EXPECT_EQ("kelvane.inp", s.genotype_file);
  EXPECT_EQ("kelvane", s.c_outputprefix);
  EXPECT_EQ(1234, s.S);
  EXPECT_EQ("kelvane ", s.command_line);
  // The first word that is not an option is the input name, and nothing after it is read. Here -T5
  // comes after data.inp, so T keeps its default of 20.
  s = parse({"data.inp", "-T5"});
  EXPECT_EQ("data.inp", s.genotype_file);
  EXPECT_EQ(20, s.T);
  // -C10 after the input name is ignored, so C keeps 35; "more" does not replace data.inp.
  s = parse({"-T5", "data.inp", "-C10", "more"});
  EXPECT_EQ(5, s.T);
  EXPECT_EQ(35, s.C);
  EXPECT_EQ("data.inp", s.genotype_file);
  s = parse({"-T5"});
  EXPECT_EQ("kelvane.inp", s.genotype_file);
}

TEST(KvSettings, ValuesAndFamilies) {
  // Each value is glued to its option letters. -Km5000000000 needs more than 32 bits, so KM must
  // hold a 64-bit value.
  KvSettings s = parse({"-K5", "-KU30", "-Kl7", "-Km5000000000", "-Kp0.25", "-b", "-u", "-dl3", "-dr9",
                        "-Pkk2", "-Pkm4", "-Xq", "-Xx", "-Xt", "-S42", "-j0.01", "-q0.9", "-Z0", "x.inp"});
  EXPECT_EQ(5, s.K);
  EXPECT_EQ(30, s.KU);
  EXPECT_EQ(7, s.KL);
  EXPECT_EQ(5000000000LL, s.KM);
  EXPECT_FLOAT_EQ(0.25f, s.KP);
  EXPECT_EQ("kelvane_haplotypes.inp", s.hap_file);
  EXPECT_EQ("kelvane_subpoplabels.inp", s.subpop_file);
  EXPECT_EQ(1, s.deletions);
  EXPECT_EQ(3, s.delsnpl);
  EXPECT_EQ(9, s.delsnpr);
  EXPECT_EQ(1, s.prn1cluster);
  EXPECT_EQ(3, s.prn1locus);
  EXPECT_EQ('l', s.input_kind);
  EXPECT_EQ(1, s.theta01);
  EXPECT_EQ(42, s.S);
  EXPECT_TRUE(s.plain_matrix);
}

TEST(KvSettings, BadOptionsAndHelp) {
  // An unknown letter and a bare "-" are both refused with exit status 8. The message names the
  // option and is followed by the usage line.
  for (const char* bad : {"-Q", "-"}) {
    std::vector<std::string> args = {"kelvane", bad};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    try {
      kvParseCommandLine(2, argv.data(), 1);
      FAIL() << bad;
    } catch (const KvExit& e) {
      EXPECT_EQ(8, e.status);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(std::string("Bad option ") + bad + "\n"));
    EXPECT_NE(std::string::npos, err.find("Usage is ./kelvane [options] <input-file>"));
  }
}

TEST(KvSettings, SamplesPerStartAndModelFlags) {
  // Rows give n, H, T and the result. n=1000, T=20 gives 50. n=30, T=20 gives 2, so a fraction
  // rounds up. n=0 gives H unchanged (100). H near two billion must not overflow.
  struct Row {
    int n, H, T, expected;
  } rows[] = {{1000, 100, 20, 50}, {0, 100, 20, 100}, {30, 100, 20, 2}, {5, 2000000000, 2, 3}};
  for (const Row& r : rows) EXPECT_EQ(r.expected, kvSamplesPerStart(r.n, r.H, r.T)) << r.n;
  // Both start at -1, so a flag the call never set would show as -1.
  int jump = -1, alpha = -1;
  kvModelFlags(41, 4, 10, jump, alpha);
  EXPECT_EQ(0, jump);
  kvModelFlags(41, 5, 10, jump, alpha);
  EXPECT_EQ(1, jump);
  EXPECT_EQ(1, alpha);
  kvModelFlags(42, 5, 10, jump, alpha);
  EXPECT_EQ(0, jump);
  EXPECT_EQ(1, alpha);
  kvModelFlags(7, 0, 10, jump, alpha);
  EXPECT_EQ(1, jump);
  EXPECT_FALSE(kvUsesRateModel(42, 10));
  EXPECT_TRUE(kvUsesRateModel(41, 10));
}

}  // namespace

// The -e family: any member turns the model on with code 15, -em picks the
// code, and the error-model checks refuse what the run cannot do.
TEST(KvSettings, ErrorModelFamily) {
  // -em4 and -emq give the same 15 as plain -e. Without -el, lr_scan stays 0.
  const std::pair<const char*, int> codes[] = {{"-e", 15},   {"-ez", 15},  {"-em1", 7}, {"-em4", 15}, {"-ema", 14},
                                               {"-emb", 12}, {"-emc", 17}, {"-emf", 8}, {"-ems", 1},  {"-emq", 15}};
  for (const auto& [option, code] : codes) {
    KvSettings s = parse({option, "x.inp"});
    EXPECT_EQ(code, s.error_code) << option;
    EXPECT_EQ(0, s.lr_scan) << option;
  }
  KvSettings s = parse({"-emc", "-ee4", "-eu5", "-er", "-ed", "-esl.txt", "-eh0.5", "x.inp"});
  EXPECT_EQ(17, s.error_code);
  EXPECT_EQ(4, s.min_it_emod);
  EXPECT_EQ(5, s.elr_itermax);
  EXPECT_TRUE(s.error_tpm_columns && s.error_lderr_file && s.have_file_errsites);
  EXPECT_EQ("l.txt", s.errsite_file);
  EXPECT_EQ(0.5, s.error_report_threshold);
  // With no -e option the model stays off at -1.
  EXPECT_EQ(-1, parse({"x.inp"}).error_code);

  // parse accepts these combinations. Only kvCheckSettings refuses them, with status 1 and a
  // message containing the given fragment.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"-Xn", "-H-1"}, "-Xn: re-estimating"},
      {{"-e", "-H-1", "-eu0"}, "-eu0:"},
      {{"-e", "-H-1", "-X1-0.5"}, "-X1/-X2:"},
      {{"-em1", "-H-1", "-el"}, "-el with -em1, -emc or -ems"},
      {{"-el", "-emc", "-H-1"}, "-el with -em1, -emc or -ems"},
      {{"-ems", "-H-1", "-el"}, "-el with -em1, -emc or -ems"},
  };
  for (const auto& [args, message] : refused) {
    KvSettings r = parse(args);
    try {
      kvCheckSettings(r);
      ADD_FAILURE() << message << ": accepted";
    } catch (const KvExit& e) {
      EXPECT_EQ(1, e.status) << message;
      EXPECT_NE(std::string::npos, e.message.find(message)) << e.message;
    }
  }
  // -Xn is accepted once -e is present. A sampled run (-H10) with -e passes as well.
  KvSettings ok = parse({"-e", "-H-1", "-Xn", "-Xm"});
  EXPECT_NO_THROW(kvCheckSettings(ok));
  KvSettings sampled = parse({"-e", "-H10"});
  EXPECT_NO_THROW(kvCheckSettings(sampled));

  // -el multiplies the model's code by 5 (the scan codes); -eo after it
  // turns the scan off again.
  const std::pair<std::vector<std::string>, int> scan_codes[] = {
      {{"-el", "-H-1"}, 75}, {{"-emf", "-el", "-H-1"}, 40}, {{"-ema", "-el", "-H-1"}, 70},
      {{"-el", "-emb", "-H-1"}, 60}, {{"-el", "-eo", "-H-1"}, 15}, {{"-e", "-H-1"}, 15},
  };
  // The order of -el and -em does not matter. "-el", "-emb" still gives 12 × 5 = 60, and -emf
  // gives 8 × 5 = 40.
  for (const auto& [args, code] : scan_codes) {
    KvSettings r = parse(args);
    kvCheckSettings(r);
    EXPECT_EQ(code, r.error_code) << args[0] << " " << args[1];
  }
}

// The one number reader behind every option and every count: the whole text,
// in range, finite.
TEST(KvSettings, StrictNumbers) {
  // The whole text must be the number. One sign is allowed, but no spaces, decimal point or
  // exponent. A value beyond the int64 range is refused.
  const std::pair<const char*, bool> integers[] = {
      {"5", true},   {"+5", true},  {"-5", true},   {"0", true},    {"5x", false}, {"x5", false}, {"", false},
      {" 5", false}, {"5 ", false}, {"5.0", false}, {"1e3", false}, {"+-5", false}, {"-", false},
      {"99999999999999999999", false}};
  for (const auto& [text, ok] : integers) {
    int64_t v = -1;
    EXPECT_EQ(ok, kvParseInt(text, INT64_MIN, INT64_MAX, v)) << text;
  }
  // Both bounds are inclusive: 500 is accepted in [1, 500], while 501 and 0 are refused. The later
  // refusals leave v at the 500 from the last accepted read.
  int64_t v = 0;
  EXPECT_TRUE(kvParseInt("500", 1, 500, v));
  EXPECT_FALSE(kvParseInt("501", 1, 500, v));
  EXPECT_FALSE(kvParseInt("0", 1, 500, v));
  EXPECT_EQ(500, v);
  // Leading-dot and integer forms are accepted. nan, the infinities and 1e999, which overflows to
  // infinity, are refused.
  const std::pair<const char*, bool> reals[] = {{"0.5", true},  {"-1e-3", true}, {"5", true},   {".5", true},
                                                {"nan", false}, {"inf", false},  {"-inf", false}, {"1e999", false},
                                                {"0.5x", false}, {"", false},    {"0.5 ", false}};
  for (const auto& [text, ok] : reals) {
    double d = -1;
    EXPECT_EQ(ok, kvParseReal(text, -HUGE_VAL, HUGE_VAL, d)) << text;
  }
  double d = 0;
  // 1.5 is outside [0, 1] and is refused, while the bound 1 itself is accepted.
  EXPECT_FALSE(kvParseReal("1.5", 0, 1, d));
  EXPECT_TRUE(kvParseReal("1", 0, 1, d));
  EXPECT_EQ(1.0, d);
}
