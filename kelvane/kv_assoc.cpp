/*
 * Runs case-control association tests on the expected cluster counts of each diploid at chosen
 * loci. kvReadPhenotypes turns each trait into a row of 0 (control), 1 (case) or -1 (missing),
 * with the real values kept as well for continuous traits, and kvReadAssocLoci gives the tested
 * loci. kvAssocInit must come first: it sizes each trait's accumulators and draws its fixed
 * permuted phenotype rows. Each start then calls vCC_clusters, which computes that start's
 * statistics and folds them into the accumulators, recording the start index. kvWriteAssocSummary
 * runs once after all T starts, since it divides the running sums by T in place.
 */
#include "kv_assoc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kv_common.h"
#include "kv_dist.h"
#include "kv_input.h"
#include "kv_random.h"
#include "kv_settings.h"

namespace {

// One phenotype value into the discrete row (and the continuous one with -y).
void parsePhenotype(std::string_view token, bool continuous, const KvLineReader& in, int trait, int64_t i,
                    std::vector<int>& discrete, std::vector<double>& values) {
  const std::string shown = kvShowBytes(token);
  if (continuous) {
    double v = 0;
    if (!kvParseReal(token, -HUGE_VAL, HUGE_VAL, v))
      kvStop(2, "error in reading the  phenotypes\n%s line %ld: \"%s\" is not a finite number\n",
             in.name().c_str(), static_cast<long>(in.line_number()), shown.c_str());
    values[i] = v;
    // The integer part feeds the case-control tables; any other class
    // than control and case has no row there.
    const double whole = std::trunc(v);
    // The integer part decides the class: 2.7 truncates to 2 and gets -1, while -0.4 truncates to
    // -0, which equals 0, so it counts as a control.
    discrete[i] = whole == 0 ? 0 : whole == 1 ? 1 : -1;
    return;
  }
  int64_t v = 0;
  if (!kvParseInt(token, INT32_MIN, INT32_MAX, v))
    kvStop(2, "error in reading the discrete phenotypes\n%s line %ld: \"%s\" is not an integer\n",
           in.name().c_str(), static_cast<long>(in.line_number()), shown.c_str());
  // A 2 would index past the two rows of the count tables, and 1/2 coding
  // would silently turn every control into a case.
  if (v > 1)
    kvStop(2, "%s line %ld: phenotype %ld of diploid %ld in trait %d is neither 0 (control), 1 (case) nor negative "
           "(missing)\n",
           in.name().c_str(), static_cast<long>(in.line_number()), static_cast<long>(v), static_cast<long>(i + 1),
           trait + 1);
  // Every negative value means missing and is stored as -1.
  discrete[i] = v < 0 ? -1 : static_cast<int>(v);
}

// Pearson statistic of the 2 x n table held in `table` (rows resized by the
// caller).
double pearson(std::vector<std::vector<float>>& table, int n) { return dChiSq(table, 2, n); }

}  // namespace

void kvCheckAssocSettings(const KvSettings& s) {
  // The message names the flag that asked for the tests, -y for continuous phenotypes and -a
  // otherwise.
  if (s.association && !s.phenotype_discrete)
    kvStop(1, "%s: the association tests need -c<file> (the phenotypes of their count tables)\n",
           s.i_pheno_continuous ? "-y" : "-a");
  if (s.assoc_permutations < 0)
    kvStop(1, "-Xc%d: the number of permutations must not be negative\n", s.assoc_permutations);
}

KvPhenotypes kvReadPhenotypes(const std::string& name, int64_t N, bool continuous) {
  const char* eof_message = continuous ? "I/O error:  phenotypes\n" : "I/O error:  discrete phenotypes\n";
  KvLineReader in(name);
  if (!in.ok()) kvStop(1, "cannot open the phenotype file %s\n", name.c_str());
  std::string line;
  if (!in.next(line)) kvStop(1, "%s%s: no line with the number of traits\n", eof_message, name.c_str());
  int64_t traits = 0;
  const char* first = line.c_str();
  std::string_view count, more;
  // The first line must hold exactly one token, and it must parse as an integer.
  if (!kvNextToken(first, count) || kvNextToken(first, more) || !kvParseInt(count, INT64_MIN, INT64_MAX, traits))
    kvStop(2, "%s%s line 1: \"%s\" is not a number of traits\n",
           continuous ? "error in reading the  phenotypes\n" : "error in reading the discrete phenotypes\n",
           name.c_str(), kvShowBytes(line).c_str());
  if (traits < 1)
    kvStop(1, "%s line 1: the number of traits %ld must be at least 1\n", name.c_str(), static_cast<long>(traits));
  if (N < 1) kvStop(1, "%s: the association tests need diploid individuals\n", name.c_str());
  KvPhenotypes result;
  // Values after a trait's last one on its line, and lines after the last
  // trait, are not used.
  int64_t unused = 0;
  // Rows are added as they are read, so a wrong trait count ends at the end
  // of the file instead of sizing an allocation.
  for (int64_t t = 0; t < traits; ++t) {
    // Each diploid starts missing; the real values are only kept for continuous traits.
    std::vector<int> discrete(N, -1);
    std::vector<double> values(continuous ? N : 0, 0.0);
    int64_t i = 0;
    while (i < N) {
      if (!in.next(line))
        kvStop(1, "%s%s: trait %ld holds %ld of %ld values at the end of the file\n", eof_message,
               name.c_str(), static_cast<long>(t + 1), static_cast<long>(i), static_cast<long>(N));
      const char* cursor = line.c_str();
      std::string_view token;
      for (; i < N && kvNextToken(cursor, token); ++i)
        parsePhenotype(token, continuous, in, static_cast<int>(t), i, discrete, values);
      // Values left on the line that completes a trait are counted as unused, so each trait starts
      // on a new line, and one trait may span several lines.
      if (i == N) unused += kvCountTokens(cursor);
    }
    result.discrete.push_back(std::move(discrete));
    if (continuous) result.continuous.push_back(std::move(values));
  }
  unused += kvCountRemainingTokens(in);
  // Passes how many values were read, used ones plus unused ones, and how many were used.
  kvWarnUnusedValues(name, traits * N + unused, traits * N,
                     kvFormat("%ld trait%s of %ld diploids", static_cast<long>(traits), traits > 1 ? "s" : "",
                              static_cast<long>(N))
                         .c_str());
  return result;
}

std::vector<int64_t> kvReadAssocLoci(const std::string& name, int64_t L) {
  // With no name given, the loci come from this default file.
  const std::string file = name.empty() ? "kelvane_subpoplabels.inp" : name;
  std::vector<int> listed = Read_vector_int2(file, L);
  std::vector<int64_t> loci;
  for (size_t i = 0; i < listed.size(); ++i) {
    // Each tested locus must lie in 0..L-1.
    if (listed[i] < 0 || listed[i] >= L)
      kvStop(1, "%s line 2: tested locus %d (value %zu) is outside 0..%ld\n", file.c_str(), listed[i], i + 1,
             static_cast<long>(L - 1));
    loci.push_back(listed[i]);
  }
  return loci;
}

void kvAssocInit(KvRandom& rng, KvAssoc& assoc, const std::vector<std::vector<int>>& phenotypes, std::vector<int64_t> loci,
                 int nperm) {
  assoc.loci = std::move(loci);
  const size_t nL = assoc.loci.size();
  assoc.traits.clear();
  for (const auto& row : phenotypes) {
    KvTrait t;
    t.pheno = row;
    // Rows filled by kvAssocFold: 0 and 1 hold the sum and the maximum of score[0], 2 and 3 those
    // of score[1], 4 and 5 those of allele_stat, 6 the largest R and 8 and 9 the best S[0] and
    // S[1]; row 7 is set by kvWriteAssocSummary.
    t.stat.assign(11, std::vector<double>(nL, 0.0));
    t.nperm = nperm;
    // Laid out [statistic j][locus][permutation], the same layout as each start's permuted
    // statistics.
    t.permmax.assign(2 * nL * nperm, 0.0);
    t.case_sum.assign(nL, 0.0);
    t.control_sum.assign(nL, 0.0);
    // Four ints per locus: the start with the best S[0], the start with the best S[1], that
    // start's best cluster, and a last field that stays -9.
    t.best.assign(4 * nL, -9);
    t.freq_control.assign(nL, 0.0);
    t.freq_case.assign(nL, 0.0);
    std::vector<int64_t> observed;
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == 1) ++t.ncases;
      if (row[i] == 0) ++t.ncontrols;
      // Only 0 and 1 count as observed, because every other class was stored as -1.
      if (row[i] >= 0) observed.push_back(static_cast<int64_t>(i));
    }
    // A diploid without a phenotype keeps none in the permuted rows: only
    // the observed values are shuffled, among the diploids that have one.
    std::vector<int> values(observed.size());
    // Each permutation shuffles a fresh copy of the observed values: for the row {1, -1, 0, 1} the
    // values at positions 0, 2 and 3 are shuffled among those positions, and position 1 stays -1.
    for (int p = 0; p < nperm; ++p) {
      for (size_t j = 0; j < observed.size(); ++j) values[j] = row[observed[j]];
      randomshuffle(rng, values.data(), static_cast<long>(values.size()));
      std::vector<int> permuted(row.size(), -1);
      for (size_t j = 0; j < observed.size(); ++j) permuted[observed[j]] = values[j];
      t.perm.push_back(std::move(permuted));
    }
    assoc.traits.push_back(std::move(t));
  }
}

namespace {

// The expected count tables of one start: per trait and phenotype row
// (observed, then the permuted ones) the expected copies of each cluster
// among controls and cases at each tested locus, and the expected allele-1
// copies of controls and cases under the observed phenotypes.
struct CountTables {
  size_t per_row = 0;                 // one phenotype row's counts: [nL][2][K]
  // Trait t's rows start at trait_offset[t]: with nperm = 2, nL = 3 and K = 4, per_row is 24 and
  // the trait takes 3 * 24 = 72 floats.
  std::vector<size_t> trait_offset;   // [traits + 1]
  std::vector<float> counts;          // [trait][nperm + 1][nL][2][K]
  std::vector<float> allele1;         // [trait][nL][2]
};

CountTables fillCountTables(const KvModel& model, const KvData& data, KvTables& tables, const KvAssoc& assoc,
                            int error_code) {
  const int K = model.K, P = model.pairs();
  const size_t nL = assoc.loci.size();
  CountTables c;
  c.per_row = nL * 2 * K;
  c.trait_offset.assign(assoc.traits.size() + 1, 0);
  for (size_t t = 0; t < assoc.traits.size(); ++t)
    c.trait_offset[t + 1] = c.trait_offset[t] + (assoc.traits[t].nperm + 1) * c.per_row;
  c.counts.assign(c.trait_offset.back(), 0.0f);
  c.allele1.assign(assoc.traits.size() * nL * 2, 0.0f);
  std::vector<double> doses(nL * K);
  std::vector<float> allele_one(nL);

  kvMessage(stderr, "filling contingency tables for individuals:\n");
  // One posterior per unordered cluster pair, in the order of the k1 <= k2 loop below.
  std::vector<double> w(P);
  for (int64_t i = 0; i < data.N; ++i) {
    if (i % 100 == 0) kvMessage(stderr, "%ld to  %ld\t", static_cast<long>(i), static_cast<long>(i + 99));
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = error_code;
    // Fills the tables for diploid i; the pair posteriors read below depend on it.
    Run_fwd_back(model, in, tables);
    // The expected number of copies of each cluster (a pair (k, k) adds 2w
    // to k) and of allele 1 at each tested locus.
    for (size_t l = 0; l < nL; ++l) {
      const int64_t m = assoc.loci[l];
      kvPairPosteriors(tables, K, m, w.data());
      double* dose = &doses[l * K];
      std::fill(dose, dose + K, 0.0);
      double allele = 0;
      const double* theta = &model.theta[static_cast<size_t>(m) * K];
      for (int k1 = 0, p = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2, ++p) {
          const double v = w[p];
          dose[k1] += v;
          dose[k2] += v;
          // The deletion cluster (theta < 0) carries no allele.
          allele += v * (std::max(0.0, theta[k1]) + std::max(0.0, theta[k2]));
        }
      allele_one[l] = static_cast<float>(allele);
    }
    for (size_t t = 0; t < assoc.traits.size(); ++t) {
      const KvTrait& trait = assoc.traits[t];
      for (int p = 0; p <= trait.nperm; ++p) {
        // p = 0 uses the observed phenotype, and p >= 1 uses permuted row p - 1.
        const int y = p == 0 ? trait.pheno[i] : trait.perm[p - 1][i];
        // A diploid without a phenotype in this row adds nothing to its tables.
        if (y < 0) continue;
        float* counts = &c.counts[c.trait_offset[t] + p * c.per_row];
        for (size_t l = 0; l < nL; ++l) {
          // Row y of locus l: controls (y = 0) first, then cases, K clusters each.
          float* row = counts + (l * 2 + y) * K;
          const double* dose = &doses[l * K];
          for (int k = 0; k < K; ++k) row[k] += static_cast<float>(dose[k]);
        }
        // Allele-1 totals are kept for the observed phenotypes only, since the permuted rows are
        // not used for the allele test.
        if (p == 0)
          for (size_t l = 0; l < nL; ++l) c.allele1[(t * nL + l) * 2 + y] += allele_one[l];
      }
    }
  }
  return c;
}

}  // namespace

void kvAssocStatistics(const KvModel& model, const KvData& data, KvTables& tables, const KvAssoc& assoc,
                       KvAssocStart& st, int error_code) {
  const int K = model.K;
  const size_t nL = assoc.loci.size();
  const CountTables c = fillCountTables(model, data, tables, assoc, error_code);
  // Resets this start's results, one entry per trait.
  st.traits.assign(assoc.traits.size(), {});

  kvMessage(stderr, "\ncalculating chi-sq statistics\nSNP:\t");
  std::vector<std::vector<float>> table(2, std::vector<float>(K)), table2(2, std::vector<float>(2));
  for (size_t t = 0; t < assoc.traits.size(); ++t) {
    const KvTrait& trait = assoc.traits[t];
    KvAssocStart::Trait& out = st.traits[t];
    out.loci.assign(nL, {});
    out.permuted.assign(2 * nL * trait.nperm, 0.0);
    for (size_t l = 0; l < nL; ++l) {
      if (l % 1000 == 0) kvMessage(stderr, "%ld  ", static_cast<long>(l));
      KvAssocStart::Locus& at = out.loci[l];
      at.A0 = c.allele1[(t * nL + l) * 2];
      at.A1 = c.allele1[(t * nL + l) * 2 + 1];
      at.allele_stat = 0;
      // The allele test needs both groups. Each group has 2n allele copies: 100 controls with A0 =
      // 40 give 160 allele-0 and 40 allele-1 copies in column 0.
      if (trait.ncases > 0 && trait.ncontrols > 0) {
        table2[0][0] = 2.0f * trait.ncontrols - at.A0;
        table2[0][1] = 2.0f * trait.ncases - at.A1;
        table2[1][0] = at.A0;
        table2[1][1] = at.A1;
        at.allele_stat = pearson(table2, 2);
      }
      double g[2] = {0, 0};
      for (int p = 0; p <= trait.nperm; ++p) {
        // cc is the controls' row for this locus and permutation row; the cases' row follows K
        // floats later.
        const float* cc = &c.counts[c.trait_offset[t] + p * c.per_row + l * 2 * K];
        const float* a = cc + K;
        float Nc = 0, Na = 0;
        for (int k = 0; k < K; ++k) {
          Nc += cc[k];
          Na += a[k];
          table[0][k] = cc[k];
          table[1][k] = a[k];
        }
        // S0 tests all K clusters at once, as a 2 x K table of controls and cases.
        const double S0 = pearson(table, K);
        double S1 = 0, R = -9.0;
        int best_k = 0;
        for (int k = 0; k < K; ++k) {
          table2[0][0] = cc[k];
          table2[0][1] = a[k];
          table2[1][0] = Nc - cc[k];
          table2[1][1] = Na - a[k];
          const double X = pearson(table2, 2);
          // S1 is the largest one-cluster-versus-the-rest statistic, seeded by cluster 0; R keeps
          // the largest one among clusters with more expected case copies than control copies, and
          // stays -9 when there is none.
          if (k == 0 || X > S1) S1 = X, best_k = k;
          if (a[k] > cc[k]) R = std::max(R, X);
        }
        if (p == 0) {
          at.S[0] = S0;
          at.S[1] = S1;
          at.R = R;
          at.best_k = best_k;
          // The frequencies of the best cluster within each group; a group with no expected copies
          // gives 0.
          at.freq_control = Nc > 0 ? cc[best_k] / Nc : 0.0;
          at.freq_case = Na > 0 ? a[best_k] / Na : 0.0;
          continue;
        }
        const double S[2] = {S0, S1};
        for (int j = 0; j < 2; ++j) {
          // g counts the permutations at least as extreme, and ties count half.
          if (S[j] > at.S[j]) g[j] += 1;
          else if (S[j] == at.S[j]) g[j] += 0.5;
          out.permuted[(j * nL + l) * trait.nperm + (p - 1)] = S[j];
        }
      }
      for (int j = 0; j < 2; ++j) {
        at.score[j] = at.S[j];
        // With nperm = 100 and g = 3 the score is -log10(0.03) = 1.52; g = 0 is raised to 0.5,
        // giving 2.30. Without permutations the score is the statistic itself.
        if (trait.nperm > 0) at.score[j] = -std::log10(std::max(g[j], 0.5) / trait.nperm);
      }
    }
  }
  kvMessage(stderr, "\n");
}

void kvAssocFold(KvAssoc& assoc, const KvAssocStart& st, int start) {
  const size_t nL = assoc.loci.size();
  for (size_t t = 0; t < assoc.traits.size(); ++t) {
    KvTrait& trait = assoc.traits[t];
    const KvAssocStart::Trait& in = st.traits[t];
    for (size_t l = 0; l < nL; ++l) {
      const KvAssocStart::Locus& at = in.loci[l];
      trait.control_sum[l] += at.A0;
      trait.case_sum[l] += at.A1;
      trait.stat[4][l] += at.allele_stat;
      // Sums across starts feed the averages; maxima keep the largest value over starts.
      trait.stat[5][l] = std::max(trait.stat[5][l], at.allele_stat);
      // A later start replaces the best one only when strictly better.
      if (at.S[0] > trait.stat[8][l]) {
        trait.stat[8][l] = at.S[0];
        trait.best[4 * l] = start;
      }
      trait.stat[6][l] = std::max(trait.stat[6][l], at.R);
      if (at.S[1] > trait.stat[9][l]) {
        trait.stat[9][l] = at.S[1];
        trait.best[4 * l + 1] = start;
        trait.best[4 * l + 2] = at.best_k;
        // The last field is reset to -9 whenever a new best start is taken.
        trait.best[4 * l + 3] = -9;
        trait.freq_control[l] = at.freq_control;
        trait.freq_case[l] = at.freq_case;
      }
      for (int j = 0; j < 2; ++j) {
        for (int p = 0; p < trait.nperm; ++p) {
          // For each permutation, the largest statistic over all starts so far, compared later
          // with the best observed one.
          double& most = trait.permmax[(j * nL + l) * trait.nperm + p];
          most = std::max(most, in.permuted[(j * nL + l) * trait.nperm + p]);
        }
        trait.stat[2 * j][l] += at.score[j];
        trait.stat[2 * j + 1][l] = std::max(trait.stat[2 * j + 1][l], at.score[j]);
      }
    }
  }
}

void vCC_clusters(const KvModel& model, const KvData& data, KvTables& tables, KvAssoc& assoc, int error_code,
                  int start) {
  // This start's statistics are computed in full before being folded into the trait accumulators.
  KvAssocStart st;
  kvAssocStatistics(model, data, tables, assoc, st, error_code);
  kvAssocFold(assoc, st, start);
}

double kvMinusLog10UpperTail(double z) {
  const double q = normdist(1, z);
  // 2.302585 is ln 10, so this returns -log10 q.
  if (q > 0) return std::log(q) / -2.302585;
  // Past the series' cut-off the tail is below 1e-77: ln P(Z > z) from the
  // asymptotic expansion of erfc, which is exact to double precision there.
  const double z2 = z * z;
  const double log_tail = -z2 / 2 - std::log(z * std::sqrt(2 * M_PI)) +
                          std::log1p(-1 / z2 + 3 / (z2 * z2) - 15 / (z2 * z2 * z2));
  return log_tail / -2.302585;
}

double kvAlleleFrequencyScore(double case_sum, double control_sum, int64_t ncases, int64_t ncontrols, int T) {
  // With an empty group there is no frequency to compare, so the score is NaN, which is written as
  // NA.
  if (ncases <= 0 || ncontrols <= 0) return NAN;
  // The sums add up expected allele-1 copies over T starts, so case_sum 120 with T = 2 and 100
  // cases gives 120 / 400 = 0.3.
  const double f1 = case_sum / (2.0 * T * ncases), f0 = control_sum / (2.0 * T * ncontrols);
  const double denominator = std::sqrt(f1 * (1 - f1) / ncases + f0 * (1 - f0) / ncontrols);
  // This test also rejects a NaN denominator, not only zero.
  if (!(denominator > 0)) return NAN;
  // The two-sample z of the frequency difference, given as -log10 of its upper tail.
  return kvMinusLog10UpperTail(std::fabs(f1 - f0) / denominator);
}

void kvWriteAssocSummary(KvAssoc& assoc, int T, const std::string& name) {
  KvOutFile out(name, "w");
  const size_t nL = assoc.loci.size();
  out.printf("locus\t");
  for (size_t t = 0; t < assoc.traits.size(); ++t) {
    // One header block per trait, matching the values written for each locus below.
    for (int j = 0; j <= 10; ++j) out.printf("stat.%d\t", j);
    out.printf("best.em.run.0\t");
    out.printf("ht.dis.freq.cont\tht.dis.freq.case\t");
    out.printf("best.em.run.1\tmink1\tmink2\t");
  }
  for (size_t t = 0; t < assoc.traits.size(); ++t)
    for (int j = 0; j < 2; ++j) out.printf("trait%d.stat%d.perm-log10pvalue\t", static_cast<int>(t), j);
  out.printf("\n");
  for (size_t l = 0; l < nL; ++l) {
    out.printf("%ld\t", static_cast<long>(assoc.loci[l]));
    for (KvTrait& trait : assoc.traits) {
      // Turns the sums into averages over the T starts in place, so a second call would divide
      // them again.
      for (int j : {0, 2, 4}) trait.stat[j][l] /= T;
      trait.stat[7][l] = kvAlleleFrequencyScore(trait.case_sum[l], trait.control_sum[l], trait.ncases,
                                                trait.ncontrols, T);
      for (int j = 0; j <= 10; ++j) {
        if (std::isnan(trait.stat[j][l])) out.printf("NA\t");
        else out.printf("%.4lf\t", trait.stat[j][l]);
      }
      const int* best = &trait.best[4 * l];
      // Printed one-based; a start that was never recorded prints -8.
      out.printf("%d\t", best[0] + 1);
      out.printf("%.4lf\t%.4lf\t", trait.freq_control[l], trait.freq_case[l]);
      out.printf("%d\t%d\t%d\t", best[1] + 1, best[2] + 1, best[3] + 1);
    }
    for (const KvTrait& trait : assoc.traits)
      for (int j = 0; j < 2; ++j) {
        // Without permutations there is no p-value to give.
        if (trait.nperm == 0) {
          out.printf("NA\t");
          continue;
        }
        int64_t g = 0;
        for (int p = 0; p < trait.nperm; ++p)
          if (trait.permmax[(j * nL + l) * trait.nperm + p] >= trait.stat[8 + j][l]) ++g;
        out.printf("%.4lf\t", -(std::log(static_cast<double>(std::max<int64_t>(g, 1))) - std::log(trait.nperm)) /
                                  std::log(10.0));
      }
    out.printf("\n");
  }
  out.close();
}

void kvWriteBayesFactors(int traits, int64_t L, const std::string& name) {
  KvOutFile out(name, "w");
  for (int64_t m = 0; m < L; ++m) {
    // One NA per trait on each of the L lines.
    for (int t = 0; t < traits; ++t) out.printf("NA  ");
    out.printf("\n");
  }
  out.close();
}
