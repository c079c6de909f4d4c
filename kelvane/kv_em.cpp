/*
 * Fits the cluster model by EM. dEM alternates an E-step (dFill_EZ_recom), which fills expected
 * counts, with M-steps that re-estimate theta, the cluster weights alpha, the error matrices and
 * the jump probabilities or rates. It stops once the log-likelihood gain is within the tolerance
 * or the iteration cap is reached. Each E-step's per-group E2 counts are first folded into group
 * 0. They are then summed over clusters into E1, the expected jumps per interval, which iest_R
 * turns into jump probabilities or a single recombination rate. With a locus E set, every other
 * locus gets its theta, alpha and jump values back from a copy taken before the M-steps.
 */
#include <cmath>
#include <cstdio>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_input.h"
#include "kv_random.h"

// Every group's row starts at 1 at locus 0, which has no interval before it. Under flag 1 each
// interval's probability comes from dPr_recom of its two positions and rate0; otherwise each is
// the constant j.
void vInitialize_jumpparams(KvModel& model, int jump_rate_flag, double j, double rate0) {
  const int64_t L = model.L;
  // The rates are laid out [G+1][L]; group 0's row is filled first and copied to groups 1..G
  // below.
  double* rate0_row = &model.rate[0];
  for (int g = 0; g <= model.G; ++g) {
    double* r = model.jump_of(g);
    r[0] = 1.0;
    for (int64_t m = 1; m < L; ++m) {
      if (jump_rate_flag == 1)
        r[m] = dPr_recom(model.pos[m - 1], model.pos[m], rate0);
      else
        r[m] = j;
    }
  }
  if (jump_rate_flag == 1) {
    for (int64_t m = 0; m < L; ++m) rate0_row[m] = rate0;
  } else {
    rate0_row[0] = 1.0;
    // This is the per-distance rate that gives jump probability j: j = 0.1 over a distance of 2
    // gives -ln(0.9)/2 ≈ 0.0527.
    for (int64_t m = 1; m < L; ++m) rate0_row[m] = -std::log(1.0 - j) / (model.pos[m] - model.pos[m - 1]);
  }
  for (int g = 1; g <= model.G; ++g)
    for (int64_t m = 0; m < L; ++m) model.rate[g * L + m] = rate0_row[m];
}

void iInit_theta(KvRandom& rng, double* theta, int64_t L, int K) {
  for (int64_t i = 0; i < L * K; ++i) {
    double t = rng.drand48();
    if (t < 0.01) t = 0.01;
    if (t > 0.99) t = 0.99;
    theta[i] = t;
  }
}

// num 3 over den 4 gives 0.75; den 0 gives 0, which the clamp then raises to theta_eps.
void est_theta_vec(double* theta, const double* num, const double* den, int K, double theta_eps) {
  for (int k = 0; k < K; ++k) {
    double t = den[k] > 0 ? num[k] / den[k] : 0.0;
    if (t > 1 - theta_eps) t = 1 - theta_eps;
    if (t < theta_eps) t = theta_eps;
    theta[k] = t;
  }
}

void est_theta_matrix(double* theta, const double* num, const double* den, int64_t L, int K, double theta_eps,
                      int theta01) {
  for (int64_t m = 0; m < L; ++m) est_theta_vec(theta + m * K, num + m * K, den + m * K, K, theta_eps);
  // The rounding runs after the clamp, so 0.5 becomes 0.999 and 0.4999 becomes 0.001.
  if (theta01)
    for (int64_t i = 0; i < L * K; ++i) theta[i] = theta[i] >= 0.5 ? 0.999 : 0.001;
}

double dErecomsGivenJumps(int n, double x, double d, double p) {
  if (n > 2) kvStop(1, "error in iErecomsGivenJumps()\n");
  if (n == 0) return 0.0;
  double v = p == 0 ? 0.0 : x * d / p;
  if (std::isnan(v)) std::printf("nan found!\nnan found\n");
  return n == 2 ? 2 * v : v;
}

void iEst_Alpha4(KvModel& model, const std::vector<double>& E2, int constant_alpha_flag, int64_t delsnpl) {
  const int K = model.K;
  const int64_t L = model.L;
  const int D = model.del_cluster;
  for (int g = 0; g <= model.G; ++g) {
    double* alpha = model.alpha_of(g);
    // dEM has already added groups 1..G into group 0, so group 0 holds the totals over everyone.
    const double* e2 = &E2[static_cast<size_t>(g) * L * K];
    for (int64_t i = 0; i < L * K; ++i) alpha[i] = e2[i];
    if (constant_alpha_flag == 1) {
      for (int k = 0; k < K; ++k) {
        // The deletion cluster keeps its weight at its own locus only: pooled
        // over the loci it would be entered everywhere.
        if (k == D) continue;
        double sum = 0;
        for (int64_t m = 0; m < L; ++m) sum += e2[m * K + k];
        for (int64_t m = 0; m < L; ++m) alpha[m * K + k] = sum;
      }
    }
    // Weights are normalised per locus so that they sum to 1 over the K clusters.
    for (int64_t m = 0; m < L; ++m) {
      double* a = alpha + m * K;
      double sum = 0;
      for (int k = 0; k < K; ++k) sum += a[k];
      // A locus with no expected jumps gets uniform weights. With a deletion cluster away from
      // delsnpl, that cluster gets 0 and the rest 1/(K-1): K = 4 and D = 3 give 1/3 each to
      // clusters 0..2.
      if (sum == 0 || std::isnan(sum)) {
        bool keep_deleted_out = D >= 0 && m != delsnpl;
        for (int k = 0; k < K; ++k) a[k] = keep_deleted_out ? (k == D ? 0.0 : 1.0 / (K - 1)) : 1.0 / K;
      } else {
        for (int k = 0; k < K; ++k) a[k] /= sum;
      }
    }
  }
}

void iest_R(KvModel& model, const std::vector<double>& E1, const std::vector<int64_t>& n_d,
            const std::vector<int64_t>& n_h, int jump_rate_flag, bool r_by_group) {
  const int64_t L = model.L;
  // Without r_by_group only group 0 is estimated, from the counts of everyone.
  const int groups = r_by_group ? model.G : 0;
  for (int g = 0; g <= groups; ++g) {
    double* r = model.jump_of(g);
    double* rate = &model.rate[static_cast<size_t>(g) * L];
    const double* e1 = &E1[static_cast<size_t>(g) * L];
    const int64_t members = n_h[g] + n_d[g];
    // Haplotype copies: a haploid carries 1 and a diploid 2. For 3 haploids and 2 diploids copies
    // is 7, and e1 = 1.4 gives r = 0.2 under flag 0.
    const double copies = static_cast<double>(n_h[g] + 2 * n_d[g]);
    if (jump_rate_flag == 0) {
      if (members > 0)
        for (int64_t m = 1; m < L; ++m) r[m] = e1[m] / copies;
    } else if (jump_rate_flag == 1) {
      // A group without members, or loci all at one position, leave the
      // rates as they were (the new rate would be 0/0).
      const double span = model.pos[L - 1] - model.pos[0];
      if (members > 0 && span != 0) {
        double events = 0;
        for (int64_t m = 1; m < L; ++m) {
          // An interval that cannot be jumped adds no recombination.
          rate[m] = dErecomsGivenJumps(1, e1[m] * rate[m], model.pos[m] - model.pos[m - 1], r[m]);
          events += rate[m];
        }
        // The expected events of all intervals are spread over every copy and the whole span,
        // which gives one rate. Every interval's probability is then rebuilt from it.
        const double rho = events / (copies * span);
        rate[0] = rho;
        for (int64_t m = 1; m < L; ++m) {
          rate[m] = rho;
          r[m] = dPr_recom(model.pos[m - 1], model.pos[m], rho);
        }
      }
    } else {
      // Any other flag leaves this group untouched, including the cap below.
      continue;
    }
    r[0] = 1.0;
    for (int64_t m = 0; m < L; ++m)
      if (r[m] > 1) {
        kvMessage(stderr, "estimated jump probability > 1, ");
        kvMessage(stderr, "pr.jump[%d][%ld] = %f\n", g, static_cast<long>(m), r[m]);
        r[m] = 1.0;
      }
  }
}

namespace {

// Diploids are indices 0..N-1 and haploids N..N+M-1. A member of group g > 0 is counted in group 0
// too, so group 0 is the total; with no labels everyone is in group 0.
void countGroups(const KvData& data, int G, bool use_flags, const std::string& dips, const std::string& haps,
                 std::vector<int64_t>& n_d, std::vector<int64_t>& n_h) {
  n_d.assign(G + 1, 0);
  n_h.assign(G + 1, 0);
  for (int64_t i = 0; i < data.N + data.M; ++i) {
    bool diploid = i < data.N;
    if (use_flags && (diploid ? dips[i] : haps[i - data.N]) != '1') continue;
    int g = data.labels.empty() ? 0 : data.labels[i];
    auto& n = diploid ? n_d : n_h;
    ++n[g];
    if (g > 0) ++n[0];
  }
}

}  // namespace

double dEM(KvModel& model, const KvData& data, KvTables& tables, const KvEMSettings& s, const std::string& dip_flags,
           const std::string& hap_flags, int& iter) {
  const int K = model.K;
  const int64_t L = model.L;
  const int G = model.G;
  const size_t LK = static_cast<size_t>(L) * K;
  KvCounts counts;
  kvCountsInit(counts, model);
  std::vector<double> E1(static_cast<size_t>(G + 1) * L, 0.0);
  std::vector<int64_t> n_d, n_h;
  if (s.stage == 'y') countGroups(data, G, true, dip_flags, hap_flags, n_d, n_h);
  else countGroups(data, G, false, dip_flags, hap_flags, n_d, n_h);

  // With -Xn and the error model, code 66 makes every iteration re-estimate only the error
  // matrices.
  const int code = s.parconst == 1 && s.error_code > 0 ? 66 : s.error_code;
  int current = -1;
  // The start is far below any log-likelihood, so the first difference is large.
  double previous = -999999999999999.0;
  double ll = 0;
  KvModel saved;
  // A run whose iter is already at maxit does no E-step and returns 0.
  if (iter < s.maxit) {
    for (;;) {
      // Before min_it_emod iterations current stays -1, so the E-step and M-steps run without the
      // error model.
      if (iter >= s.min_it_emod) current = code;
      ++iter;
      std::fill(counts.E2.begin(), counts.E2.end(), 0.0);
      std::fill(E1.begin(), E1.end(), 0.0);
      int estep_code = current;
      if (current == 66) estep_code = 15;
      else if (current == 40 || current == 8) {
        estep_code = 40;
        current = 66;
      }
      if (current > 0) std::fill(counts.errors.begin(), counts.errors.end(), 0.0);
      ll = dFill_EZ_recom(model, data, tables, counts, estep_code, s.stage, dip_flags, hap_flags);
      for (int g = 1; g <= G; ++g)
        for (size_t i = 0; i < LK; ++i) counts.E2[i] += counts.E2[g * LK + i];
      // The copy must be taken before the M-steps so that the other loci can be put back
      // afterwards.
      if (s.E >= 0) saved = model;
      if (current != 66)
        est_theta_matrix(model.theta.data(), counts.num.data(), counts.den.data(), L, K, s.theta_eps, s.theta01);
      // A negative theta marks the deletion cluster; the site re-fit in the scan skips it by that
      // sign.
      if (model.del_cluster >= 0)
        for (int64_t m = 0; m < L; ++m) model.theta[m * K + model.del_cluster] = -0.5;
      if (current >= 1 && current <= 1699 && s.E < 0 && s.error_prior)
        vEstimateFidelityMatrix(model.errmat, counts.errors, L, estep_code, s.E, *s.error_prior);
      if (current != 66 && !(s.E >= 0 && s.constant_alpha_flag == 1))
        iEst_Alpha4(model, counts.E2, s.constant_alpha_flag, s.delsnpl);
      for (int g = 0; g <= G; ++g) {
        double* e1 = &E1[static_cast<size_t>(g) * L];
        const double* e2 = &counts.E2[g * LK];
        for (int64_t m = 1; m < L; ++m)
          for (int k = 0; k < K; ++k) e1[m] += e2[m * K + k];
        // e1[0] holds the total expected jumps over all intervals of the group.
        e1[0] = 0;
        for (int64_t m = 1; m < L; ++m) e1[0] += e1[m];
      }
      if (current != 66 && !(s.E >= 0 && s.jump_rate_flag == 1))
        iest_R(model, E1, n_d, n_h, s.jump_rate_flag, s.r_by_group);
      if (s.E >= 0) {
        // Only locus E is re-estimated.
        for (int64_t m = 0; m < L; ++m) {
          if (m == s.E) continue;
          for (int k = 0; k < K; ++k) model.theta[m * K + k] = saved.theta[m * K + k];
          for (int g = 0; g <= G; ++g) {
            for (int k = 0; k < K; ++k) model.alpha_of(g)[m * K + k] = saved.alpha_of(g)[m * K + k];
            model.jump_of(g)[m] = saved.jump_of(g)[m];
          }
        }
      }
      // Only the size of the change is tested; a drop above 1e-12 is reported but still compared
      // with the tolerance.
      double difference = ll - previous;
      if (difference < 0) {
        difference = -difference;
        if (difference > 1e-12) kvMessage(stderr, "*EM NOT ASCENDING*\n");
      }
      kvMessage(stderr, "%.8f\n", ll);
      if (difference > s.tolerance && iter < s.maxit) {
        previous = ll;
        continue;
      }
      break;
    }
  }
  (void)s.O;  // the r groups of the diploids are those the run began with
  return ll;
}
