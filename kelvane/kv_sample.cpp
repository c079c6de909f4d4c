#include "kv_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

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
  if (t.count_configurations) t.configurations.assign(data.N, {});
}

namespace {

inline double move(double rho, const double* a, int from, int to) { return (from == to ? 1 - rho : 0.0) + rho * a[to]; }

}  // namespace

void vSim_Z_given_data(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in, const KvTables& t,
                       std::vector<double>& scratch) {
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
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

void vSim_phasedZ_given_Z(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in) {
  const int K = model.K;
  const int64_t L = model.L;
  for (int64_t m = 1; m < L; ++m) {
    const int c = z[m - 1], d = z[L + m - 1], a = z[m], b = z[L + m];
    const double rho = in.jump[m];
    const double* alpha = in.alpha + m * K;
    const double keep = move(rho, alpha, c, a) * move(rho, alpha, d, b);
    const double swap = move(rho, alpha, c, b) * move(rho, alpha, d, a);
    if (swap / (keep + swap) > rng.drand48()) std::swap(z[m], z[L + m]);
  }
}

void vSample_HgivenZ(KvRandom& rng, const std::vector<int>& z, const std::vector<int64_t>& hets, const KvModel& model,
                     std::string& marks, std::vector<int>& phase) {
  const int K = model.K;
  const int64_t L = model.L;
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

namespace {

// Emission of true-genotype code x ("0", "h", "2") by the pair, through the
// locus's error matrix row of x when the error model is on.
double pairEmission(const KvModel& model, const KvPassInput& in, int64_t m, char x, double t1, double t2) {
  if (in.error_code <= 0) return dP_gim(x, t1, t2);
  const double* row = &model.errmat[21 * m + 3 * kvErrorRow(x)];
  return row[0] * dP_gim('0', t1, t2) + row[1] * dP_gim('h', t1, t2) + row[2] * dP_gim('2', t1, t2);
}

inline bool drawnBelow(double p, double u) { return static_cast<float>(p) > static_cast<float>(u); }

// The first category whose running share of the weights reaches u (single
// precision); a rounding shortfall takes the last category with weight.
int drawCategory(KvRandom& rng, const double* w, int n, double total, const char* fault) {
  if (!(total > 0 && std::isfinite(total))) kvStop(1, true, "%s", fault);
  const float u = static_cast<float>(rng.drand48());
  double running = 0;
  int last = -1;
  for (int k = 0; k < n; ++k) {
    if (w[k] <= 0) continue;
    last = k;
    running += w[k] / total;
    if (running >= u) return k;
  }
  if (last < 0) kvStop(1, true, "%s", fault);
  return last;
}

constexpr const char* kPhasingFault = "problem in phasing -- newz[] = -33\n";

}  // namespace

void kvDrawAlleles(KvRandom& rng, const std::vector<int>& z, const KvModel& model, const KvPassInput& in, std::vector<int>& a1,
                   std::vector<int>& a2) {
  const int K = model.K;
  const int64_t L = model.L;
  a1.assign(L, 0);
  a2.assign(L, 0);
  for (int64_t m = 0; m < L; ++m) {
    const double t1 = model.theta[m * K + z[m]], t2 = model.theta[m * K + z[L + m]];
    // A heterozygote: allele 1 on the first haplotype with its posterior
    // given one copy of each allele.
    auto heterozygote = [&] {
      const double num = t1 * (1 - t2), den = num + (1 - t1) * t2;
      a1[m] = drawnBelow(den > 0 ? num / den : 0.5, rng.drand48()) ? 1 : 0;
      a2[m] = 1 - a1[m];
    };
    switch (in.codes[m]) {
      case '0': break;
      case '2': a1[m] = a2[m] = 1; break;
      case 'h': heterozygote(); break;
      case '8':
      case '7': {
        // One observed allele lies on either haplotype with probability 1/2,
        // so the heterozygote counts half against the homozygote.
        const char homozygote = in.codes[m] == '8' ? '0' : '2';
        const double hom = pairEmission(model, in, m, homozygote, t1, t2);
        const double het = pairEmission(model, in, m, 'h', t1, t2);
        if (drawnBelow(hom / (hom + het / 2), rng.drand48())) {
          a1[m] = a2[m] = homozygote == '2' ? 1 : 0;
        } else {
          heterozygote();
        }
        break;
      }
      case '?':
        a1[m] = drawnBelow(t1, rng.drand48()) ? 1 : 0;
        a2[m] = drawnBelow(t2, rng.drand48()) ? 1 : 0;
        break;
      default: kvStop(1, false, "unrecognized char iCountmissing_gt\n");
    }
  }
}

void kvAllelesToText(const std::vector<int>& alleles, const std::string& letters, bool zero_one, std::string& out) {
  out.resize(alleles.size());
  for (size_t m = 0; m < alleles.size(); ++m)
    out[m] = zero_one ? static_cast<char>('0' + alleles[m]) : letters[2 * m + alleles[m]];
}

void SampleHgivGi(KvRandom& rng, std::string& hap1, std::string& hap2, const KvModel& model, const KvPassInput& in,
                  const KvTables& tables, const std::string& letters, bool zero_one, KvPairDraw& draw) {
  draw.scratch.resize(model.pairs());
  vSim_Z_given_data(rng, draw.z, model, in, tables, draw.scratch);
  vSim_phasedZ_given_Z(rng, draw.z, model, in);
  kvDrawAlleles(rng, draw.z, model, in, draw.a1, draw.a2);
  kvAllelesToText(draw.a1, letters, zero_one, hap1);
  kvAllelesToText(draw.a2, letters, zero_one, hap2);
}

void vSampleZ_givenhap(KvRandom& rng, std::vector<int>& path, const KvModel& model, const KvPassInput& in, const KvTables& t,
                       std::vector<double>& weights) {
  const int K = model.K;
  const int64_t L = model.L;
  path.assign(L, 0);
  weights.resize(K);
  // The last locus's forward values are read, not divided in place: every
  // sample of the haplotype starts from the same table.
  const double* last = &t.hf[static_cast<size_t>(L - 1) * (K + 1)];
  path[L - 1] = drawCategory(rng, last, K, last[K], kPhasingFault);
  for (int64_t m = L - 2; m >= 0; --m) {
    const int z = path[m + 1];
    const double rho = in.jump[m + 1];
    const double* a = in.alpha + (m + 1) * K;
    const double* F = &t.hf[static_cast<size_t>(m) * (K + 1)];
    double total = 0;
    for (int k = 0; k < K; ++k) total += weights[k] = F[k] * move(rho, a, k, z);
    path[m] = drawCategory(rng, weights.data(), K, total, kPhasingFault);
  }
}

void vPhaseProgenitors(std::vector<int>& z, int64_t L) {
  for (int64_t m = 1; m < L; ++m)
    if (z[m] != z[m - 1] && (z[m] == z[L + m - 1] || z[m - 1] == z[L + m])) std::swap(z[m], z[L + m]);
}

void vInferPhase2(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables, KvPhaseTallies& t, int H,
                  const KvSampleOutputs& out) {
  const int K = model.K;
  const int64_t L = model.L;
  std::unique_ptr<KvOutFile> phasedz, sampled_file;
  if (!out.phasedz_file.empty()) phasedz = std::make_unique<KvOutFile>(out.phasedz_file, "a");
  if (!out.sampled_file.empty()) sampled_file = std::make_unique<KvOutFile>(out.sampled_file, "a");
  const int S = sampled_file ? std::max(0, out.noutsamples) : 0;
  std::vector<std::vector<std::string>> sampled;
  try {
    sampled.assign(S, std::vector<std::string>(2 * data.N + data.M, std::string(L, '0')));
  } catch (const std::bad_alloc&) {
    kvStop(1, true, "malloc err: SampledHaps\n");
  }
  std::vector<double> scratch(model.pairs());
  std::vector<int> z, a1, a2;
  std::string marks;
  for (int64_t i = 0; i < data.N; ++i) {
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = out.error_code;
    vFill_bw_fwd(model, in, tables);
    const std::vector<int64_t>& hets = t.hets[i];
    for (int sample = 0; sample < H; ++sample) {
      vSim_Z_given_data(rng, z, model, in, tables, scratch);
      vSim_phasedZ_given_Z(rng, z, model, in);
      if (phasedz)
        for (int path = 0; path < 2; ++path)
          for (int64_t m = 0; m < L; ++m) phasedz->printf(m + 1 < L ? "%d " : "%d\n", z[path * L + m]);
      vSample_HgivenZ(rng, z, hets, model, marks, t.phase);
      if (out.imputing && !hets.empty()) {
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
      if (t.count_configurations && !hets.empty()) {
        auto& seen = t.configurations[i];
        auto [entry, added] = seen.try_emplace(marks);
        if (added) entry->second.first_seen = static_cast<int64_t>(seen.size()) - 1;
        ++entry->second.count;
      }
      for (size_t j = 0; j < hets.size(); ++j)
        if (marks[j] == '-') t.rel2prev[i][j] += 1;
      if (sample < S) {
        kvDrawAlleles(rng, z, model, in, a1, a2);
        kvAllelesToText(a1, *out.letters, out.zero_one, sampled[sample][2 * i]);
        kvAllelesToText(a2, *out.letters, out.zero_one, sampled[sample][2 * i + 1]);
      }
    }
  }
  if (phasedz) phasedz->close();
  if (!sampled_file) return;
  std::vector<int> path;
  std::vector<double> weights;
  for (int64_t h = 0; h < data.M && S > 0; ++h) {
    const KvPassInput in = kvHaplotypeInput(model, data, h);
    vFill_bw_fwdhap(model, in, tables);
    for (int sample = 0; sample < S; ++sample) {
      vSampleZ_givenhap(rng, path, model, in, tables, weights);
      std::string& row = sampled[sample][2 * data.N + h];
      for (int64_t m = 0; m < L; ++m) {
        const char c = data.haps[h][m];
        int allele = c == '0' ? 0 : 1;
        if (c == '?') allele = drawnBelow(model.theta[m * K + path[m]], rng.drand48()) ? 1 : 0;
        row[m] = out.zero_one ? (c == '?' ? static_cast<char>('0' + allele) : c) : (*out.letters)[2 * m + allele];
      }
    }
  }
  for (int sample = 0; sample < S; ++sample) {
    sampled_file->printf("> next EM start:  Sample from \"posterior\": %d\n", sample);
    for (const std::string& row : sampled[sample]) {
      sampled_file->write(row);
      sampled_file->put('\n');
    }
  }
  sampled_file->close();
}

void kvApplyBestMarks(int64_t i, std::string& codes, KvPhaseTallies& t, double samples, KvSwitchSummary& summary,
                      KvOutFile* miss_switch) {
  for (size_t j = 0; j < t.missing[i].size(); ++j) {
    if (miss_switch)
      miss_switch->printf("%ld\t%.0f\t%.0f\t%d\n", static_cast<long>(i), t.disagree[0][i][j], t.disagree[1][i][j],
                          t.simhets[i][j]);
    for (int side = 0; side < 2; ++side) {
      float& f = t.disagree[side][i][j];
      f = t.simhets[i][j] == 0 ? 0.5f : f / t.simhets[i][j];
    }
  }
  const std::vector<int64_t>& hets = t.hets[i];
  std::string marks(hets.size(), '+');
  for (size_t j = 0; j < hets.size(); ++j) {
    // With no samples (H = 0) there is no evidence of a switch.
    const double p = samples > 0 ? t.rel2prev[i][j] / samples : 0.0;
    const bool switched = samples > 0 && p >= 0.5;
    const double q = switched ? 1 - p : p;
    if (j >= 1) {
      summary.sum += q;
      summary.sum_squares += q * q;
    }
    if (switched) marks[j] = '-';
  }
  summary.pairs += std::max<int64_t>(0, static_cast<int64_t>(hets.size()) - 1);
  vPhaseData_givSummary(i, codes, marks, t);
}

void vPhaseData_givSummary(int64_t i, std::string& codes, const std::string& marks, KvPhaseTallies& t) {
  const std::vector<int64_t>& hets = t.hets[i];
  int state = 0;
  for (size_t j = 0; j < hets.size(); ++j) {
    if (marks[j] == '-') state = 1 - state;
    char& c = codes[hets[j]];
    switch (c) {
      case 'h': case 's': c = state ? 's' : 'h'; break;
      case '7': case '6': c = state ? '6' : '7'; break;
      case '8': case '9': c = state ? '9' : '8'; break;
      default: iCountmissing_gt(c);  // stops on a code outside the alphabet
    }
    t.phase[hets[j]] = state;
  }
}

std::string kvMostFrequentConfiguration(int64_t i, const KvPhaseTallies& t) {
  const std::string* best = nullptr;
  KvPhaseTallies::Configuration top;
  if (static_cast<size_t>(i) < t.configurations.size())
    for (const auto& [marks, seen] : t.configurations[i])
      if (!best || seen.count > top.count || (seen.count == top.count && seen.first_seen < top.first_seen)) {
        best = &marks;
        top = seen;
      }
  return best ? *best : std::string(t.hets[i].size(), '+');
}

std::string kvPredictedSwitchError(const KvSwitchSummary& summary, bool sampled, bool in_file) {
  if (!sampled || summary.pairs == 0) return in_file ? "NA  (NA, NA)" : "NA  NA  NA";
  const double N = static_cast<double>(summary.pairs);
  const double mean = summary.sum / N;
  // Rounding can make the variance slightly negative.
  const double sd = std::sqrt(std::max(0.0, summary.sum_squares / N - mean * mean) / N);
  return kvFormat(in_file ? "%.4f  (%.4lf, %.4lf)" : "%.4f  %.4lf  %.4lf", mean, mean - 1.96 * sd, mean + 1.96 * sd);
}

void kvWriteSwitchProbs(const KvPhaseTallies& t, int64_t L, const std::string& name) {
  KvOutFile out(name, "w");
  std::vector<double> row(L);
  for (size_t i = 0; i < t.hets.size(); ++i) {
    std::fill(row.begin(), row.end(), 0.0);
    for (size_t j = 1; j < t.hets[i].size(); ++j) row[t.hets[i][j]] = t.rel2prev[i][j];
    for (double v : row) out.printf("%.4f ", v);
    out.put('\n');
  }
  out.close();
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
