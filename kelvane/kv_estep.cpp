#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "kv_arrays.h"
#include "kv_common.h"
#include "kv_em.h"
#include "kv_input.h"
#include "kv_jobs.h"

namespace {
constexpr double kLn10 = 2.302585092994045684;
}

void kvEStepWorkInit(KvEStepWork& w, const KvModel& model) {
  w.A1 = dAllocate2Darray(1, model.K);
  w.A2 = dAllocate2Darray(1, model.K);
  w.A3 = dAllocate2Darray(1, model.K);
  w.post = dAllocate2Darray(1, model.pairs());
  w.q = dAllocate2Darray(1, model.K);
}

void kvCountsInit(KvCounts& c, const KvModel& model) {
  c.E2 = dAllocate3Darray(model.G + 1, model.L, model.K);
  c.num = dAllocate2Darray(model.L, model.K);
  c.den = dAllocate2Darray(model.L, model.K);
  c.errors = dAllocate3Darray(model.L, 7, 3);
  kvEStepWorkInit(c.work, model);
}

void getNumDenom(char code, double* rec1, double* rec2, double t1, double t2) {
  if (t1 < 0 || t2 < 0) {
    // With the deletion cluster in the pair the other cluster carries the one
    // observed allele; the deletion cluster carries none.
    double* deleted = t1 < 0 ? rec1 : rec2;
    double* carrier = t1 < 0 ? rec2 : rec1;
    deleted[0] = deleted[1] = 0;
    if (t1 < 0 && t2 < 0) carrier[0] = carrier[1] = 0;
    else if (code == '0' || code == '8') carrier[0] = 0;
    else if (code == 'h' || code == '?') carrier[0] = carrier[1] = 0;
    return;
  }
  switch (code) {
    case '0': rec1[0] = rec2[0] = 0; break;
    case '2': break;
    case 'h': {
      double w = t1 * (1 - t2) / ((1 - t1) * t2 + t1 * (1 - t2));
      rec1[0] *= w;
      rec2[0] *= 1 - w;
      break;
    }
    case '7': {
      double w = t1 / (t1 + t2);
      rec1[0] *= w;
      rec1[1] *= w;
      rec2[0] *= 1 - w;
      rec2[1] *= 1 - w;
      break;
    }
    case '8': {
      rec1[0] = rec2[0] = 0;
      double w = (1 - t1) / (2 - t1 - t2);
      rec1[1] *= w;
      rec2[1] *= 1 - w;
      break;
    }
    case '?': rec1[0] = rec1[1] = rec2[0] = rec2[1] = 0; break;
    default: kvMessage(stdout, "unrecognized genotype: %c \n", code); break;
  }
}

namespace {

// Allele-1 share of cluster k1 in a heterozygous pair (k1, k2).
inline double hetShare(double t1, double t2) { return t1 * (1 - t2) / ((1 - t1) * t2 + t1 * (1 - t2)); }

// fillTheta for observed codes without the deletion cluster: getNumDenom's
// split with the code's case chosen once per locus; a heterozygote's shares
// from `shares` (hetShare of every pair) when given. Returns false for a code
// it does not handle.
//
// Its loops stay scalar: row k1 adds into the counts k1 + 1 .. K - 1, which
// row k1 - 1 wrote just before, so vectors of two would straddle two earlier
// stores at every row and wait for both to reach memory.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
bool fillThetaObserved(char code, const double* __restrict theta, double* __restrict num, double* __restrict den,
                       int K, const double* __restrict post, const double* __restrict shares) {
  if (code != '0' && code != '2' && code != 'h') return code == '?';
  // Row k1 of the pairs: the diagonal adds both shares to k1, then each pair
  // (k1, k2) adds to k1 (one running sum) and to k2 (a contiguous run).
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const int n = K - 1 - k1;
    const double* pr = post + p0 + 1;
    double* numc = num + k1 + 1;
    double* denc = den + k1 + 1;
    double own_num = num[k1], own_den = den[k1];
    switch (code) {
      case '0':
        own_den = own_den + post[p0] + post[p0];
        for (int j = 0; j < n; ++j) {
          own_den += pr[j];
          denc[j] += pr[j];
        }
        break;
      case '2':
        own_num = own_num + post[p0] + post[p0];
        own_den = own_den + post[p0] + post[p0];
        for (int j = 0; j < n; ++j) {
          own_num += pr[j];
          own_den += pr[j];
          numc[j] += pr[j];
          denc[j] += pr[j];
        }
        break;
      default: {  // 'h'
        const double t1 = theta[k1];
        const double w = shares ? shares[p0] : hetShare(t1, t1);
        own_num = own_num + post[p0] * w + post[p0] * (1 - w);
        own_den = own_den + post[p0] + post[p0];
        const double* tr = theta + k1 + 1;
        const double* sr = shares ? shares + p0 + 1 : nullptr;
        for (int j = 0; j < n; ++j) {
          const double wj = sr ? sr[j] : hetShare(t1, tr[j]);
          own_num += pr[j] * wj;
          own_den += pr[j];
          numc[j] += pr[j] * (1 - wj);
          denc[j] += pr[j];
        }
      }
    }
    num[k1] = own_num;
    den[k1] = own_den;
  }
  return true;
}

}  // namespace

void kvHetShares(const double* theta, int K, double* shares) {
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) shares[p] = hetShare(theta[k1], theta[k2]);
}

void fillTheta(char code, const double* theta, double* num, double* den, int estep_code, int K, const double* X,
               const double* post, const double* shares) {
  static const char kTrue[3] = {'0', 'h', '2'};
  bool deletion = false;
  for (int k = 0; k < K; ++k) deletion = deletion || theta[k] < 0;
  if (estep_code < 0 && !deletion && fillThetaObserved(code, theta, num, den, K, post, shares)) return;
  if (estep_code >= 0 && !deletion) {
    // getNumDenom's split of the three true genotypes written out: true 0
    // adds no allele 1, true 2 two, "h" one shared by the pair's weights.
    if (code == '7' || code == '8') return;
    for (int k1 = 0, p = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2, ++p) {
        const double w = post[p], t1 = theta[k1], t2 = theta[k2];
        const double h = t1 * (1 - t2) / ((1 - t1) * t2 + t1 * (1 - t2));
        const double both = w * X[0] + w * X[1] + w * X[2];
        num[k1] += (w * h) * X[1] + w * X[2];
        den[k1] += both;
        num[k2] += (w * (1 - h)) * X[1] + w * X[2];
        den[k2] += both;
      }
    return;
  }
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      const double w = post[p], t1 = theta[k1], t2 = theta[k2];
      double r1[2], r2[2];
      if (estep_code < 0) {
        r1[0] = r1[1] = r2[0] = r2[1] = w;
        getNumDenom(code, r1, r2, t1, t2);
      } else {
        r1[0] = r1[1] = r2[0] = r2[1] = 0;
        if (code != '7' && code != '8') {
          for (int g = 0; g < 3; ++g) {
            double a[2] = {w, w}, b[2] = {w, w};
            getNumDenom(kTrue[g], a, b, t1, t2);
            r1[0] += a[0] * X[g];
            r1[1] += a[1] * X[g];
            r2[0] += b[0] * X[g];
            r2[1] += b[1] * X[g];
          }
        }
      }
      num[k1] += r1[0];
      den[k1] += r1[1];
      num[k2] += r2[0];
      den[k2] += r2[1];
    }
}

namespace {

// Applies 10^x by repeated multiplication or division, as the haplotype
// counts always have.
double timesPow10(double v, int x) {
  for (; x > 0; --x) v *= 10.0;
  for (; x < 0; ++x) v /= 10.0;
  return v;
}

// Diploid `in`'s expected counts, locus by locus upward, from its passes in
// t: the error counts (with `errors`), the allele counts and the jumps into
// E2 (its group's).
void diploidCounts(const KvModel& model, const KvPassInput& in, KvTables& t, KvCounts& c, KvEStepWork& work,
                   int estep_code, bool errors, double* E2, KvCountTurn& turn) {
  const int K = model.K, P = t.P;
  const int64_t L = model.L;
  const int D = model.del_cluster;
  const double total_last = t.phi[static_cast<size_t>(L - 1) * (P + 1) + P];
  const int exp_last = t.phi_exp[L - 1];
  double* eb = t.eb.data();
  double* A1 = work.A1.data();
  double* A2 = work.A2.data();
  double* A3 = work.A3.data();
  double* post = work.post.data();
  const int code_for_counts = in.kind == 'l' ? 99 : estep_code;
  // The row sums of locus 0's "previous row": every haplotype starts anew.
  double* W0 = t.W.data();
  for (int k = 0; k < K; ++k) W0[k] = 1.0;

  for (int64_t m = 0; m < L; ++m) {
    const double* F = &t.phi[static_cast<size_t>(m) * (P + 1)];
    const double* B = &t.beta[static_cast<size_t>(m) * P];
    vFill_Ppair_givx(F, K, post, B);

    const double x = m >= 1 ? exp_last - t.phi_exp[m - 1] : exp_last;
    const double s = std::exp(x * kLn10 + t.logcum[m]) / total_last;
    const double rho = m >= 1 ? in.jump[m] : 1.0;
    const double* a = in.alpha + m * K;

    turn.wait(m);
    if (errors)
      for (int g = 0; g < 3; ++g) c.errors[21 * m + 3 * kvErrorRow(in.codes[m]) + g] += t.gtpost[3 * m + g];
    fillTheta(in.kind == 'l' ? '?' : in.codes[m], &model.theta[static_cast<size_t>(m) * K],
              &c.num[static_cast<size_t>(m) * K], &c.den[static_cast<size_t>(m) * K], code_for_counts, K,
              &t.gtpost[3 * m], post);

    // The previous row's total and row sums, as the forward pass left them.
    const double T = m >= 1 ? t.phi[static_cast<size_t>(m - 1) * (P + 1) + P] : 1.0;
    const double* W = m >= 1 ? &t.rowsums[static_cast<size_t>(m - 1) * K] : W0;
    const double* e = &t.emis[static_cast<size_t>(m) * P];
    const bool deleted = model.deleted_interval(m);
    for (int p = 0; p < P; ++p) eb[p] = e[p] * B[p];
    // On a deleted interval the pairs with the deletion cluster count apart:
    // the sums read a copy with them at 0.
    const double* v = eb;
    if (deleted) {
      double* copy = t.masked.data();
      for (int p = 0; p < P; ++p) copy[p] = eb[p];
      for (int k = 0; k <= D; ++k) copy[model.pair_index[k * K + D]] = 0.0;
      v = copy;
    }
    kvPairClusterSums<KvScalarLane>(v, W, a, T, K, A1, A2, A3);
    for (int k = 0; k < K; ++k) {
      double bracket = 2 * rho * (1 - rho) * A1[k] + 2 * rho * rho * T * A2[k] + rho * rho * A3[k];
      // On a deleted interval the haplotype beside a deletion cluster jumps
      // alone (the deleted one stays).
      if (deleted && k != D) bracket += 2 * rho * W[D] * eb[model.pair_index[k * K + D]];
      E2[m * K + k] += s * a[k] * bracket;
    }
    turn.added();
  }
}

void haplotypeCounts(const KvModel& model, const KvPassInput& in, KvTables& t, KvCounts& c, KvEStepWork& work,
                     double* E2, KvCountTurn& turn) {
  const int K = model.K;
  const int64_t L = model.L;
  const double total_last = t.hf[static_cast<size_t>(L - 1) * (K + 1) + K];
  const int exp_last = t.hf_exp[L - 1];
  double* q = work.q.data();
  for (int64_t m = 0; m < L; ++m) {
    const double* theta = &model.theta[static_cast<size_t>(m) * K];
    const double* a = in.alpha + m * K;
    const double* Hb = &t.hb[static_cast<size_t>(m) * K];
    const double* Hf = &t.hf[static_cast<size_t>(m) * (K + 1)];
    const char allele = in.codes[m];
    turn.wait(m);
    if (m == 0) {
      for (int k = 0; k < K; ++k)
        E2[k] += timesPow10(a[k] * dBernchar(allele, theta[k]) * Hb[k] / total_last, exp_last - t.hb_exp[0]);
    } else {
      const double prev_total = t.hf[static_cast<size_t>(m - 1) * (K + 1) + K];
      const double rho = in.jump[m];
      const int x = exp_last - t.hf_exp[m - 1] - t.hb_exp[m];
      for (int k = 0; k < K; ++k)
        E2[m * K + k] += timesPow10(prev_total * rho * a[k] * dBernchar(allele, theta[k]) * Hb[k] / total_last, x);
    }
    vComputePrZgivH(q, Hf, Hb, K);
    double* num = &c.num[static_cast<size_t>(m) * K];
    double* den = &c.den[static_cast<size_t>(m) * K];
    for (int k = 0; k < K; ++k) {
      const double w = q[k];
      if (allele == '1') {
        num[k] += w;
        den[k] += w;
      } else if (allele == '0') {
        den[k] += w;
      }
    }
    turn.added();
  }
}

double diploidEStep(const KvModel& model, const KvData& data, int64_t i, KvTables& tables, KvCounts& counts,
                   KvEStepWork& work, int estep_code, KvCountTurn& turn) {
  KvPassInput in = kvDiploidInput(model, data, i);
  in.error_code = estep_code;
  Run_fwd_back(model, in, tables);
  const double ll = kvDiploidLogLike(tables);
  const int g = data.labels.empty() ? 0 : data.labels[i];
  diploidCounts(model, in, tables, counts, work, estep_code, estep_code > 0 && in.kind != 'l',
                &counts.E2[g * static_cast<size_t>(model.L) * model.K], turn);
  return ll;
}

// A unit of the E-step, in the order of one pass over the individuals:
// `count` genotype diploids side by side in the lanes, one diploid, or one
// haplotype.
struct Unit {
  char kind = 'd';  // 'l' lanes, 'd' diploid, 'h' haplotype
  int count = 1;
  int64_t ids[8] = {};
  double ll[8] = {};  // each diploid's (or the haplotype's) log-likelihood
  std::exception_ptr error;
};

// The units of one E-step over the individuals of the stage: genotype
// diploids in groups of `lanes`; the rest, and the diploids left over
// before a diploid of another kind or at the end, one at a time; then the
// haplotypes.
std::vector<Unit> planUnits(const KvData& data, int lanes, char stage, const std::string& dip_flags,
                            const std::string& hap_flags) {
  std::vector<Unit> units;
  Unit group;
  group.kind = 'l';
  group.count = 0;
  auto flush = [&] {
    if (group.count == lanes) {
      units.push_back(group);
    } else {
      for (int w = 0; w < group.count; ++w) {
        Unit one;
        one.ids[0] = group.ids[w];
        units.push_back(one);
      }
    }
    group.count = 0;
  };
  for (int64_t i = 0; i < data.N; ++i) {
    if (stage == 'y' && dip_flags[i] == '0') continue;
    if (lanes > 1 && data.kind[i] == 'g') {
      group.ids[group.count++] = i;
      if (group.count == lanes) flush();
    } else {
      flush();
      Unit one;
      one.ids[0] = i;
      units.push_back(one);
    }
  }
  flush();
  for (int64_t h = 0; h < data.M; ++h) {
    if (stage == 'y' && hap_flags[h] == '0') continue;
    Unit one;
    one.kind = 'h';
    one.ids[0] = h;
    units.push_back(one);
  }
  return units;
}

// The workspace of a thread that helps with E-steps of other threads; the
// one-diploid tables are made only when such a unit comes. Kept from one
// E-step to the next (sizing them anew every iteration would cost more than
// some units), until the thread runs a job of its own.
struct HelperWork {
  KvTables tables;
  KvEStepWork work;
};
thread_local HelperWork helper_work;

}  // namespace

KvTables& kvHelperTables() { return helper_work.tables; }

void kvReleaseHelperWork() { helper_work = HelperWork(); }

double kvDiploidEStep(const KvModel& model, const KvData& data, int64_t i, KvTables& tables, KvCounts& counts,
                      int estep_code) {
  KvCountTurn alone;
  return diploidEStep(model, data, i, tables, counts, counts.work, estep_code, alone);
}

double dFill_EZ_recom(const KvModel& model, const KvData& data, KvTables& tables, KvCounts& counts, int estep_code,
                      char stage, const std::string& dip_flags, const std::string& hap_flags) {
  std::fill(counts.num.begin(), counts.num.end(), 0.0);
  std::fill(counts.den.begin(), counts.den.end(), 0.0);
  const size_t LK = static_cast<size_t>(model.L) * model.K;
  const int lanes = kvLanesServe(model, estep_code) ? kvLaneWidth() : 1;
  std::vector<Unit> units = planUnits(data, lanes, stage, dip_flags, hap_flags);
  const int64_t n = static_cast<int64_t>(units.size());
  std::unique_ptr<KvUnitProgress[]> progress(new KvUnitProgress[n]);
  for (int64_t u = 0; u < n; ++u) progress[u].downward = units[u].kind == 'l';
  std::atomic<int64_t> next{0};
  std::atomic<bool> stopped{false};
  const std::thread::id caller = std::this_thread::get_id();
  if (lanes > 1) kvEmissionRowsFill(counts.work.emissions, model);

  // Runs unit u with the given tables and workspace. A helper's one-diploid
  // tables are sized only when a pass needs them.
  auto runUnit = [&](Unit& unit, KvTables& t, KvEStepWork& work, KvCountTurn& turn) {
    auto sized = [&] {
      if (t.L != model.L || t.K != model.K) kvTablesInit(t, model.L, model.K);
    };
    if (unit.kind != 'l') sized();
    switch (unit.kind) {
      case 'l': {
        KvLaneFault fault;
        if (kvLaneEStep(model, data, unit.ids, unit.count, work.emissions, work.lanes, counts, unit.ll, fault, turn))
          return;
        // The one-diploid passes stop where the lanes stopped, or earlier in
        // an earlier lane.
        sized();
        for (int w = 0; w < unit.count; ++w) {
          KvPassInput in = kvDiploidInput(model, data, unit.ids[w]);
          in.error_code = estep_code;
          Run_fwd_back(model, in, t);
        }
        kvPassFault(fault.pass, "individual", unit.ids[fault.lane] + 1, fault.locus, fault.total);
        return;
      }
      case 'd': unit.ll[0] = diploidEStep(model, data, unit.ids[0], t, counts, work, estep_code, turn); return;
      default: {
        KvPassInput in = kvHaplotypeInput(model, data, unit.ids[0]);
        vFill_bw_fwdhap(model, in, t);
        vFill_bw_backhap(model, in, t);
        unit.ll[0] = kvHaplotypeLogLike(t);
        const int g = data.labels.empty() ? 0 : data.labels[data.N + unit.ids[0]];
        haplotypeCounts(model, in, t, counts, work, &counts.E2[g * LK], turn);
      }
    }
  };
  // One thread's share: the next unit not taken, until none is left or a
  // unit stopped (the units after it could not add their counts).
  auto share = [&] {
    const bool helping = std::this_thread::get_id() != caller;
    HelperWork& helper = helper_work;
    KvTables* t = &tables;
    KvEStepWork* work = &counts.work;
    if (helping) {
      work = &helper.work;
      kvEStepWorkInit(*work, model);
      if (lanes > 1) kvEmissionRowsFill(work->emissions, model);
      t = &helper.tables;
    }
    for (;;) {
      if (stopped.load(std::memory_order_acquire)) return;
      const int64_t u = next.fetch_add(1);
      if (u >= n) return;
      Unit& unit = units[u];
      KvCountTurn turn(u > 0 ? &progress[u - 1] : nullptr, &progress[u], model.L);
      try {
        runUnit(unit, *t, *work, turn);
      } catch (const KvTurnLost&) {
        progress[u].lose();
        stopped.store(true, std::memory_order_release);
      } catch (...) {
        unit.error = std::current_exception();
        progress[u].lose();
        stopped.store(true, std::memory_order_release);
      }
    }
  };
  kvWithHelpers(share);
  // The first unit that stopped stopped the rest.
  for (const Unit& unit : units)
    if (unit.error) std::rethrow_exception(unit.error);
  double ll = 0;
  for (const Unit& unit : units)
    for (int w = 0; w < unit.count; ++w) ll += unit.ll[w];
  return ll;
}
