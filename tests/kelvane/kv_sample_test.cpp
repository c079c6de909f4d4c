// The haplotype samplers against the distributions their rules define,
// enumerated exactly on tiny models (L <= 3, K <= 3, every genotype code),
// and the tallies and tables built from their draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

#include "kv_common.h"
#include "kv_freqs.h"
#include "kv_input.h"
#include "kv_jobs.h"
#include "kv_model.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_test_model.h"

namespace {

// A model with random theta, weights and jumps, and one diploid (or known
// haplotype) with the given codes.
struct Tiny {
  KvModel model;
  KvData data;
};

Tiny tinyModel(std::mt19937& rng, int64_t L, int K, const std::string& codes, bool haplotype = false) {
  Tiny c;
  kvRandomTestModel(rng, c.model, L, K);
  c.data.L = L;
  c.data.letters.assign(2 * L, '0');
  for (int64_t m = 0; m < L; ++m) c.data.letters[2 * m + 1] = '1';
  if (haplotype) {
    c.data.M = 1;
    c.data.haps = {codes};
  } else {
    c.data.N = 1;
    c.data.codes = {codes};
    c.data.kind = {'g'};
  }
  return c;
}

// One haplotype's move into locus m; on the deleted interval the deletion
// cluster is entered only by staying in it.
double move(const KvModel& model, int64_t m, int from, int to) {
  if (model.deleted_interval(m) && to == model.del_cluster) return from == to ? 1.0 : 0.0;
  const double rho = model.jump[m];
  return (from == to ? 1 - rho : 0.0) + rho * model.alpha[m * model.K + to];
}

// Cluster K - 1 as the deletion cluster, deleted on loci 1 and 2.
void addDeletion(KvModel& model) {
  const int D = model.K - 1;
  model.del_cluster = D;
  model.del_left = 0;
  model.del_right = 2;
  for (int64_t m = 0; m < model.L; ++m) model.theta[m * model.K + D] = -0.5;
}

// Calls fn(x, y, weight) for every ordered pair of cluster paths with its
// joint probability with the diploid's genotypes.
template <typename Fn>
void forEachPairPath(const KvModel& model, const std::string& codes, Fn fn) {
  const int K = model.K;
  const int64_t L = model.L;
  std::vector<int> x(L), y(L);
  for (int64_t path = 0; path < static_cast<int64_t>(std::pow(K * K, L)); ++path) {
    int64_t code = path;
    for (int64_t m = 0; m < L; ++m) x[m] = code % K, code /= K, y[m] = code % K, code /= K;
    double w = model.alpha[x[0]] * model.alpha[y[0]];
    for (int64_t m = 0; m < L; ++m) {
      if (m > 0) w *= move(model, m, x[m - 1], x[m]) * move(model, m, y[m - 1], y[m]);
      w *= dP_gim(codes[m], model.theta[m * K + x[m]], model.theta[m * K + y[m]]);
    }
    fn(x, y, w);
  }
}

// Probability that the ordering step turns the unordered pairs u into the
// ordered paths o (o holds each locus's pair in some order).
double orderProbability(const KvModel& model, const std::vector<int>& u, const std::vector<int>& o) {
  const int64_t L = model.L;
  if (o[0] != u[0] || o[L] != u[L]) return 0;
  double p = 1;
  for (int64_t m = 1; m < L; ++m) {
    const int c = o[m - 1], d = o[L + m - 1], a = u[m], b = u[L + m];
    const double keep = move(model, m, c, a) * move(model, m, d, b);
    const double swap = move(model, m, c, b) * move(model, m, d, a);
    const double ps = swap / (keep + swap);
    if (a == b) continue;  // both choices give the same paths
    p *= o[m] == a ? 1 - ps : ps;
  }
  return p;
}

// Probability of the allele pair (a1, a2) at locus m under the allele rule
// given the ordered clusters' theta. A haplotype in the deletion cluster
// (t < 0) shows the other one's allele.
double alleleProbability(char code, double t1, double t2, int a1, int a2) {
  if (code == '?' && (t1 < 0 || t2 < 0)) {
    if (a1 != a2) return 0;
    if (t1 < 0 && t2 < 0) return a1 == 0;
    const double t = t1 < 0 ? t2 : t1;
    return a1 ? t : 1 - t;
  }
  const double h = t1 < 0 || t2 < 0 ? 0.5 : t1 * (1 - t2) / (t1 * (1 - t2) + (1 - t1) * t2);
  const double het = a1 + a2 != 1 ? 0.0 : a1 == 1 ? h : 1 - h;
  switch (code) {
    case '0': return a1 == 0 && a2 == 0;
    case '2': return a1 == 1 && a2 == 1;
    case 'h': return het;
    case '8': case '7': {
      const int allele = code == '7';
      const double hom = dP_gim(code == '7' ? '2' : '0', t1, t2), q = hom / (hom + dP_gim('h', t1, t2) / 2);
      return (a1 == allele && a2 == allele ? q : 0.0) + (1 - q) * het;
    }
    default: return (a1 ? t1 : 1 - t1) * (a2 ? t2 : 1 - t2);
  }
}

double totalVariation(const std::map<std::string, double>& exact, std::map<std::string, double> seen) {
  double tv = 0;
  for (const auto& [key, p] : exact) tv += std::fabs(p - seen[key]);
  for (const auto& [key, p] : seen)
    if (!exact.count(key)) tv += p;
  return tv / 2;
}

// Whole haplotype pairs: pairs sampled backward from their posterior,
// ordered by the previous locus's transition, alleles by the allele rule.
// The exact law of that procedure, enumerated, against 1e5 draws; with the
// deletion model the transitions of the deleted interval.
TEST(KvSample, WholePairsFollowTheSpecifiedProcedure) {
  std::mt19937 rng(23);
  for (int K : {1, 2, 3})
    for (bool deletion : {false, true})
    for (const std::string codes : {"0h2", "78?", "h8?", "?7h", "?0?"}) {
      if (deletion && K < 2) continue;
      Tiny c = tinyModel(rng, 3, K, codes);
      if (deletion) addDeletion(c.model);
      const KvModel& model = c.model;
      const int64_t L = 3;
      // Unordered pair sequences with their posterior.
      std::map<std::vector<int>, double> unordered;
      double total = 0;
      forEachPairPath(model, codes, [&](const std::vector<int>& x, const std::vector<int>& y, double w) {
        std::vector<int> u(2 * L);
        for (int64_t m = 0; m < L; ++m) u[m] = std::min(x[m], y[m]), u[L + m] = std::max(x[m], y[m]);
        unordered[u] += w;
        total += w;
      });
      std::map<std::string, double> exact;
      for (const auto& [u, w] : unordered)
        for (int swaps = 0; swaps < (1 << L); ++swaps) {
          if (swaps & 1) continue;  // locus 0 keeps the smaller cluster first
          std::vector<int> o = u;
          for (int64_t m = 0; m < L; ++m)
            if (swaps >> m & 1) std::swap(o[m], o[L + m]);
          bool repeated = false;  // a homozygous pair swapped is the same paths
          for (int64_t m = 0; m < L; ++m) repeated |= (swaps >> m & 1) && u[m] == u[L + m];
          if (repeated) continue;
          const double po = w / total * orderProbability(model, u, o);
          for (int alleles = 0; alleles < (1 << (2 * L)); ++alleles) {
            double p = po;
            std::string key(2 * L, '0');
            for (int64_t m = 0; m < L; ++m) {
              const int a1 = alleles >> (2 * m) & 1, a2 = alleles >> (2 * m + 1) & 1;
              p *= alleleProbability(codes[m], model.theta[m * K + o[m]], model.theta[m * K + o[L + m]], a1, a2);
              key[m] = static_cast<char>('0' + a1);
              key[L + m] = static_cast<char>('0' + a2);
            }
            if (p > 0) exact[key] += p;
          }
        }
      KvTables t;
      kvTablesInit(t, L, K);
      const KvPassInput in = kvDiploidInput(model, c.data, 0);
      vFill_bw_fwd(model, in, t);
      KvRandom generator;
      generator.srand48(9);
      KvPairDraw draw;
      std::string h1, h2;
      std::map<std::string, double> seen;
      const int draws = 100000;
      for (int d = 0; d < draws; ++d) {
        SampleHgivGi(generator, h1, h2, model, in, t, c.data.letters, false, draw);
        seen[h1 + h2] += 1.0 / draws;
      }
      EXPECT_LT(totalVariation(exact, seen), 0.01) << "K=" << K << " codes=" << codes << " deletion=" << deletion;
    }
}

// At one locus with one cluster nothing is ordered, so the allele rule alone
// must give the true posterior of the ordered alleles given the code: for
// "7" and "8" the observed allele is either haplotype's with probability 1/2.
TEST(KvSample, OneLocusPairsAreTheTruePosterior) {
  std::mt19937 rng(3);
  for (char code : std::string("0h278?")) {
    Tiny c = tinyModel(rng, 1, 1, std::string(1, code));
    const double t = c.model.theta[0];
    std::map<std::string, double> exact;
    double total = 0;
    for (int a1 = 0; a1 < 2; ++a1)
      for (int a2 = 0; a2 < 2; ++a2) {
        const double prior = (a1 ? t : 1 - t) * (a2 ? t : 1 - t);
        double fit = 0;
        switch (code) {
          case '0': fit = a1 + a2 == 0; break;
          case '2': fit = a1 + a2 == 2; break;
          case 'h': fit = a1 + a2 == 1; break;
          case '8': fit = (a1 == 0) / 2.0 + (a2 == 0) / 2.0; break;
          case '7': fit = (a1 == 1) / 2.0 + (a2 == 1) / 2.0; break;
          default: fit = 1;
        }
        total += exact[std::to_string(a1) + std::to_string(a2)] = prior * fit;
      }
    for (auto& [key, p] : exact) p /= total;
    KvTables tables;
    kvTablesInit(tables, 1, 1);
    const KvPassInput in = kvDiploidInput(c.model, c.data, 0);
    vFill_bw_fwd(c.model, in, tables);
    KvRandom generator;
    generator.srand48(17);
    KvPairDraw draw;
    std::string h1, h2;
    std::map<std::string, double> seen;
    for (int d = 0; d < 100000; ++d) {
      SampleHgivGi(generator, h1, h2, c.model, in, tables, c.data.letters, true, draw);
      seen[h1 + h2] += 1e-5;
    }
    EXPECT_LT(totalVariation(exact, seen), 0.01) << code;
  }
}

// Ordering and phasing given fixed unordered pairs: the ordered paths and
// the phase indicators at the heterozygotes against the rule's own law
// (each locus's order from the previous locus's transition; allele 1 on the
// first haplotype with t1(1 - t2) / (t1(1 - t2) + (1 - t1)t2), 1/2 within
// one cluster), with the marks "+"/"-" against the previous phase.
TEST(KvSample, OrderAndPhaseFollowTheirRules) {
  std::mt19937 rng(41);
  const int64_t L = 3;
  Tiny c = tinyModel(rng, L, 3, "hhh");
  const KvModel& model = c.model;
  const std::vector<int> u = {0, 1, 2, 2, 1, 2};  // pairs (0,2), (1,1), (2,2)
  const std::vector<int64_t> hets = {0, 1, 2};
  std::map<std::string, double> exact;
  for (int swaps = 0; swaps < 4; ++swaps) {
    std::vector<int> o = u;
    if (swaps & 1) std::swap(o[1], o[L + 1]);
    if (swaps & 2) std::swap(o[2], o[L + 2]);
    if ((swaps & 1) || (swaps & 2)) continue;  // locus 1 and 2 are homozygous pairs
    const double po = orderProbability(model, u, o);
    for (int phases = 0; phases < 8; ++phases) {
      double p = po;
      std::string key;
      for (int64_t m = 0; m < L; ++m) {
        const double t1 = model.theta[m * 3 + o[m]], t2 = model.theta[m * 3 + o[L + m]];
        const double h = o[m] == o[L + m] ? 0.5 : t1 * (1 - t2) / (t1 * (1 - t2) + t2 * (1 - t1));
        const int phase = phases >> m & 1;
        p *= phase ? h : 1 - h;
        key += static_cast<char>('0' + o[m]);
        key += static_cast<char>('0' + o[L + m]);
        key += static_cast<char>('0' + phase);
      }
      exact[key] += p;
    }
  }
  // A pair of two clusters at the first locus with a later one that may swap.
  const std::vector<int> v = {0, 0, 1, 2, 1, 2};
  std::map<std::string, double> exact_order;
  for (int swaps = 0; swaps < 4; ++swaps) {
    std::vector<int> o = v;
    if (swaps & 1) std::swap(o[1], o[L + 1]);
    if (swaps & 2) std::swap(o[2], o[L + 2]);
    std::string key;
    for (int64_t m = 0; m < L; ++m) key += {static_cast<char>('0' + o[m]), static_cast<char>('0' + o[L + m])};
    exact_order[key] += orderProbability(model, v, o);
  }
  const KvPassInput in = kvDiploidInput(model, c.data, 0);
  KvRandom generator;
  generator.srand48(5);
  std::map<std::string, double> seen, seen_order;
  std::string marks;
  std::vector<int> phase(L);
  const int draws = 100000;
  for (int d = 0; d < draws; ++d) {
    std::vector<int> z = u;
    vSim_phasedZ_given_Z(generator, z, model, in);
    vSample_HgivenZ(generator, z, hets, model, marks, phase);
    std::string key;
    int previous = 0;
    for (int64_t m = 0; m < L; ++m) {
      key += {static_cast<char>('0' + z[m]), static_cast<char>('0' + z[L + m]), static_cast<char>('0' + phase[m])};
      ASSERT_EQ(phase[m] == previous ? '+' : '-', marks[m]);
      previous = phase[m];
    }
    seen[key] += 1.0 / draws;
    z = v;
    vSim_phasedZ_given_Z(generator, z, model, in);
    key.clear();
    for (int64_t m = 0; m < L; ++m) key += {static_cast<char>('0' + z[m]), static_cast<char>('0' + z[L + m])};
    seen_order[key] += 1.0 / draws;
  }
  EXPECT_LT(totalVariation(exact, seen), 0.01);
  EXPECT_LT(totalVariation(exact_order, seen_order), 0.01);
  EXPECT_EQ(4u, seen_order.size());
}

// A known haplotype's cluster path sampled backward: frequencies against the
// exact path posterior; many draws from one forward table (the table must
// not change between them).
TEST(KvSample, HaplotypePathsFollowTheirPosterior) {
  std::mt19937 rng(8);
  for (int K : {2, 3}) {
    Tiny c = tinyModel(rng, 3, K, "1?0", true);
    const KvModel& model = c.model;
    std::map<std::string, double> exact;
    double total = 0;
    for (int path = 0; path < K * K * K; ++path) {
      const int x[3] = {path % K, path / K % K, path / (K * K)};
      double w = model.alpha[x[0]];
      for (int m = 0; m < 3; ++m) {
        if (m > 0) w *= move(model, m, x[m - 1], x[m]);
        w *= dBernchar(c.data.haps[0][m], model.theta[m * K + x[m]]);
      }
      total += exact[{static_cast<char>('0' + x[0]), static_cast<char>('0' + x[1]), static_cast<char>('0' + x[2])}] = w;
    }
    for (auto& [key, w] : exact) w /= total;
    KvTables t;
    kvTablesInit(t, 3, K);
    const KvPassInput in = kvHaplotypeInput(model, c.data, 0);
    vFill_bw_fwdhap(model, in, t);
    KvRandom generator;
    generator.srand48(13);
    std::vector<int> path;
    std::vector<double> weights;
    std::map<std::string, double> seen;
    for (int d = 0; d < 100000; ++d) {
      vSampleZ_givenhap(generator, path, model, in, t, weights);
      seen[{static_cast<char>('0' + path[0]), static_cast<char>('0' + path[1]), static_cast<char>('0' + path[2])}] +=
          1e-5;
    }
    EXPECT_LT(totalVariation(exact, seen), 0.01) << "K=" << K;
  }
}

// Simulation from the model: when the weights fall short of the draw (they
// sum to 0.9 here, as rounding can make them) the last cluster with weight
// is taken, never the weightless one after it.
TEST(KvSample, SimulationNeverEntersAWeightlessCluster) {
  KvModel model;
  kvModelInit(model, 1, 3, 0, {0.0});
  model.alpha = {0.45, 0.45, 0.0};
  model.theta = {1.0, 1.0, 0.0};
  KvRandom generator;
  generator.srand48(2);
  std::string hap;
  for (int d = 0; d < 2000; ++d) ASSERT_EQ('1', vSim1hap(generator, hap, model, 0));
}

TEST(KvSample, ProgenitorsAvoidNeedlessSwitches) {
  const std::pair<std::vector<int>, std::vector<int>> cases[] = {
      {{0, 1, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 1}},  // the paths cross twice: uncrossed
      {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},  // nothing to do
      {{0, 2, 2, 1, 1, 1}, {0, 2, 2, 1, 1, 1}},  // a jump to a third cluster stays
      {{2, 0, 0, 1, 2, 2}, {2, 2, 2, 1, 0, 0}},  // the first path's old cluster continues in the second
  };
  for (const auto& [in, expected] : cases) {
    std::vector<int> z = in;
    vPhaseProgenitors(z, 3);
    EXPECT_EQ(expected, z);
  }
}

// -i: every configuration is tallied, however many distinct ones are drawn
// (16 heterozygotes with fair phases give more than 5,000 in 6,000 samples).
TEST(KvSample, ConfigurationTalliesKeepEverySample) {
  const int64_t L = 16;
  KvData data;
  data.N = 1;
  data.L = L;
  data.codes = {std::string(L, 'h')};
  data.kind = {'g'};
  data.letters.assign(2 * L, 'A');
  KvModel model;
  kvModelInit(model, L, 1, 0, std::vector<double>(L, 0.0));
  KvTables tables;
  kvTablesInit(tables, L, 1);
  KvPhaseTallies tallies;
  tallies.count_configurations = true;
  kvPhaseTalliesInit(tallies, data);
  KvRandom generator;
  generator.srand48(1);
  KvSampleOutputs outputs;
  const int H = 6000;
  vInferPhase2(generator, model, data, tables, tallies, H, outputs);
  int64_t sum = 0;
  for (const auto& [marks, seen] : tallies.configurations[0]) sum += seen.count;
  EXPECT_EQ(H, sum);
  EXPECT_GT(tallies.configurations[0].size(), 5000u);

  // The most frequent wins, ties to the one seen first; none tallied: all "+".
  tallies.configurations[0] = {{"+-", {3, 2}}, {"--", {5, 1}}, {"-+", {5, 0}}};
  EXPECT_EQ("-+", kvMostFrequentConfiguration(0, tallies));
  tallies.configurations[0].clear();
  tallies.hets[0].resize(3);
  EXPECT_EQ("+++", kvMostFrequentConfiguration(0, tallies));
}

// The diploids sampled by several threads, each from the generator moved on
// by the draws of the diploids before it, give the tallies of one thread's
// draws, and leave the generator where those draws leave it (the -Pzs file
// keeps the draws on one thread).
TEST(KvSample, SharedDiploidsDrawAsOneThread) {
  const int64_t L = 9;
  const int N = 13, K = 3, H = 40;
  std::mt19937 rng(5);
  KvData data;
  data.N = N;
  data.L = L;
  data.letters.assign(2 * L, 'A');
  static const char kCodes[] = "02h?78h";
  for (int i = 0; i < N; ++i) {
    std::string codes(L, '0');
    // Diploid 4 has no heterozygote: its missing genotypes take no draw.
    for (char& c : codes) c = kCodes[rng() % (i == 4 ? 6 : 7)];
    if (i == 4) std::replace(codes.begin(), codes.end(), 'h', '?');
    data.codes.push_back(codes);
    data.kind.push_back('g');
  }
  KvModel model;
  kvRandomTestModel(rng, model, L, K);
  auto sample = [&](int threads, bool phasedz, KvPhaseTallies& tallies, KvRandom& generator) {
    KvTables tables;
    kvTablesInit(tables, L, K);
    tallies.count_configurations = true;
    kvPhaseTalliesInit(tallies, data);
    generator.srand48(17);
    KvSampleOutputs outputs;
    outputs.imputing = true;
    if (phasedz) outputs.phasedz_file = testing::TempDir() + "kv_shared_phasedz.txt";
    auto run = [&] { vInferPhase2(generator, model, data, tables, tallies, H, outputs); };
    if (threads == 1) run();
    else kvOrderedJobs(1, threads, [](int64_t) {}, [&](int64_t) { run(); }, [](int64_t, bool) {});
    if (phasedz) std::remove(outputs.phasedz_file.c_str());
  };
  KvPhaseTallies one;
  KvRandom after_one;
  sample(1, true, one, after_one);
  for (int threads : {1, 6}) {
    KvPhaseTallies shared;
    KvRandom after;
    sample(threads, false, shared, after);
    EXPECT_EQ(one.rel2prev, shared.rel2prev) << threads;
    EXPECT_EQ(one.simhets, shared.simhets) << threads;
    EXPECT_EQ(one.disagree[0], shared.disagree[0]) << threads;
    EXPECT_EQ(one.disagree[1], shared.disagree[1]) << threads;
    for (int i = 0; i < N; ++i)
      for (const auto& [marks, seen] : one.configurations[i]) {
        ASSERT_EQ(1u, shared.configurations[i].count(marks)) << threads << " threads, diploid " << i;
        EXPECT_EQ(seen.count, shared.configurations[i].at(marks).count) << threads << " threads, diploid " << i;
        EXPECT_EQ(seen.first_seen, shared.configurations[i].at(marks).first_seen) << threads;
      }
    EXPECT_EQ(after_one, after) << threads;
  }
}

TEST(KvSample, PredictedSwitchError) {
  KvSwitchSummary none;
  EXPECT_EQ("NA  NA  NA", kvPredictedSwitchError(none, true, false));
  KvSwitchSummary s{0.3, 0.03, 3};  // equal q: the variance rounds below 0
  EXPECT_EQ("0.1000  0.1000  0.1000", kvPredictedSwitchError(s, true, false));
  EXPECT_EQ("0.1000  (0.1000, 0.1000)", kvPredictedSwitchError(s, true, true));
  EXPECT_EQ("NA  (NA, NA)", kvPredictedSwitchError(s, false, true));
  KvSwitchSummary t{0.5, 0.17, 2};  // q = 0.1, 0.4: mean 0.25, sd 0.106066
  EXPECT_EQ("0.2500  0.0421  0.4579", kvPredictedSwitchError(t, true, false));
}

// The frequency table: per-start counts, row order, the heading's width,
// the threshold and the blocks of the subpopulations.
TEST(KvFreqs, Table) {
  EXPECT_EQ(4, kvFreqsPerRun(6, 4));
  EXPECT_EQ(5000, kvFreqsPerRun(3, 4));
  EXPECT_EQ(4998, kvFreqsPerRun(5000, 3));
  // Views of the table's strings: the table outlives them.
  const std::unordered_map<std::string, int64_t> counts{{"b", 2}, {"a", 2}, {"c", 5}, {"B", 2}};
  const auto rows = kvFreqRows(counts);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ("c", rows[0].first);
  EXPECT_EQ("B", rows[1].first);
  EXPECT_EQ("a", rows[2].first);
  EXPECT_EQ("b", rows[3].first);

  KvData data;
  data.N = 2;
  data.L = 20;
  data.G = 3;
  data.labels = {1, 3, 2};  // group 2 holds only a known haplotype
  data.labels_original = {7, 9, 8};
  KvFreqStore store;
  store.counts.resize(4);
  store.drawn = {8, 4, 0, 4};
  const std::string a(20, 'A'), c(20, 'C'), g(20, 'G');
  store.counts[0] = {{a, 4}, {c, 2}, {g, 2}};
  store.counts[1] = {{a, 4}};
  store.counts[3] = {{c, 2}, {g, 2}};
  const std::string name = ::testing::TempDir() + "kv_freqs_table";
  kvWriteFreqs(store, data, 0.25f, name);
  std::string text, line;
  KvLineReader reader(name);
  while (reader.next(line)) text += line + "\n";
  const std::string heading = "sampled.haplotype   \tEst.freq\tS.E.\n";
  EXPECT_EQ("> estimated sample haplotype frequencies for entire sample\n" + heading + a +
                "\t0.500000\t0.176777\n" + "> estimated sample haplotype frequencies for \"subpopulation\" 7\n" +
                heading + a + "\t1.000000\t0.000000\n" +
                "> estimated sample haplotype frequencies for \"subpopulation\" 9\n" + heading + c +
                "\t0.500000\t0.250000\n" + g + "\t0.500000\t0.250000\n",
            text);
  std::remove(name.c_str());
}

}  // namespace
