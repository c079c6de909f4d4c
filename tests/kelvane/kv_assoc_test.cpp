// Association tests: the phenotype file, a planted signal against permuted
// phenotypes, ties, the allele-frequency score against a direct computation,
// and the two scans the run does not call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "kv_assoc.h"
#include "kv_common.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_random.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder that is the working directory while it lives (the scan
// by imputation touches a file of a fixed name there).
class ScratchDir {
 public:
  ScratchDir() : old_(fs::current_path()) {
    char pattern[] = "/tmp/kv_assoc_XXXXXX";
    path_ = mkdtemp(pattern);
    fs::current_path(path_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(path_);
  }
  std::string file(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name) << text;
    return (path_ / name).string();
  }

 private:
  fs::path old_, path_;
};

// Diploids with the given genotype code rows; positions 1, 2, ...
KvData makeData(const std::vector<std::string>& rows) {
  KvData d;
  d.N = static_cast<int64_t>(rows.size());
  d.L = static_cast<int64_t>(rows[0].size());
  d.codes = rows;
  d.kind.assign(d.N, 'g');
  for (int64_t m = 0; m < d.L; ++m) d.pos.push_back(static_cast<double>(m + 1));
  return d;
}

// Two clusters, loci independent (every interval a jump), cluster 0
// carrying allele 1 with probability t0 and cluster 1 with t1.
KvModel makeModel(int64_t L, double t0, double t1) {
  KvModel model;
  std::vector<double> pos(L);
  for (int64_t m = 0; m < L; ++m) pos[m] = static_cast<double>(m + 1);
  kvModelInit(model, L, 2, 0, pos);
  for (int64_t m = 0; m < L; ++m) {
    model.theta[2 * m] = t0;
    model.theta[2 * m + 1] = t1;
  }
  return model;
}

struct Fitted {
  KvData data;
  KvModel model;
  KvTables tables;
};

Fitted fitted(const std::vector<std::string>& rows, double t0, double t1) {
  Fitted f{makeData(rows), makeModel(static_cast<int64_t>(rows[0].size()), t0, t1), {}};
  kvTablesInit(f.tables, f.data.L, f.model.K);
  return f;
}

template <typename F>
void expectStop(F&& f, int status, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no stop; expected: " << text;
  } catch (const KvExit& e) {
    EXPECT_EQ(e.status, status) << e.message;
    EXPECT_NE(e.message.find(text), std::string::npos) << e.message;
  }
}

void runStart(Fitted& f, KvAssoc& assoc, int start) {
  testing::internal::CaptureStderr();
  vCC_clusters(f.model, f.data, f.tables, assoc, -1, start);
  testing::internal::GetCapturedStderr();
}

TEST(KvAssoc, PhenotypeFile) {
  ScratchDir dir;
  struct Case {
    std::string text;
    bool continuous;
    int status;  // 0: read
    std::string message;
  };
  const Case cases[] = {
      // Values spread over lines, empty lines skipped, the next trait on a
      // new line, surplus values on a trait's last line ignored.
      {"2\n1 0\n\n-1\n0 9 9\n1 1 0 -5\n", false, 0, ""},
      {"0\n1 0 1 0\n", false, 1, "the number of traits 0 must be at least 1"},
      {"-3\n", false, 1, "the number of traits -3 must be at least 1"},
      {"1\n1 0\n2 0\n", false, 2, "line 3: phenotype 2 of diploid 3 in trait 1 is neither 0"},
      {"1\n1 0 x 0\n", false, 2, "error in reading the discrete phenotypes\n"},
      {"1\n1 0 0.5 0\n", false, 2, "line 2: \"0.5\" is not an integer"},
      {"2\n1 0 1 0\n1\n", false, 1, "I/O error:  discrete phenotypes\n"},
      {"", false, 1, "I/O error:  discrete phenotypes\n"},
      {"1\n1.5 -99.0 0.25\n2\n", true, 0, ""},
      {"1\n1.5 nan 0 1\n", true, 2, "error in reading the  phenotypes\n"},
      {"1\n1.5 0\n", true, 1, "I/O error:  phenotypes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = dir.file("ph.txt", c.text);
    if (c.status) {
      expectStop([&] { kvReadPhenotypes(name, 4, c.continuous); }, c.status, c.message);
      continue;
    }
    const KvPhenotypes ph = kvReadPhenotypes(name, 4, c.continuous);
    if (!c.continuous) {
      EXPECT_EQ(ph.discrete, (std::vector<std::vector<int>>{{1, 0, -1, 0}, {1, 1, 0, -1}}));
    } else {
      EXPECT_EQ(ph.discrete, (std::vector<std::vector<int>>{{1, -1, 0, -1}}));
      EXPECT_EQ(ph.continuous, (std::vector<std::vector<double>>{{1.5, -99.0, 0.25, 2.0}}));
    }
  }
  expectStop([&] { kvReadPhenotypes("absent.txt", 4, false); }, 1, "cannot open the phenotype file absent.txt");
}

TEST(KvAssoc, PermutedRowsKeepMissingDiploidsOut) {
  KvRandom draws;
  draws.srand48(3);
  KvAssoc assoc;
  const std::vector<int> row{1, -1, 0, 0, 1, -1, 1, 0, 0, 0};
  kvAssocInit(draws, assoc, {row}, {0, 1}, 30);
  const KvTrait& t = assoc.traits[0];
  EXPECT_EQ(t.ncases, 3);
  EXPECT_EQ(t.ncontrols, 5);
  bool moved = false;
  for (const auto& perm : t.perm) {
    int cases = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_EQ(perm[i] < 0, row[i] < 0) << i;
      cases += perm[i] == 1;
    }
    EXPECT_EQ(cases, 3);
    moved = moved || perm != row;
  }
  EXPECT_TRUE(moved);
}

// Cases carry cluster 0 (allele 1) at locus 1, controls cluster 1; the other
// loci carry no signal.
std::vector<std::string> plantedRows(int n, int planted_locus, int L, std::vector<int>& pheno) {
  std::mt19937 gen(11);
  std::vector<std::string> rows;
  pheno.clear();
  for (int i = 0; i < n; ++i) {
    const int y = i % 2;
    std::string row;
    for (int m = 0; m < L; ++m) row += m == planted_locus ? (y ? '2' : '0') : "0h2"[gen() % 3];
    rows.push_back(row);
    pheno.push_back(y);
  }
  return rows;
}

TEST(KvAssoc, PlantedSignalBeatsEveryPermutation) {
  std::vector<int> pheno;
  Fitted f = fitted(plantedRows(30, 1, 4, pheno), 0.95, 0.05);
  KvRandom draws;
  draws.srand48(5);
  KvAssoc assoc;
  const int nperm = 40;
  kvAssocInit(draws, assoc, {pheno}, {0, 1, 2, 3}, nperm);
  runStart(f, assoc, 0);
  runStart(f, assoc, 1);
  KvTrait& t = assoc.traits[0];
  for (int p = 0; p < nperm; ++p) {
    EXPECT_GT(t.stat[8][1], t.permmax[1 * nperm + p]) << p;
    EXPECT_GT(t.stat[9][1], t.permmax[(4 + 1) * nperm + p]) << p;
  }
  // Every permutation below the observed value: g = 0 raised to 1/2.
  EXPECT_NEAR(t.stat[0][1], 2 * -std::log10(0.5 / nperm), 1e-12);
  EXPECT_NEAR(t.stat[1][1], -std::log10(0.5 / nperm), 1e-12);
  for (int m : {0, 2, 3}) EXPECT_LT(t.stat[8][m], t.stat[8][1]);
  // The second start fits the same model: only the first is the best one.
  EXPECT_EQ(t.best[4 * 1], 0);
  EXPECT_EQ(t.best[4 * 1 + 1], 0);
  EXPECT_GT(std::fabs(t.freq_case[1] - t.freq_control[1]), 0.8);

  ScratchDir dir;
  kvWriteAssocSummary(assoc, 2, "s.txt");
  std::ifstream in("s.txt");
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  std::getline(in, row);  // locus 1
  std::vector<std::string> cells;
  for (size_t at = 0, tab; (tab = row.find('\t', at)) != std::string::npos; at = tab + 1)
    cells.push_back(row.substr(at, tab - at));
  ASSERT_EQ(cells.size(), 20u);
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[11], "0.0000");  // stat.10
  EXPECT_EQ(cells[12], "1");       // best start counted from 1
  EXPECT_EQ(cells[17], "-8");      // mink2
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.4lf", std::log10(static_cast<double>(nperm)));
  EXPECT_EQ(cells[18], expected);
  EXPECT_EQ(cells[19], expected);
}

TEST(KvAssoc, EqualPermutedStatisticCountsOneHalf) {
  // Identical diploids: every permuted table equals the observed one.
  Fitted f = fitted(std::vector<std::string>(8, "0h2"), 0.7, 0.2);
  KvRandom draws;
  draws.srand48(9);
  KvAssoc assoc;
  kvAssocInit(draws, assoc, {{1, 0, 1, 0, 0, 1, 0, 0}}, {0, 1, 2}, 10);
  runStart(f, assoc, 0);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(assoc.traits[0].stat[0][m], -std::log10(0.5), 1e-12) << m;
    EXPECT_NEAR(assoc.traits[0].stat[2][m], -std::log10(0.5), 1e-12) << m;
  }
  // Without permutations the columns hold the observed statistics.
  KvAssoc plain;
  kvAssocInit(draws, plain, {{1, 0, 1, 0, 0, 1, 0, 0}}, {0}, 0);
  runStart(f, plain, 0);
  EXPECT_EQ(plain.traits[0].stat[0][0], plain.traits[0].stat[8][0]);
  EXPECT_EQ(plain.traits[0].stat[2][0], plain.traits[0].stat[9][0]);
}

TEST(KvAssoc, AlleleFrequencyScoreAgainstDirectComputation) {
  // Loci independent with equal weights: a diploid's pair posterior at a
  // locus depends on its genotype there only. Cluster 1 is a deletion
  // (theta < 0, no allele) in the second model.
  for (const double t1 : {0.3, -0.5}) {
    SCOPED_TRACE(t1);
    const double t0 = 0.8;
    const std::vector<std::string> rows{"0h", "h2", "22", "0?", "h0", "2h", "?2"};
    const std::vector<int> pheno{1, 0, 1, 0, -1, 1, 0};
    Fitted f = fitted(rows, t0, t1);
    if (t1 < 0) f.model.del_cluster = 1;
    KvRandom draws;
    KvAssoc assoc;
    kvAssocInit(draws, assoc, {pheno}, {0, 1}, 0);
    const int T = 3;
    for (int s = 0; s < T; ++s) runStart(f, assoc, s);
    const KvTrait& t = assoc.traits[0];
    const double theta[2] = {t0, t1};
    for (int m = 0; m < 2; ++m) {
      double sums[2] = {0, 0};
      for (size_t i = 0; i < rows.size(); ++i) {
        if (pheno[i] < 0) continue;
        double weight = 0, allele = 0;
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            const double w = dP_gim(rows[i][m], theta[a], theta[b]);
            weight += w;
            allele += w * (std::max(0.0, theta[a]) + std::max(0.0, theta[b]));
          }
        sums[pheno[i]] += T * allele / weight;
      }
      EXPECT_NEAR(t.control_sum[m], sums[0], 1e-4) << m;
      EXPECT_NEAR(t.case_sum[m], sums[1], 1e-4) << m;
      const double f1 = sums[1] / (2.0 * T * 3), f0 = sums[0] / (2.0 * T * 3);
      const double z = std::fabs(f1 - f0) / std::sqrt(f1 * (1 - f1) / 3 + f0 * (1 - f0) / 3);
      const double direct = -std::log10(0.5 * std::erfc(z / std::sqrt(2.0)));
      EXPECT_NEAR(kvAlleleFrequencyScore(t.case_sum[m], t.control_sum[m], 3, 3, T), direct, 1e-5) << m;
    }
  }
  // No spread, no cases: NA.
  EXPECT_TRUE(std::isnan(kvAlleleFrequencyScore(0, 0, 3, 3, 1)));
  EXPECT_TRUE(std::isnan(kvAlleleFrequencyScore(6, 6, 3, 3, 1)));
  EXPECT_TRUE(std::isnan(kvAlleleFrequencyScore(1, 2, 0, 3, 1)));
  // Far tails: finite and on the exact curve where the series gives 0.
  for (double z : {5.0, 18.0, 19.0, 30.0}) {
    const double exact = -std::log10(0.5 * std::erfc(z / std::sqrt(2.0)));
    EXPECT_NEAR(kvMinusLog10UpperTail(z), exact, 1e-6 * exact) << z;
  }
}

TEST(KvAssoc, ScanByImputationScoresThePlantedLocusHighest) {
  ScratchDir dir;
  std::vector<int> pheno;
  Fitted f = fitted(plantedRows(40, 2, 5, pheno), 0.95, 0.05);
  // Mask the planted locus so the imputation path must find it.
  f.data.codes[0][2] = '?';
  KvScanSettings s;
  s.positions = {1.2, 2.0, 3.1, 3.9, 5.0};
  s.typed = {0, 0, 0, 0, 0};
  s.imputations = 5;
  const std::vector<double> y(pheno.begin(), pheno.end());
  std::vector<double> scores;
  KvRandom draws;
  draws.srand48(1);
  testing::internal::CaptureStderr();
  vAnalyze_cc(draws, f.model, f.data, f.tables, y, s, scores);
  // A typed position reads the observed genotypes.
  s.typed = {0, 0, 1, 0, 0};
  s.positions[2] = 3.0;
  std::vector<double> typed_scores;
  vAnalyze_cc(draws, f.model, f.data, f.tables, y, s, typed_scores);
  // Empirical Bayes around the nearest locus, and between markers.
  s.typed.assign(5, 0);
  s.empirical_bayes = true;
  s.eb_loci = 3;
  std::vector<double> eb_scores;
  vAnalyze_cc(draws, f.model, f.data, f.tables, y, s, eb_scores);
  s.empirical_bayes = false;
  s.scan_between_markers = true;
  std::vector<double> between;
  vAnalyze_cc(draws, f.model, f.data, f.tables, y, s, between);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists("logLRT_byimputation.txt"));
  for (const auto* v : {&scores, &typed_scores, &between}) {
    ASSERT_EQ(v->size(), 5u);
    for (int t : {0, 1, 3, 4}) EXPECT_GT((*v)[2], (*v)[t]) << t;
  }
  for (double v : eb_scores) EXPECT_TRUE(std::isfinite(v));

  // Continuous trait: the allele count at locus 2 plus noise.
  std::mt19937 gen(4);
  std::normal_distribution<double> noise(0, 0.3);
  std::vector<double> trait;
  for (size_t i = 0; i < pheno.size(); ++i) trait.push_back(i == 3 ? -99.0 : 2 * pheno[i] + noise(gen));
  s.continuous = true;
  s.scan_between_markers = false;
  s.positions = {1, 2, 3, 4, 5};
  testing::internal::CaptureStderr();
  vAnalyze_cc(draws, f.model, f.data, f.tables, trait, s, scores);
  testing::internal::GetCapturedStderr();
  for (int t : {0, 1, 3, 4}) EXPECT_GT(scores[2], scores[t]) << t;
}

TEST(KvAssoc, ContinuousScore) {
  // Two classes with means 0 and 2 and no spread within: ratio at the floor;
  // one class: 0; equal means: 0.
  EXPECT_NEAR(kvContinuousScore({0, 0, 2, 2}, {0, 0, 2, 2}), 2 * std::log(1e15), 1e-9);
  EXPECT_EQ(kvContinuousScore({1, 2, 3}, {1, 1, 1}), 0.0);
  EXPECT_NEAR(kvContinuousScore({1, 3, 1, 3}, {0, 0, 2, 2}), 0.0, 1e-12);
  // Direct: RSS0 = 5, RSS1 = 1 over n = 4 with one value left out.
  EXPECT_NEAR(kvContinuousScore({0, 1, 2, 3, 7}, {0, 0, 1, 1, -1}), 2 * std::log(5.0 / 1.0), 1e-12);
  const double x[2][3] = {{3, 0, 0}, {0, 0, 3}};
  const double flat[2][3] = {{1, 1, 1}, {1, 1, 1}};
  EXPECT_GT(kvDiscreteScore(x, 1.0), kvDiscreteScore(flat, 1.0));
}

TEST(KvAssoc, SamplingScanScoresThePlantedLocusHighest) {
  std::vector<int> pheno;
  Fitted f = fitted(plantedRows(40, 3, 5, pheno), 0.95, 0.05);
  for (int i = 0; i < 40; i += 5) f.data.codes[i][3] = '?';
  std::mt19937 gen(8);
  std::normal_distribution<double> noise(0, 0.3);
  std::vector<double> trait;
  for (size_t i = 0; i < pheno.size(); ++i) trait.push_back(i == 6 ? -99.0 : pheno[i] + noise(gen));
  std::vector<std::vector<double>> stat;
  KvRandom draws;
  draws.srand48(2);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A memory limit this small splits the samples into passes.
  const int64_t drawn = Gscanstats(draws, f.model, f.data, f.tables, {trait}, 6, 0.002, stat);
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string progress = testing::internal::GetCapturedStderr();
  EXPECT_EQ(drawn, 2 * (6 / 2 + 1));
  EXPECT_NE(progress.find("1 of 2 fwd/back algorithms; 4 imputations from each \n"), std::string::npos);
  // Two passes of 39 diploids: two haplotype lines and one value each.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2 * 39 * 3);
  ASSERT_EQ(stat.size(), 1u);
  for (int m : {0, 1, 2, 4}) EXPECT_GT(stat[0][3], stat[0][m]) << m;
  EXPECT_GT(stat[0][3], 0.5);
  EXPECT_LE(stat[0][3], 1.0);
}

}  // namespace
