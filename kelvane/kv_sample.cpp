#include "kv_sample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <unordered_map>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_memory.h"
#include "kv_input.h"
#include "kv_jobs.h"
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

constexpr const char* kPhasingFault = "problem in phasing -- newz[] = -33\n";

// The first pair p with sums[p] >= target and sums[p] > 0 (the sums never
// decrease), or -1: the pair of the scan in table order, found by halving.
int firstReaching(const double* sums, int P, double target) {
  int lo = 0, hi = P;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (sums[mid] >= target && sums[mid] > 0) hi = mid;
    else lo = mid + 1;
  }
  return lo < P ? lo : -1;
}

// The last pair whose sum rises (the last with weight), or -1.
int lastRising(const double* sums, int P) {
  for (int p = P - 1; p >= 0; --p)
    if (sums[p] > (p > 0 ? sums[p - 1] : 0.0)) return p;
  return -1;
}

// Clusters of every pair index: k1 <= k2.
void pairClusters(int K, int p, int& k1, int& k2) {
  k1 = 0;
  while (p >= K - k1) p -= K - k1++;
  k2 = k1 + p;
}

}  // namespace

void KvPairDrawSums::follow(const KvModel& model, const KvTables& t) {
  if (pass_ == t.pass) return;
  pass_ = t.pass;
  const int K = model.K, P = model.pairs();
  // Never more than half full: at most one entry per kept row of the pool
  // and per (locus, pair).
  const size_t most = std::min(max_kept_ / P + 1, static_cast<size_t>(model.L) * P);
  size_t slots = 2;
  shift_ = 63;
  while (slots < 2 * most) slots *= 2, --shift_;
  if (kept_.size() != slots) {
    kept_.assign(slots, Kept{});
  } else {
    for (size_t u : used_) kept_[u] = Kept{};
  }
  used_.clear();
  pool_.clear();
  // Sized once to the most they hold (kvDrawBytes counts these blocks): a
  // vector that grew by doubling would reach almost twice its need, with
  // the old block beside the new one.
  const size_t rows = std::min(max_kept_ / P, static_cast<size_t>(std::max<int64_t>(model.L - 1, 0)) * P);
  if (pool_.capacity() < rows * P) {
    pool_ = std::vector<double>();
    pool_.reserve(rows * P);
  }
  if (used_.capacity() < rows) {
    used_ = std::vector<size_t>();
    used_.reserve(rows);
  }
  // The shares of the last locus: running sum over ordered pairs / total.
  const double* F = &t.phi[static_cast<size_t>(model.L - 1) * (P + 1)];
  last_.resize(P);
  double running = 0;
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      running += (k1 == k2 ? 1.0 : 2.0) * F[p];
      last_[p] = running / F[P];
    }
}

const double* KvPairDrawSums::last(const KvModel& model, const KvTables& t) {
  follow(model, t);
  return last_.data();
}

const double* KvPairDrawSums::at(const KvModel& model, const KvPassInput& in, const KvTables& t, int64_t m, int z1,
                                 int z2) {
  follow(model, t);
  const int K = model.K, P = model.pairs();
  const int next = model.pair_index[z1 * K + z2];
  const int64_t key = m * P + next;
  size_t slot = static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
  for (; kept_[slot].key >= 0; slot = (slot + 1) & (kept_.size() - 1))
    if (kept_[slot].key == key) return &pool_[kept_[slot].offset];
  double* sums;
  if (pool_.size() + P <= max_kept_) {
    kept_[slot] = {key, pool_.size()};
    used_.push_back(slot);
    pool_.resize(pool_.size() + P);
    sums = &pool_[pool_.size() - P];
  } else {
    scratch_.resize(P);
    sums = scratch_.data();
  }
  // The weight of pair (k1, k2) at m: its forward value over ordered pairs
  // times its move into (z1, z2).
  const double rho = in.jump[m + 1];
  const double* a = in.alpha + (m + 1) * K;
  move1_.resize(K);
  move2_.resize(K);
  for (int k = 0; k < K; ++k) {
    move1_[k] = kvMove(model, m + 1, rho, a, k, z1);
    move2_[k] = kvMove(model, m + 1, rho, a, k, z2);
  }
  const double* F = &t.phi[static_cast<size_t>(m) * (P + 1)];
  const double* m1 = move1_.data();
  const double* m2 = move2_.data();
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    sums[p0] = 1.0 * F[p0] * kvPairToPair(k1, k1, z1, z2, m1[k1], m2[k1], m1[k1], m2[k1]);
    for (int k2 = k1 + 1, p = p0 + 1; k2 < K; ++k2, ++p)
      sums[p] = 2.0 * F[p] * kvPairToPair(k1, k2, z1, z2, m1[k1], m2[k1], m1[k2], m2[k2]);
  }
  double running = 0;
  for (int p = 0; p < P; ++p) sums[p] = running += sums[p];
  if (!(running > 0 && std::isfinite(running))) kvStop(1, "%s", kPhasingFault);
  return sums;
}

void vSim_Z_given_data(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in,
                       const KvTables& t, KvPairDrawSums& sums) {
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
  z.assign(2 * L, 0);
  // The first pair whose share reaches u; a rounding shortfall takes the
  // last pair with weight.
  const double* shares = sums.last(model, t);
  const double u = rng.drand48();
  int p = firstReaching(shares, P, u);
  if (p < 0) {
    const double* F = &t.phi[static_cast<size_t>(L - 1) * (P + 1)];
    p = -1;
    for (int q = 0; q < P; ++q)
      if (F[q] > 0) p = q;
    if (p < 0) kvStop(1, "%s", kPhasingFault);
  }
  pairClusters(K, p, z[L - 1], z[2 * L - 1]);
  for (int64_t m = L - 2; m >= 0; --m) {
    const double* running = sums.at(model, in, t, m, z[m + 1], z[L + m + 1]);
    const double target = rng.drand48() * running[P - 1];
    p = firstReaching(running, P, target);
    // The last pair with weight when rounding leaves the draw above every sum.
    if (p < 0) p = lastRising(running, P);
    if (p < 0) kvStop(1, "%s", kPhasingFault);
    pairClusters(K, p, z[m], z[L + m]);
  }
}

void vSim_phasedZ_given_Z(KvRandom& rng, std::vector<int>& z, const KvModel& model, const KvPassInput& in) {
  const int K = model.K;
  const int64_t L = model.L;
  for (int64_t m = 1; m < L; ++m) {
    const int c = z[m - 1], d = z[L + m - 1], a = z[m], b = z[L + m];
    const double rho = in.jump[m];
    const double* alpha = in.alpha + m * K;
    const double keep = kvMove(model, m, rho, alpha, c, a) * kvMove(model, m, rho, alpha, d, b);
    const double swap = kvMove(model, m, rho, alpha, c, b) * kvMove(model, m, rho, alpha, d, a);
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
    // One cluster twice, or the deletion cluster beside one that carries the
    // allele (possible only through the error model): no side is favoured.
    const bool even = z[m] == z[L + m] || t1 < 0 || t2 < 0;
    const double p = even ? 0.5 : t1 * (1 - t2) / (t1 * (1 - t2) + t2 * (1 - t1));
    phase[m] = p > rng.drand48() ? 1 : 0;
    marks[j] = phase[m] == previous ? '+' : '-';
    previous = phase[m];
  }
}

namespace {

inline bool drawnBelow(double p, double u) { return static_cast<float>(p) > static_cast<float>(u); }

// The first category whose running share of the weights reaches u (single
// precision); a rounding shortfall takes the last category with weight.
int drawCategory(KvRandom& rng, const double* w, int n, double total, const char* fault) {
  if (!(total > 0 && std::isfinite(total))) kvStop(1, "%s", fault);
  const float u = static_cast<float>(rng.drand48());
  double running = 0;
  int last = -1;
  for (int k = 0; k < n; ++k) {
    if (w[k] <= 0) continue;
    last = k;
    running += w[k] / total;
    if (running >= u) return k;
  }
  if (last < 0) kvStop(1, "%s", fault);
  return last;
}

}  // namespace

void kvDrawAlleles(KvRandom& rng, const std::vector<int>& z, const KvModel& model, const KvPassInput& in, std::vector<int>& a1,
                   std::vector<int>& a2) {
  const int K = model.K;
  const int64_t L = model.L;
  a1.assign(L, 0);
  a2.assign(L, 0);
  for (int64_t m = 0; m < L; ++m) {
    const double t1 = model.theta[m * K + z[m]], t2 = model.theta[m * K + z[L + m]];
    const bool deleted = t1 < 0 || t2 < 0;
    // A heterozygote: allele 1 on the first haplotype with its posterior
    // given one copy of each allele (a fair draw beside the deletion
    // cluster, which the error model alone lets read as a heterozygote).
    auto heterozygote = [&] {
      const double num = t1 * (1 - t2), den = num + (1 - t1) * t2;
      a1[m] = drawnBelow(den > 0 && !deleted ? num / den : 0.5, rng.drand48()) ? 1 : 0;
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
        const double* errors = in.error_code > 0 ? &model.errmat[21 * m] : nullptr;
        const double hom = kvEmission(homozygote, t1, t2, in.error_code, errors);
        const double het = kvEmission('h', t1, t2, in.error_code, errors);
        if (drawnBelow(hom / (hom + het / 2), rng.drand48())) {
          a1[m] = a2[m] = homozygote == '2' ? 1 : 0;
        } else {
          heterozygote();
        }
        break;
      }
      case '?':
        if (!deleted) {
          a1[m] = drawnBelow(t1, rng.drand48()) ? 1 : 0;
          a2[m] = drawnBelow(t2, rng.drand48()) ? 1 : 0;
        } else if (t1 >= 0 || t2 >= 0) {
          // A haplotype in the deletion cluster carries no allele: it shows
          // the other one's, as a hemizygous genotype reads homozygous.
          a1[m] = a2[m] = drawnBelow(t1 >= 0 ? t1 : t2, rng.drand48()) ? 1 : 0;
        }
        break;
      default: kvStop(1, "unrecognized char iCountmissing_gt\n");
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
  vSim_Z_given_data(rng, draw.z, model, in, tables, draw.sums);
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
    // The haplotype passes have no deleted interval: the usual move.
    for (int k = 0; k < K; ++k) total += weights[k] = F[k] * ((k == z ? 1 - rho : 0.0) + rho * a[z]);
    path[m] = drawCategory(rng, weights.data(), K, total, kPhasingFault);
  }
}

void vSimHaps_frommodel(KvRandom& rng, int64_t n, const KvModel& model, int group, KvOutFile& out) {
  std::string hap;
  for (int64_t h = 0; h < n; ++h) {
    vSim1hap(rng, hap, model, group);
    out.write(hap);
    out.put('\n');
  }
}

void vPhaseProgenitors(std::vector<int>& z, int64_t L) {
  for (int64_t m = 1; m < L; ++m)
    if (z[m] != z[m - 1] && (z[m] == z[L + m - 1] || z[m - 1] == z[L + m])) std::swap(z[m], z[L + m]);
}

namespace {

std::string heading(int64_t sample) {
  return kvFormat("> next EM start:  Sample from \"posterior\": %ld\n", static_cast<long>(sample));
}

}  // namespace

uint64_t kvSampledBytes(int64_t samples, int64_t rows, int64_t L) {
  // The headings differ only in the digits of their number.
  const uint64_t fixed = heading(0).size() - 1;
  uint64_t digits = 0;
  for (int64_t from = 0, to = 10, width = 1; from < samples; from = to, to *= 10, ++width)
    digits += static_cast<uint64_t>(std::min(samples, to) - from) * width;
  const uint64_t row = static_cast<uint64_t>(L) + 1;
  return kvSizeAdd(kvSizeAdd(kvSizeMul(samples, fixed), digits),
                   kvSizeMul(kvSizeMul(static_cast<uint64_t>(samples), static_cast<uint64_t>(rows)), row));
}

namespace {

// The file of the -s haplotypes: per sample a heading and 2N + M rows of L
// letters, written where they belong as they are drawn (diploid by diploid,
// each over all its samples), so that no sample is held in memory. The rows
// of one sample arrive in file order, so each sample's run of rows waits in
// a buffer and goes out in one write once the buffers together reach a
// bound: few writes, however the draws interleave the samples.
class SampledHaplotypes {
 public:
  SampledHaplotypes(const std::string& name, int64_t samples, int64_t rows, int64_t L)
      : samples_(samples), rows_(rows), L_(L) {
    KvOutFile(name, "a").close();
    file_ = std::make_unique<KvOutFile>(name, "r+");
    base_ = file_->size();
  }
  void row(int64_t sample, int64_t row, const std::string& text) {
    Pending& p = pending_[sample];
    if (p.bytes.empty() || p.next_row != row) {
      write(p);
      p.offset = blockAt(sample) + static_cast<int64_t>(heading(sample).size()) + row * (L_ + 1);
    }
    p.bytes += text;
    p.bytes += '\n';
    p.next_row = row + 1;
    held_ += static_cast<int64_t>(text.size()) + 1;
    if (held_ >= kHeldBytes || static_cast<int64_t>(pending_.size()) >= kHeldSamples) flush();
  }
  void close() {
    flush();
    for (int64_t sample = 0; sample < samples_; ++sample) file_->writeAt(blockAt(sample), heading(sample));
    file_->close();
  }

 private:
  // A sample's rows not yet written: from `offset` on, up to row next_row.
  struct Pending {
    int64_t offset = 0, next_row = 0;
    std::string bytes;
  };
  static constexpr int64_t kHeldBytes = int64_t{4} << 20, kHeldSamples = int64_t{1} << 16;

  void write(Pending& p) {
    if (p.bytes.empty()) return;
    file_->writeAt(p.offset, p.bytes);
    held_ -= static_cast<int64_t>(p.bytes.size());
    p.bytes.clear();
  }
  void flush() {
    for (auto& [sample, p] : pending_) write(p);
    pending_.clear();
  }
  // Where the block of a sample begins: after the blocks before it.
  int64_t blockAt(int64_t sample) const {
    return base_ + static_cast<int64_t>(kvSampledBytes(sample, rows_, L_));
  }
  int64_t samples_, rows_, L_;
  std::unique_ptr<KvOutFile> file_;
  int64_t base_ = 0;
  std::unordered_map<int64_t, Pending> pending_;
  int64_t held_ = 0;  // bytes in pending_
};

// The workspace of one thread's draws.
struct DrawWork {
  KvPairDrawSums sums;
  std::vector<int> z, a1, a2;
  std::string marks;
  std::vector<int>* phase = nullptr;  // [L] the phase of the last sample's heterozygotes
};

}  // namespace

std::vector<uint64_t> kvSampleDrawOffsets(const KvData& data, const KvPhaseTallies& t, int H, int64_t L,
                                          bool imputing) {
  std::vector<uint64_t> before(data.N + 1, 0);
  for (int64_t i = 0; i < data.N; ++i) {
    // A pair path (L draws), its order (L - 1), a phase per heterozygote,
    // and with imputation one allele of each missing genotype for each
    // side not known from a half-observed code.
    uint64_t draws = static_cast<uint64_t>(2 * L - 1) + t.hets[i].size();
    if (imputing && !t.hets[i].empty())
      for (int64_t m : t.missing[i]) draws += data.codes[i][m] == '7' || data.codes[i][m] == '8' ? 1 : 2;
    before[i + 1] = before[i] + static_cast<uint64_t>(H > 0 ? H : 0) * draws;
  }
  return before;
}

void vInferPhase2(KvRandom& rng, const KvModel& model, const KvData& data, KvTables& tables, KvPhaseTallies& t, int H,
                  const KvSampleOutputs& out) {
  const int K = model.K;
  const int64_t L = model.L;
  std::unique_ptr<KvOutFile> phasedz;
  std::unique_ptr<SampledHaplotypes> sampled;
  if (!out.phasedz_file.empty()) phasedz = std::make_unique<KvOutFile>(out.phasedz_file, "a");
  const int S = out.sampled_file.empty() ? 0 : std::max(0, out.noutsamples);
  if (!out.sampled_file.empty())
    sampled = std::make_unique<SampledHaplotypes>(out.sampled_file, S, 2 * data.N + data.M, L);
  std::string text;
  // One diploid's H samples, drawn from r with tables tab and the
  // workspace w.
  auto sampleDiploid = [&](KvRandom& rng, int64_t i, KvTables& tables, DrawWork& w) {
    KvPairDrawSums& sums = w.sums;
    std::vector<int>&z = w.z, &a1 = w.a1, &a2 = w.a2;
    std::string& marks = w.marks;
    std::vector<int>& phase = *w.phase;
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = out.error_code;
    vFill_bw_fwd(model, in, tables);
    const std::vector<int64_t>& hets = t.hets[i];
    for (int sample = 0; sample < H; ++sample) {
      vSim_Z_given_data(rng, z, model, in, tables, sums);
      vSim_phasedZ_given_Z(rng, z, model, in);
      if (phasedz)
        for (int path = 0; path < 2; ++path)
          for (int64_t m = 0; m < L; ++m) phasedz->printf(m + 1 < L ? "%d " : "%d\n", z[path * L + m]);
      vSample_HgivenZ(rng, z, hets, model, marks, phase);
      if (out.imputing && !hets.empty()) {
        size_t right = 0;  // first heterozygote to the right of the site
        for (size_t j = 0; j < t.missing[i].size(); ++j) {
          const int64_t m = t.missing[i][j];
          while (right < hets.size() && hets[right] < m) ++right;
          // A pair with the deletion cluster is never heterozygous.
          if (model.theta[m * K + z[m]] < 0 || model.theta[m * K + z[L + m]] < 0) continue;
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
          if (has_left) t.disagree[0][i][j] += phase[hets[right - 1]] != q ? 1.0f : 0.0f;
          else t.disagree[0][i][j] -= 1.0f;
          if (has_right) t.disagree[1][i][j] += phase[hets[right]] != q ? 1.0f : 0.0f;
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
        kvAllelesToText(a1, *out.letters, out.zero_one, text);
        sampled->row(sample, 2 * i, text);
        kvAllelesToText(a2, *out.letters, out.zero_one, text);
        sampled->row(sample, 2 * i + 1, text);
      }
    }
  };
  // Without the -Pzs file, the -s haplotypes and the deletion cluster, every
  // diploid makes a fixed number of draws: each starts from the generator
  // moved on by the draws of the diploids before it, and idle threads take
  // diploids of their own.
  bool fixed_draws = !phasedz && S == 0;
  for (double theta : model.theta) fixed_draws = fixed_draws && theta >= 0;
  if (!fixed_draws) {
    DrawWork w;
    w.phase = &t.phase;
    for (int64_t i = 0; i < data.N; ++i) sampleDiploid(rng, i, tables, w);
  } else {
    std::vector<uint64_t> before = kvSampleDrawOffsets(data, t, H, L, out.imputing);
    std::atomic<int64_t> next{0};
    std::atomic<bool> stopped{false};
    std::vector<std::exception_ptr> errors(data.N);
    const std::thread::id caller = std::this_thread::get_id();
    kvWithHelpers([&] {
      const bool helping = std::this_thread::get_id() != caller;
      KvTables& own = helping ? kvHelperTables() : tables;
      if (own.L != L || own.K != K) kvTablesInit(own, L, K);
      DrawWork w;
      std::vector<int> phase(L, 0);
      w.phase = helping ? &phase : &t.phase;
      for (;;) {
        if (stopped.load(std::memory_order_acquire)) return;
        const int64_t i = next.fetch_add(1);
        if (i >= data.N) return;
        KvRandom own_rng = rng;
        own_rng.skip48(before[i]);
        try {
          sampleDiploid(own_rng, i, own, w);
        } catch (...) {
          errors[i] = std::current_exception();
          stopped.store(true, std::memory_order_release);
        }
      }
    });
    // The first diploid that failed stopped the rest.
    for (const std::exception_ptr& error : errors)
      if (error) std::rethrow_exception(error);
    rng.skip48(before[data.N]);
  }
  if (phasedz) phasedz->close();
  if (!sampled) return;
  std::vector<int> path;
  std::vector<double> weights;
  std::string row(L, '0');
  for (int64_t h = 0; h < data.M && S > 0; ++h) {
    const KvPassInput in = kvHaplotypeInput(model, data, h);
    vFill_bw_fwdhap(model, in, tables);
    for (int sample = 0; sample < S; ++sample) {
      vSampleZ_givenhap(rng, path, model, in, tables, weights);
      for (int64_t m = 0; m < L; ++m) {
        const char c = data.haps[h][m];
        int allele = c == '0' ? 0 : 1;
        if (c == '?') allele = drawnBelow(model.theta[m * K + path[m]], rng.drand48()) ? 1 : 0;
        row[m] = out.zero_one ? (c == '?' ? static_cast<char>('0' + allele) : c) : (*out.letters)[2 * m + allele];
      }
      sampled->row(sample, 2 * data.N + h, row);
    }
  }
  sampled->close();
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
