// The two association scans that the run sequence does not call: the scan
// by imputation (vAnalyze_cc) and the sampling scan (Gscanstats).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kv_assoc.h"
#include "kv_common.h"
#include "kv_dist.h"
#include "kv_input.h"
#include "kv_random.h"
#include "kv_sample.h"

namespace {

// Trait and continuous phenotype values equal to this are left out; the test is exact equality, so
// only this exact value counts as missing.
constexpr double kMissingTrait = -99.0;
// The codes passed to d_Pdata_snp for genotype classes 0, 1 and 2; observedGenotype maps them
// back.
constexpr char kGenotypeCodes[3] = {'0', 'h', '2'};

// Pair posteriors of every diploid at every locus: [N][L][P], each row
// summing to 1 over unordered pairs.
std::vector<double> pairPosteriors(const KvModel& model, const KvData& data, KvTables& tables) {
  // The result holds N × L × P doubles and stays alive for the whole scan. The tables are reused
  // for every diploid, so each diploid's posteriors are copied out before the next diploid's
  // forward-backward run overwrites them. The entry for diploid i, locus m starts at (i·L + m)·P.
  const int K = model.K, P = model.pairs();
  std::vector<double> post(static_cast<size_t>(data.N) * data.L * P);
  for (int64_t i = 0; i < data.N; ++i) {
    Run_fwd_back(model, kvDiploidInput(model, data, i), tables);
    for (int64_t m = 0; m < data.L; ++m)
      kvPairPosteriors(tables, K, m, &post[(static_cast<size_t>(i) * data.L + m) * P]);
  }
  return post;
}

// Any other character gives -1; callers treat -1 as unobserved.
int observedGenotype(char code) {
  switch (code) {
    case '0': return 0;
    case 'h': return 1;
    case '2': return 2;
    default: return -1;
  }
}

// Genotype probabilities of one diploid from pair posteriors w[P] at locus m.
void genotypeProbabilities(const KvModel& model, int64_t m, const double* w, double prob[3]) {
  // One call per genotype class, using locus m's row of K theta values. drawGenotype compares a
  // uniform draw against running sums of these, so if the three do not reach 1, the remainder goes
  // to genotype 2.
  const int K = model.K;
  const double* theta = &model.theta[static_cast<size_t>(m) * K];
  for (int g = 0; g < 3; ++g) prob[g] = d_Pdata_snp(kGenotypeCodes[g], K, w, theta, -1, nullptr);
}

// Example: prob {0.2, 0.5, 0.3} and u = 0.6. Since 0.6 > 0.2 but 0.6 ≤ 0.7, the result is genotype
// 1.
int drawGenotype(KvRandom& rng, const double prob[3]) {
  const float u = static_cast<float>(rng.drand48());
  if (u <= prob[0]) return 0;
  if (u <= prob[0] + prob[1]) return 1;
  return 2;
}

// The log of the mean of exp(score), the largest score taken out first.
double logMeanExp(const std::vector<double>& scores) {
  // An empty list gives 0. Subtracting the top score keeps exp from overflowing: scores {1000,
  // 1000} give top 1000, sum 2, and 1000 + log(2/2) = 1000.
  if (scores.empty()) return 0.0;
  const double top = *std::max_element(scores.begin(), scores.end());
  double sum = 0;
  for (double s : scores) sum += std::exp(s - top);
  return top + std::log(sum / static_cast<double>(scores.size()));
}

// The loci whose posteriors feed one test position: the nearest locus, or
// with empirical Bayes `eb_loci` draws around it and anywhere. `left` is the
// left marker of the position (the last locus not after it).
std::vector<int64_t> feedingLoci(KvRandom& rng, const KvScanSettings& s, int64_t left, int64_t nearest, int64_t L) {
  // With empirical Bayes, each draw is local with probability one half. A local draw offsets the
  // centre by 20u − 10 truncated toward zero, which lies in −9..9, and is redrawn until it falls
  // in 0..L−1. Otherwise the draw is uniform over 0..L−2. Loci may repeat.
  if (!s.empirical_bayes) return {nearest};
  const int64_t centre = s.scan_between_markers ? left : nearest;
  std::vector<int64_t> loci;
  for (int e = 0; e < s.eb_loci; ++e) {
    if (static_cast<float>(rng.drand48()) < 0.5f) {
      int64_t m;
      do {
        m = centre + static_cast<int64_t>(20.0f * static_cast<float>(rng.drand48()) - 10.0f);
      } while (m < 0 || m >= L);
      loci.push_back(m);
    } else {
      loci.push_back(static_cast<int64_t>(rng.drand48() * static_cast<double>(L - 1)));
    }
  }
  return loci;
}

}  // namespace

// For each genotype class the score adds the gammln terms of (control count + a) and (case count +
// a), then subtracts the gammln term of (both counts + 2a). The sum is kept in float.
double kvDiscreteScore(const double x[2][3], double a) {
  float score = 0;
  for (int g = 0; g < 3; ++g)
    score += gammln(static_cast<float>(x[0][g] + a)) + gammln(static_cast<float>(x[1][g] + a)) -
             gammln(static_cast<float>(x[0][g] + x[1][g] + 2 * a));
  return score;
}

// Genotypes must be 0..2, or negative to skip the diploid, and must match values in length.
// Example: values {1,2,3,4} with genotypes {0,0,1,1}. The overall mean is 2.5, so rss0 = 5. The
// class means are 1.5 and 3.5, so rss1 = 1. The score is 2·log 5 ≈ 3.22.
double kvContinuousScore(const std::vector<double>& values, const std::vector<int>& genotypes) {
  double n = 0, sum = 0, class_n[3] = {0, 0, 0}, class_sum[3] = {0, 0, 0};
  for (size_t i = 0; i < values.size(); ++i) {
    if (genotypes[i] < 0) continue;
    n += 1;
    sum += values[i];
    class_n[genotypes[i]] += 1;
    class_sum[genotypes[i]] += values[i];
  }
  // Fewer than two usable values, or no spread at all (rss0 = 0), gives a score of 0.
  if (n < 2) return 0.0;
  double rss0 = 0, rss1 = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const int g = genotypes[i];
    if (g < 0) continue;
    rss0 += (values[i] - sum / n) * (values[i] - sum / n);
    rss1 += (values[i] - class_sum[g] / class_n[g]) * (values[i] - class_sum[g] / class_n[g]);
  }
  if (!(rss0 > 0)) return 0.0;
  // Classes that fit exactly would give an infinite ratio; the floor keeps
  // the mean over imputations finite.
  return n / 2 * std::log(rss0 / std::max(rss1, rss0 * 1e-15));
}

void vAnalyze_cc(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables, const std::vector<double>& pheno,
                 const KvScanSettings& s, std::vector<double>& scores) {
  // Opening in append mode and closing again creates the file if it does not exist; nothing is
  // written to it here.
  KvOutFile("logLRT_byimputation.txt", "a").close();
  const int P = model.pairs();
  const int64_t N = data.N, L = data.L;
  const std::vector<double> post = pairPosteriors(model, data, tables);
  const int64_t npos = static_cast<int64_t>(s.positions.size());
  scores.assign(npos, 0.0);
  std::vector<double> mixed(P);
  std::vector<int> genotypes(N);
  for (int64_t t = 0; t < npos; ++t) {
    std::fprintf(stderr, "testing %ld of %ld\n", static_cast<long>(t), static_cast<long>(npos));
    const double x = s.positions[t];
    // A typed discrete position is scored once from the observed genotypes, with no imputation.
    // The locus is found by exact equality of positions. Codes '7', '8' and '?' are skipped. Rows
    // are taken from the phenotype values 0 and 1.
    if (!s.continuous && s.typed[t]) {
      int64_t m = 0;
      while (m < L && data.pos[m] != x) ++m;
      if (m == L) kvStop(1, "test position %f is flagged typed but no locus lies there\n", x);
      std::fprintf(stderr, "ix = %ld, testpos = %f, da_pos[m] = %f, m = %ld\n", static_cast<long>(t), x,
                   data.pos[m], static_cast<long>(m));
      double table[2][3] = {{0, 0, 0}, {0, 0, 0}};
      for (int64_t i = 0; i < N; ++i) {
        const char c = data.codes[i][m];
        if (c == '7' || c == '8' || c == '?') continue;
        const int g = observedGenotype(c);
        if (g < 0) kvStop(1, "unrecognized char iCountmissing_gt\n");
        if (pheno[i] >= 0) table[static_cast<int>(pheno[i])][g] += 1;
      }
      scores[t] = kvDiscreteScore(table, s.prior);
      continue;
    }
    // left is the last locus at or before x, or 0 if x precedes every locus. right is capped at L
    // − 1. Ties between the two go to left. Example: positions {100, 200} and x = 160 give left 0
    // and right 1; since 40 < 60, nearest is 1.
    int64_t left = 0;
    while (left + 1 < L && data.pos[left + 1] <= x) ++left;
    const int64_t right = std::min(left + 1, L - 1);
    const int64_t nearest = std::fabs(data.pos[right] - x) < std::fabs(x - data.pos[left]) ? right : left;
    // Interpolation needs two distinct markers and no empirical Bayes. At x = 160 in the example,
    // f = 0.6, so each pair posterior becomes 0.4·left + 0.6·right. Genotype probabilities still
    // use the left locus's theta.
    const bool interpolate = s.scan_between_markers && !s.empirical_bayes && right > left;
    const double span = data.pos[right] - data.pos[left];
    const double f = interpolate && span > 0 ? std::clamp((x - data.pos[left]) / span, 0.0, 1.0) : 0.0;
    // Holds one score per imputation per feeding locus; logMeanExp then averages them on the exp
    // scale.
    std::vector<double> all_scores;
    for (int64_t m : feedingLoci(rng, s, left, interpolate ? left : nearest, L)) {
      for (int r = 0; r < s.imputations; ++r) {
        double table[2][3] = {{0, 0, 0}, {0, 0, 0}};
        for (int64_t i = 0; i < N; ++i) {
          const double* w = &post[(static_cast<size_t>(i) * L + m) * P];
          if (interpolate) {
            const double* w2 = &post[(static_cast<size_t>(i) * L + right) * P];
            for (int p = 0; p < P; ++p) mixed[p] = (1 - f) * w[p] + f * w2[p];
            w = mixed.data();
          }
          double prob[3];
          genotypeProbabilities(model, m, w, prob);
          // For continuous traits an observed genotype is kept and only an unobserved one is
          // drawn; a missing trait value gives -1. Every entry of genotypes is rewritten on each
          // imputation.
          if (s.continuous) {
            const int observed = observedGenotype(data.codes[i][m]);
            genotypes[i] = pheno[i] == kMissingTrait ? -1 : observed >= 0 ? observed : drawGenotype(rng, prob);
          } else {
            const int g = drawGenotype(rng, prob);
            if (pheno[i] >= 0) table[static_cast<int>(pheno[i])][g] += 1;
          }
        }
        all_scores.push_back(s.continuous ? kvContinuousScore(pheno, genotypes) : kvDiscreteScore(table, s.prior));
      }
    }
    scores[t] = logMeanExp(all_scores);
  }
}

int64_t Gscanstats(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables,
                   const std::vector<std::vector<double>>& traits, int64_t S, double d_mxmems,
                   std::vector<std::vector<double>>& stat) {
  const int K = model.K;
  const int64_t N = data.N, L = data.L;
  const size_t ntraits = traits.size();
  // load is 2N·L·S / 10⁶. When it reaches d_mxmems, the samples are split over ⌊load / d_mxmems⌋ +
  // 1 passes. per_pass rounds up by one, so the total drawn can exceed S: S = 100 over 3 passes
  // gives 34 per pass and 102 in all.
  const double load = 2.0 * N * (static_cast<double>(L) * S / 1000.0) / 1000.0;
  const int passes = load < d_mxmems ? 1 : static_cast<int>(load / d_mxmems) + 1;
  const int64_t per_pass = S / passes + 1;
  stat.assign(ntraits, std::vector<double>(L, 0.0));
  // Per trait: sum and sum of squares of the trait over its diploids.
  std::vector<double> ty(ntraits, 0), tyy(ntraits, 0), tn(ntraits, 0);
  for (size_t t = 0; t < ntraits; ++t)
    for (int64_t i = 0; i < N; ++i)
      if (traits[t][i] != kMissingTrait) ty[t] += traits[t][i], tyy[t] += traits[t][i] * traits[t][i], tn[t] += 1;
  std::vector<int> z;
  KvPairDrawSums sums;
  // Holds the two sampled haplotypes of each diploid's first sample in a pass; each pass
  // overwrites them.
  std::vector<std::string> first(2 * N, std::string(L, '0'));
  std::string h1(L, '0'), h2(L, '0');
  for (int pass = 0; pass < passes; ++pass) {
    std::fprintf(stderr, "%d of %d fwd/back algorithms; %d imputations from each \n", pass, passes,
                 static_cast<int>(per_pass));
    // Sums over the diploids of one sample: [trait][sample][L] for x, x^2, x y.
    const size_t cells = static_cast<size_t>(per_pass) * L;
    // Reset on every pass; each trait has per_pass × L cells.
    std::vector<double> sx(ntraits * cells, 0), sxx(ntraits * cells, 0), sxy(ntraits * cells, 0);
    for (int64_t i = 0; i < N; ++i) {
      KvPassInput in = kvDiploidInput(model, data, i);
      // The backward-forward fill runs once per diploid per pass, and every sample of that pass is
      // drawn from it.
      vFill_bw_fwd(model, in, tables);
      for (int64_t sample = 0; sample < per_pass; ++sample) {
        vSim_Z_given_data(rng, z, model, in, tables, sums);
        vSim_phasedZ_given_Z(rng, z, model, in);
        for (int64_t m = 0; m < L; ++m) {
          // z holds one chromosome's cluster labels at 0..L−1 and the other's at L..2L−1. Theta is
          // clamped below at 0 only.
          const double t1 = std::max(0.0, model.theta[m * K + z[m]]), t2 = std::max(0.0, model.theta[m * K + z[L + m]]);
          // The four allele pairs weighted by the clusters and the genotype.
          double weight[4];
          // Bits of a give the pair: a1 = a >> 1, a2 = a & 1. For likelihood records the weight
          // reads row 3m + a1 + a2. For other records it is 1 if a1 + a2 matches the observed
          // genotype and 0 if not; an unobserved genotype gives weight 1.
          for (int a = 0; a < 4; ++a) {
            const int a1 = a >> 1, a2 = a & 1;
            const double prior = (a1 ? t1 : 1 - t1) * (a2 ? t2 : 1 - t2);
            double like = 1.0;
            if (in.kind == 'l') {
              like = in.likes[3 * m + a1 + a2];
            } else {
              const int g = observedGenotype(in.codes[m]);
              if (g >= 0) like = g == a1 + a2 ? 1.0 : 0.0;
            }
            weight[a] = prior * like;
          }
          // A zero total leaves pair 0. The loop stops at 3, so any remainder goes to pair 3.
          // Example: weights {0.1, 0.2, 0.3, 0.4} and u = 0.35 give running sums 0.1, 0.3, 0.6, so
          // pair 2 is chosen: h1 '1', h2 '0', x = 1.
          const double total = weight[0] + weight[1] + weight[2] + weight[3];
          int chosen = 0;
          if (total > 0) {
            double u = rng.drand48() * total, running = 0;
            for (chosen = 0; chosen < 3; ++chosen) {
              running += weight[chosen];
              if (u < running) break;
            }
          }
          h1[m] = static_cast<char>('0' + (chosen >> 1));
          h2[m] = static_cast<char>('0' + (chosen & 1));
          const double x = (chosen >> 1) + (chosen & 1);
          for (size_t t = 0; t < ntraits; ++t) {
            if (traits[t][i] == kMissingTrait) continue;
            const size_t c = t * cells + static_cast<size_t>(sample) * L + m;
            sx[c] += x;
            sxx[c] += x * x;
            sxy[c] += x * traits[t][i];
          }
        }
        if (sample == 0) first[2 * i] = h1, first[2 * i + 1] = h2;
      }
    }
    for (size_t t = 0; t < ntraits; ++t) {
      // Prints to stdout in blocks of 10000 loci. Each block lists the haplotype pairs of the
      // diploids with the trait, then their trait values.
      for (int64_t begin = 0; begin < L; begin += 10000) {
        const int64_t width = std::min<int64_t>(10000, L - begin);
        for (int64_t i = 0; i < N; ++i) {
          if (traits[t][i] == kMissingTrait) continue;
          std::printf("%s\n%s\n", first[2 * i].substr(begin, width).c_str(), first[2 * i + 1].substr(begin, width).c_str());
        }
        for (int64_t i = 0; i < N; ++i)
          if (traits[t][i] != kMissingTrait) std::printf("%f\n", traits[t][i]);
      }
      const double n = tn[t];
      // Each sample adds r² = cov² / (vx·vy) computed from centred sums. A sample with near-zero
      // variance, or with n ≤ 1, adds nothing but is still counted in the divisor below.
      const double vy = tyy[t] - ty[t] * ty[t] / n;
      for (int64_t sample = 0; sample < per_pass; ++sample)
        for (int64_t m = 0; m < L; ++m) {
          const size_t c = t * cells + static_cast<size_t>(sample) * L + m;
          const double vx = sxx[c] - sx[c] * sx[c] / n, cov = sxy[c] - sx[c] * ty[t] / n;
          if (n > 1 && vx > 1e-12 && vy > 1e-12) stat[t][m] += cov * cov / (vx * vy);
        }
    }
  }
  // This divisor is passes × per_pass, which can exceed S.
  const int64_t drawn = passes * per_pass;
  for (auto& row : stat)
    for (double& v : row) v /= static_cast<double>(drawn);
  return drawn;
}
