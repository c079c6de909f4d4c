// The E-step over several diploids side by side gives the sums of the
// one-diploid passes to the last bit: the counts, the jump counts of each
// group and the log-likelihood; and so does the E-step whose units idle
// threads share, whose fault is that of the first unit that stops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_input.h"
#include "kv_jobs.h"
#include "kv_lanes.h"
#include "kv_model.h"

namespace {

constexpr int64_t kLoci = 40;
constexpr int kDiploids = 11;

// A model with two groups (weights and jumps of each drawn apart) and
// diploids with every genotype code, one of them given as likelihoods (the
// lanes leave it to the one-diploid passes).
struct Cohort {
  KvModel model;
  KvData data;
  Cohort(int K, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    std::vector<double> pos(kLoci);
    for (int64_t m = 0; m < kLoci; ++m) pos[m] = static_cast<double>(m);
    kvModelInit(model, kLoci, K, 2, pos);
    for (double& t : model.theta) t = u(rng);
    for (int g = 0; g <= 2; ++g)
      for (int64_t m = 0; m < kLoci; ++m) {
        double* a = model.alpha_of(g) + m * K;
        double sum = 0;
        for (int k = 0; k < K; ++k) sum += a[k] = u(rng);
        for (int k = 0; k < K; ++k) a[k] /= sum;
        model.jump_of(g)[m] = m == 0 ? 1.0 : u(rng);
      }
    data.N = kDiploids;
    data.L = kLoci;
    data.likes.assign(3 * kDiploids * kLoci, 0.0);
    static const char kCodes[] = "02h?78";
    for (int i = 0; i < kDiploids; ++i) {
      std::string codes(kLoci, '0');
      for (char& c : codes) c = kCodes[rng() % 6];
      data.codes.push_back(codes);
      data.kind.push_back(i == 6 ? 'l' : 'g');
      for (int j = 0; j < 3 * kLoci; ++j) data.likes[3 * kLoci * i + j] = u(rng);
      data.labels.push_back(1 + static_cast<int>(rng() % 2));
    }
  }
};

void expectBits(const std::vector<double>& expected, const std::vector<double>& got, const std::string& what) {
  ASSERT_EQ(expected.size(), got.size()) << what;
  for (size_t j = 0; j < expected.size(); ++j)
    ASSERT_EQ(0, std::memcmp(&expected[j], &got[j], sizeof(double)))
        << what << " entry " << j << ": " << expected[j] << " vs " << got[j];
}

// The E-step of the diploids whose flag is set by the one-diploid passes,
// in the diploids' order.
double oneByOne(const Cohort& c, KvCounts& sum, const std::string& flags) {
  KvTables t;
  kvTablesInit(t, kLoci, c.model.K);
  double ll = 0;
  for (int i = 0; i < kDiploids; ++i)
    if (flags[i] == '1') ll += kvDiploidEStep(c.model, c.data, i, t, sum, -1);
  return ll;
}

TEST(KvLanes, SameSumsAsOneDiploidAtATime) {
  for (int K : {1, 2, 5, 9}) {
    const Cohort c(K, 17 + K);
    const std::string what = "K=" + std::to_string(K);
    const std::string all(kDiploids, '1');
    KvCounts expected;
    kvCountsInit(expected, c.model);
    const double ll_expected = oneByOne(c, expected, all);

    // The whole E-step: groups of lanes, the likelihood diploid and the
    // remainder one at a time.
    KvTables t;
    kvTablesInit(t, kLoci, K);
    KvCounts got;
    kvCountsInit(got, c.model);
    const double ll = dFill_EZ_recom(c.model, c.data, t, got, -1, 'n', "", "");
    EXPECT_EQ(0, std::memcmp(&ll_expected, &ll, sizeof ll)) << what << ": " << ll_expected << " vs " << ll;
    expectBits(expected.num, got.num, what + " allele-1 counts");
    expectBits(expected.den, got.den, what + " allele counts");
    expectBits(expected.E2, got.E2, what + " jump counts");

    // Each lane width on its own (4 lanes only where the processor has them).
    for (int lanes : {2, 4}) {
      if (lanes == 4 && kvLaneWidth() < 4) continue;
      const int64_t ids[4] = {0, 3, 4, 9};
      std::string flags(kDiploids, '0');
      for (int w = 0; w < lanes; ++w) flags[ids[w]] = '1';
      KvCounts one;
      kvCountsInit(one, c.model);
      const double ll_one = oneByOne(c, one, flags);
      KvCounts side;
      kvCountsInit(side, c.model);
      kvEmissionRowsFill(side.work.emissions, c.model);
      double lls[4];
      KvLaneFault fault;
      ASSERT_TRUE(kvLaneEStep(c.model, c.data, ids, lanes, side.work.emissions, side.work.lanes, side, lls, fault)) << what;
      double ll_side = 0;
      for (int w = 0; w < lanes; ++w) ll_side += lls[w];
      const std::string where = what + ", " + std::to_string(lanes) + " lanes";
      EXPECT_EQ(0, std::memcmp(&ll_one, &ll_side, sizeof ll_one)) << where << ": " << ll_one << " vs " << ll_side;
      expectBits(one.num, side.num, where + " allele-1 counts");
      expectBits(one.den, side.den, where + " allele counts");
      expectBits(one.E2, side.E2, where + " jump counts");
    }
  }
}

// One E-step of the cohort on this thread alone, or inside a job of
// kvOrderedJobs whose other threads (no jobs of their own) help with it.
// Returns the log-likelihood, or the message of the fault.
std::string eStep(const Cohort& c, int threads, KvCounts& counts, double& ll) {
  KvTables t;
  kvTablesInit(t, kLoci, c.model.K);
  kvCountsInit(counts, c.model);
  auto run = [&] { ll = dFill_EZ_recom(c.model, c.data, t, counts, -1, 'n', "", ""); };
  try {
    if (threads == 1) run();
    else kvOrderedJobs(1, threads, [](int64_t) {}, [&](int64_t) { run(); }, [](int64_t, bool) {});
  } catch (const KvExit& e) {
    return e.message;
  }
  return "";
}

TEST(KvLanes, HelpersLeaveEverySumAsItWas) {
  // K = 1 has one pair; the lane groups and the one-diploid units (the
  // likelihood diploid, the diploids left over beside it) add their counts
  // in opposite directions. Many rounds, so that the helpers join at
  // different units.
  for (int K : {1, 3, 8}) {
    const Cohort c(K, 40 + K);
    KvCounts alone;
    double ll_alone = 0;
    ASSERT_EQ("", eStep(c, 1, alone, ll_alone));
    for (int round = 0; round < 20; ++round) {
      const std::string what = "K=" + std::to_string(K) + " round " + std::to_string(round);
      KvCounts helped;
      double ll = 0;
      ASSERT_EQ("", eStep(c, 8, helped, ll)) << what;
      EXPECT_EQ(0, std::memcmp(&ll_alone, &ll, sizeof ll)) << what << ": " << ll_alone << " vs " << ll;
      expectBits(alone.num, helped.num, what + " allele-1 counts");
      expectBits(alone.den, helped.den, what + " allele counts");
      expectBits(alone.E2, helped.E2, what + " jump counts");
    }
  }
}

TEST(KvLanes, FaultOfTheFirstUnitThatStopsWhateverTheHelpers) {
  // Diploid 9 (in the last lane group) cannot be emitted at locus 30 (allele
  // 1 twice where no cluster carries it), the likelihood diploid 6 (one
  // diploid alone) at locus 12: the one-diploid order meets individual 7's
  // fault first, whichever thread stops first. Without diploid 6's fault,
  // the lane group's stands.
  struct Case {
    bool likelihood_fault;
    const char* message;
  } cases[] = {
      {true, "diploid forward pass, individual 7, locus 13: the probability total is 0, not positive and finite\n"},
      {false, "diploid forward pass, individual 10, locus 31: the probability total is 0, not positive and finite\n"},
  };
  for (const Case& f : cases) {
    Cohort c(3, 7);
    for (int k = 0; k < 3; ++k) c.model.theta[30 * 3 + k] = 0.0;
    for (int i = 0; i < kDiploids; ++i) c.data.codes[i][30] = i == 9 ? '2' : '0';
    if (f.likelihood_fault)
      for (int j = 0; j < 3; ++j) c.data.likes[3 * kLoci * 6 + 3 * 12 + j] = 0.0;
    for (int threads : {1, 8}) {
      KvCounts counts;
      double ll = 0;
      EXPECT_EQ(f.message, eStep(c, threads, counts, ll)) << threads << " threads";
    }
  }
}

}  // namespace
