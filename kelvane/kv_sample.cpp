#include "kv_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_random.h"

void kvPhaseTalliesInit(KvPhaseTallies& t, const KvData& data) {
  t.hets.assign(data.N, {});
  t.rel2prev.assign(data.N, {});
  t.missing.assign(data.N, {});
  t.simhets.assign(data.N, {});
  t.disagree[0].assign(data.N, {});
  t.disagree[1].assign(data.N, {});
  t.phase.assign(data.L, 0);
  for (int64_t i = 0; i < data.N; ++i) {
    for (int64_t m = 0; m < data.L; ++m) {
      const char c = data.codes[i][m];
      if (c == 'h') t.hets[i].push_back(m);
      else if (iCountmissing_gt(c) > 0) t.missing[i].push_back(m);
    }
    t.rel2prev[i].assign(t.hets[i].size(), 0.0);
    t.simhets[i].assign(t.missing[i].size(), 0);
    t.disagree[0][i].assign(t.missing[i].size(), 0.0f);
    t.disagree[1][i].assign(t.missing[i].size(), 0.0f);
  }
}

namespace {

inline double move(double rho, const double* a, int from, int to) { return (from == to ? 1 - rho : 0.0) + rho * a[to]; }

}  // namespace

void vSim_Z_given_data(std::vector<int>& z, const KvModel& model, const KvPassInput& in, const KvTables& t,
                       std::vector<double>& scratch) {
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
  KvRandom& rng = kvRandom();
  z.assign(2 * L, 0);
  {
    const double* F = &t.phi[static_cast<size_t>(L - 1) * (P + 1)];
    const double u = rng.drand48();
    double running = 0;
    int chosen1 = -1, chosen2 = -1;
    for (int k1 = 0, p = 0; k1 < K && chosen1 < 0; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        running += (k1 == k2 ? 1.0 : 2.0) * F[p];
        if (running / F[P] >= u) {
          chosen1 = k1, chosen2 = k2;
          break;
        }
      }
    if (chosen1 < 0) {
      // A rounding shortfall: the last pair with weight.
      for (int k1 = 0, p = 0; k1 < K; ++k1)
        for (int k2 = k1; k2 < K; ++k2, ++p)
          if (F[p] > 0) chosen1 = k1, chosen2 = k2;
      if (chosen1 < 0) kvStop(1, true, "problem in phasing -- newz[] = -33\n");
    }
    z[L - 1] = chosen1;
    z[2 * L - 1] = chosen2;
  }
  for (int64_t m = L - 2; m >= 0; --m) {
    const int z1 = z[m + 1], z2 = z[L + m + 1];
    const double rho = in.jump[m + 1];
    const double* a = in.alpha + (m + 1) * K;
    const double* F = &t.phi[static_cast<size_t>(m) * (P + 1)];
    double running = 0;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        double T;
        if (z1 == z2) T = move(rho, a, k1, z1) * move(rho, a, k2, z1);
        else if (k1 == k2) T = 2 * move(rho, a, k1, z1) * move(rho, a, k1, z2);
        else T = move(rho, a, k1, z1) * move(rho, a, k2, z2) + move(rho, a, k2, z1) * move(rho, a, k1, z2);
        running += (k1 == k2 ? 1.0 : 2.0) * F[p] * T;
        scratch[p] = running;
      }
    if (!(running > 0 && std::isfinite(running))) kvStop(1, true, "problem in phasing -- newz[] = -33\n");
    const double target = rng.drand48() * running;
    // The last pair with weight when rounding leaves the draw above every sum.
    int c1 = -1, c2 = -1, last1 = -1, last2 = -1;
    double previous = 0;
    for (int k1 = 0, p = 0; k1 < K && c1 < 0; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        if (scratch[p] > previous) last1 = k1, last2 = k2;
        previous = scratch[p];
        if (scratch[p] >= target && scratch[p] > 0) {
          c1 = k1, c2 = k2;
          break;
        }
      }
    if (c1 < 0) {
      if (last1 < 0) kvStop(1, true, "problem in phasing -- newz[] = -33\n");
      c1 = last1, c2 = last2;
    }
    z[m] = c1;
    z[L + m] = c2;
  }
}

void vSim_phasedZ_given_Z(std::vector<int>& z, const KvModel& model, const KvPassInput& in) {
  const int K = model.K;
  const int64_t L = model.L;
  KvRandom& rng = kvRandom();
  for (int64_t m = 1; m < L; ++m) {
    const int c = z[m - 1], d = z[L + m - 1], a = z[m], b = z[L + m];
    const double rho = in.jump[m];
    const double* alpha = in.alpha + m * K;
    const double keep = move(rho, alpha, c, a) * move(rho, alpha, d, b);
    const double swap = move(rho, alpha, c, b) * move(rho, alpha, d, a);
    if (swap / (keep + swap) > rng.drand48()) std::swap(z[m], z[L + m]);
  }
}

void vSample_HgivenZ(const std::vector<int>& z, const std::vector<int64_t>& hets, const KvModel& model,
                     std::string& marks, std::vector<int>& phase) {
  const int K = model.K;
  const int64_t L = model.L;
  KvRandom& rng = kvRandom();
  marks.assign(hets.size(), '+');
  int previous = 0;
  for (size_t j = 0; j < hets.size(); ++j) {
    const int64_t m = hets[j];
    const double t1 = model.theta[m * K + z[m]], t2 = model.theta[m * K + z[L + m]];
    const double p = z[m] == z[L + m] ? 0.5 : t1 * (1 - t2) / (t1 * (1 - t2) + t2 * (1 - t1));
    phase[m] = p > rng.drand48() ? 1 : 0;
    marks[j] = phase[m] == previous ? '+' : '-';
    previous = phase[m];
  }
}

void vInferPhase2(const KvModel& model, const KvData& data, KvTables& tables, KvPhaseTallies& t, int H,
                  bool imputing) {
  const int K = model.K;
  const int64_t L = model.L;
  KvRandom& rng = kvRandom();
  std::vector<double> scratch(model.pairs());
  std::vector<int> z;
  std::string marks;
  for (int64_t i = 0; i < data.N; ++i) {
    const KvPassInput in = kvDiploidInput(model, data, i);
    vFill_bw_fwd(model, in, tables);
    const std::vector<int64_t>& hets = t.hets[i];
    for (int sample = 0; sample < H; ++sample) {
      vSim_Z_given_data(z, model, in, tables, scratch);
      vSim_phasedZ_given_Z(z, model, in);
      vSample_HgivenZ(z, hets, model, marks, t.phase);
      if (imputing && !hets.empty()) {
        size_t right = 0;  // first heterozygote to the right of the site
        for (size_t j = 0; j < t.missing[i].size(); ++j) {
          const int64_t m = t.missing[i][j];
          while (right < hets.size() && hets[right] < m) ++right;
          const char code = data.codes[i][m];
          int first;
          if (code == '7') first = 1;
          else if (code == '8') first = 0;
          else first = model.theta[m * K + z[m]] > rng.drand48() ? 1 : 0;
          const int second = model.theta[m * K + z[L + m]] > rng.drand48() ? 1 : 0;
          if (first + second != 1) continue;
          ++t.simhets[i][j];
          const int q = first;
          const bool has_left = right > 0, has_right = right < hets.size();
          if (has_left) t.disagree[0][i][j] += t.phase[hets[right - 1]] != q ? 1.0f : 0.0f;
          else t.disagree[0][i][j] -= 1.0f;
          if (has_right) t.disagree[1][i][j] += t.phase[hets[right]] != q ? 1.0f : 0.0f;
          else t.disagree[1][i][j] -= 1.0f;
        }
      }
      for (size_t j = 0; j < hets.size(); ++j)
        if (marks[j] == '-') t.rel2prev[i][j] += 1;
    }
  }
}

void kvApplyBestMarks(int64_t i, std::string& codes, KvPhaseTallies& t, double samples, KvSwitchSummary& summary) {
  for (size_t j = 0; j < t.missing[i].size(); ++j)
    for (int side = 0; side < 2; ++side) {
      float& f = t.disagree[side][i][j];
      f = t.simhets[i][j] == 0 ? 0.5f : f / t.simhets[i][j];
    }
  const std::vector<int64_t>& hets = t.hets[i];
  int state = 0;
  for (size_t j = 0; j < hets.size(); ++j) {
    // With no samples (H = 0) there is no evidence of a switch.
    const double p = samples > 0 ? t.rel2prev[i][j] / samples : 0.0;
    const bool switched = samples > 0 && p >= 0.5;
    const double q = switched ? 1 - p : p;
    if (j >= 1) {
      summary.sum += q;
      summary.sum_squares += q * q;
    }
    if (switched) state = 1 - state;
    codes[hets[j]] = state ? 's' : 'h';
    t.phase[hets[j]] = state;
  }
  summary.pairs += std::max<int64_t>(0, static_cast<int64_t>(hets.size()) - 1);
}

void vPhase_imputedgenotypes(int64_t i, std::string& codes, const KvPhaseTallies& t) {
  const std::vector<int64_t>& hets = t.hets[i];
  if (hets.empty()) return;
  size_t right = 0;
  for (size_t j = 0; j < t.missing[i].size(); ++j) {
    const int64_t m = t.missing[i][j];
    while (right < hets.size() && hets[right] < m) ++right;
    if (codes[m] != 'h') continue;
    const bool has_left = right > 0, has_right = right < hets.size();
    const float fl = t.disagree[0][i][j], fr = t.disagree[1][i][j];
    const float ul = std::min(fl, 1 - fl), ur = std::min(fr, 1 - fr);
    const bool use_left = has_left && (!has_right || ul <= ur);
    const float f = use_left ? fl : fr;
    const int p = t.phase[use_left ? hets[right - 1] : hets[right]];
    const int phase = f > 1 - f ? 1 - p : p;
    codes[m] = phase ? 's' : 'h';
  }
}
