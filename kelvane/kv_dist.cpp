/*
 * Gives kelvane's normal tail probabilities, a log-gamma value, a table chi-square, extreme-value
 * p-values, genotype probabilities, a rank-sum test, and random draws from the caller's KvRandom.
 * The two normal functions share normalTail and differ only in where they stop computing and
 * return exactly 0 or 1. RankTest fixes its group sizes once when built, then sorts indices with
 * qSort_double_index on each pvalue call. rgamma feeds rdirichlet, while each other draw takes one
 * or a few drand48 values.
 */
#include "kv_dist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kv_common.h"
#include "kv_random.h"

namespace {

// A negative z is folded onto the positive side by switching tail: upper=1 with z=-1 computes the
// upper tail q at 1 and returns 1-q. Past cut_one the lower tail is already 1, and past cut_zero
// both tails are returned exactly, so between the two cuts only the upper tail is still computed.
double normalTail(int upper, double z, double cut_one, double cut_zero) {
  int u = upper;
  if (z < 0) {
    z = -z;
    u = !u;
  }
  if (z > cut_one && !u) return 1.0;
  if (z > cut_zero) return u ? 0.0 : 1.0;
  const double y = z * z / 2;
  double q;
  // Below 1.28 a rational form gives q directly; above it a continued fraction times exp(-y)
  // carries the small upper tail.
  if (z < 1.28) {
    q = 0.5 - z * (0.398942280444 + (-0.399903438504) * y /
                                        (y + 5.75885480458 + (-29.8213557808) / (y + 2.62433121679 + 48.6959930692 /
                                                                                                       (y + 5.92885724438))));
  } else {
    q = 0.398942270385 * std::exp(-y) /
        (z - 2.8052e-8 +
         1.00000615302 / (z + 0.000398064794 +
                          1.98615381364 / (z - 0.151679116635 +
                                           5.29330324926 / (z + 4.8385912808 +
                                                            (-15.1508972451) / (z + 0.742380924027 +
                                                                                30.789933034 / (z + 3.99019417011))))));
  }
  return u ? q : 1 - q;
}

}  // namespace

double normdist(int upper, double z) { return normalTail(upper, z, 7.0, 18.66); }
double ndist(int upper, double z) { return normalTail(upper, z, 7.5, 20.0); }

// Works in double from a float argument and rounds the result back to float; s is a fixed series
// in 1/(x+k).
float gammln(float xf) {
  const double x = xf;
  const double t = x + 5.5;
  const double s = 1.000000000190015 + 76.18009172947146 / (x + 1) - 86.50532032941678 / (x + 2) +
                   24.01409824083091 / (x + 3) - 1.231739572450155 / (x + 4) + 0.001208650973866179 / (x + 5) -
                   5.395239384953e-6 / (x + 6);
  return static_cast<float>(std::log(2.5066282746310007 * s / x) - (t - (x + 0.5) * std::log(t)));
}

double dChiSq(const std::vector<std::vector<float>>& table, int r, int c) {
  if (r <= 0) return 0.0;
  std::vector<float> R(r, 0.0f), C(c, 0.0f);
  float N = 0;
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      R[i] += table[i][j];
      C[j] += table[i][j];
      N += table[i][j];
    }
  float stat = 0;
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      // Cells with no expected count are skipped. An all-zero table makes each E the NaN of 0/0,
      // which fails E > 0, so it gives 0. Sums are kept in float.
      float E = R[i] * C[j] / N;
      if (E > 0) stat += (table[i][j] - E) * (table[i][j] - E) / E;
    }
  return stat;
}

double qchisq1(double x) { return 0.732 * std::pow(-std::log(x), 1 / 0.632); }
// The upper-tail p-value of the extreme-value (Gumbel) distribution at x; scale_hat_evd and
// shape_hat_evd give its scale from an sd and its location from a mean and that scale.
double pvalue_evd1(double x, double location, double scale) {
  return 1 - std::exp(-std::exp(-(x - location) / scale));
}
double scale_hat_evd(double sd) { return sd * 0.7796967152597991; }
double shape_hat_evd(double mean, double scale) { return mean - 0.577215665 * scale; }
void sd_diff() {}

double dPrBinom2(unsigned k, double p) {
  switch (k) {
    case 0: return (1 - p) * (1 - p);
    case 1: return 2 * p * (1 - p);
    case 2: return p * p;
    // Any k above 2 ends the run through kvStop, so the switch never falls out.
    default: kvStop(1, "error in dPrBinom()\n");
  }
}

double dP_ab(const double* p, int a, int b) {
  // The probability of the unordered pair is taken in logs and doubled when a != b: p[a]=0.3 and
  // p[b]=0.2 give 0.12. Either frequency at or below 0 gives 0.
  if (p[a] > 0 && p[b] > 0) return std::exp(std::log(p[a]) + std::log(p[b]) + (a != b ? 1 : 0) * std::log(2.0));
  return 0.0;
}

RankTest::RankTest(const char* flags, int n) : rank_(n, 0), total_(n), flags_(flags, flags + n) {
  // n_ adds the flag bytes, so each flag counts as its value, 0 or 1. Flags 1,0,1,0 give n_=2,
  // m_=2, mean_=5 and sd_=sqrt(20/12).
  for (int i = 0; i < n; ++i) n_ += flags[i];
  m_ = n - n_;
  mean_ = n_ * (n_ + m_ + 1) / 2;
  sd_ = std::sqrt(m_ * n_ * (n_ + m_ + 1) / 12);
}

double RankTest::pvalue(const double* values) {
  for (int i = 0; i < total_; ++i) rank_[i] = i;
  // Sorts the indices by ascending value and leaves the values untouched.
  qSort_double_index(values, rank_.data(), 0, total_ - 1);
  // Positions count from 0, so starting the sum at n_ adds 1 to each group-1 position, giving
  // ranks that start at 1.
  double ranksum = n_;
  for (int pos = 0; pos < total_; ++pos)
    if (flags_[rank_[pos]] == 1) ranksum += pos;
  return ndist(1, (ranksum - mean_) / sd_);
}

void qSort_double_index(const double* values, int* idx, int lo, int hi) {
  // Quicksort on an explicit stack, median of three, insertion for short
  // ranges; equal values keep no particular order.
  std::vector<std::pair<int, int>> stack{{lo, hi}};
  while (!stack.empty()) {
    auto [l, h] = stack.back();
    stack.pop_back();
    // A range of fewer than 16 entries is insertion-sorted in place instead of split.
    if (h - l < 15) {
      for (int i = l + 1; i <= h; ++i) {
        int v = idx[i];
        int j = i - 1;
        while (j >= l && values[idx[j]] > values[v]) {
          idx[j + 1] = idx[j];
          --j;
        }
        idx[j + 1] = v;
      }
      continue;
    }
    // Orders l, mid and h so that mid holds the median of the three, which becomes the pivot.
    int mid = l + (h - l) / 2;
    if (values[idx[mid]] < values[idx[l]]) std::swap(idx[mid], idx[l]);
    if (values[idx[h]] < values[idx[l]]) std::swap(idx[h], idx[l]);
    if (values[idx[h]] < values[idx[mid]]) std::swap(idx[h], idx[mid]);
    const double pivot = values[idx[mid]];
    int i = l, j = h;
    // Both scans stop at an entry equal to the pivot, so neither runs past the range. Afterwards
    // [l, j] holds no entry above the pivot and [i, h] none below it, and each part is pushed only
    // when it has two or more entries.
    while (i <= j) {
      while (values[idx[i]] < pivot) ++i;
      while (values[idx[j]] > pivot) --j;
      if (i <= j) std::swap(idx[i++], idx[j--]);
    }
    if (l < j) stack.push_back({l, j});
    if (i < h) stack.push_back({i, h});
  }
}

double ranf(KvRandom& rng) { return rng.drand48(); }
int rbern(KvRandom& rng, double p) { return p > rng.drand48() ? 1 : 0; }
int iBern(KvRandom& rng, float p) { return p > static_cast<float>(rng.drand48()) ? 1 : 0; }
char cBern(KvRandom& rng, float p) { return p > static_cast<float>(rng.drand48()) ? '1' : '0'; }

void randomshuffle(KvRandom& rng, int* a, long n) {
  for (long j = n; j >= 2; --j) {
    // j * drand48 stays below j, so k picks one of the first j entries to swap into place j-1.
    long k = static_cast<long>(j * rng.drand48());
    std::swap(a[k], a[j - 1]);
  }
}

double rgamma(KvRandom& g, double a, double rate) {
  // The negated test also returns NaN for a NaN shape.
  if (!(a > 0)) return std::numeric_limits<double>::quiet_NaN();
  // A shape below 1 uses a rejection step that picks a power proposal or an exponential one by
  // where b*u falls.
  if (a < 1) {
    const double b = (a + 2.71828182) / 2.71828182;
    for (;;) {
      double p = b * g.drand48();
      if (p <= 1) {
        double x = std::exp(std::log(p) / a);
        if (x <= -std::log(g.drand48())) return x / rate;
      } else {
        double x = -std::log((b - p) / a);
        if (std::log(g.drand48()) <= (a - 1) * std::log(x)) return x / rate;
      }
    }
  }
  if (a == 1) {
    // For shape 1 it draws a falling run of uniforms after u0. A run broken at an odd position
    // returns u0 + k; an even one raises k and starts again, which yields an exponential draw.
    for (long k = 0;; ++k) {
      const double u0 = g.drand48();
      double previous = u0;
      for (long position = 1;; ++position) {
        double u = g.drand48();
        if (u > previous) {
          if (position % 2 == 1) return (u0 + k) / rate;
          break;
        }
        previous = u;
      }
    }
  }
  // A shape above 1 uses ratio-of-uniforms rejection with these constants. Above 2.5, u1 is first
  // mapped to V, and any draw with V outside (0, 1) is drawn again.
  const double c1 = a - 1, c2 = (a - 1 / (6 * a)) / c1, c3 = 2 / c1, c4 = c3 + 2;
  double W;
  if (a <= 2.5) {
    for (;;) {
      double u1 = g.drand48(), u2 = g.drand48();
      W = c2 * u2 / u1;
      if (c3 * u1 + W + 1 / W < c4 || c3 * std::log(u1) - std::log(W) + W < 1) break;
    }
  } else {
    const double c5 = 1 / std::sqrt(a);
    for (;;) {
      double u1 = g.drand48(), u2 = g.drand48();
      double V = u2 + c5 * (1 - 1.86 * u1);
      if (!(V > 0 && V < 1)) continue;
      W = c2 * u2 / V;
      if (c3 * V + W + 1 / W < c4 || c3 * std::log(V) - std::log(W) + W < 1) break;
    }
  }
  // The accepted W scaled by a-1 is the shape-a draw, and every branch divides by rate at the end.
  return c1 * W / rate;
}

void rdirichlet(KvRandom& rng, const double* alpha, int n, double* out) {
  double sum = 0;
  // out first holds the gamma draws, then each is divided by their sum, so out sums to 1.
  for (int i = 0; i < n; ++i) sum += out[i] = rgamma(rng, alpha[i], 1);
  for (int i = 0; i < n; ++i) out[i] /= sum;
}

int iSampleVec(KvRandom& rng, const double* p, int n) {
  // u is rounded to float, and the first index whose running sum reaches u is chosen: p = {0.2,
  // 0.5, 0.3} with u = 0.6 gives 1. When rounding leaves the total below u, the last index is
  // taken.
  const float u = static_cast<float>(rng.drand48());
  double cumulative = 0;
  for (int i = 0; i < n; ++i) {
    cumulative += p[i];
    if (cumulative >= u) return i;
  }
  return n - 1;
}

void vRand_pvec_multinom(KvRandom& rng, double* p, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    double u;
    // Each entry is a uniform drawn again until it lies within [0.0001, 0.9999]; then the whole
    // vector is divided by its sum.
    do u = rng.drand48();
    while (u < 0.0001 || u > 0.9999);
    sum += p[i] = u;
  }
  for (int i = 0; i < n; ++i) p[i] /= sum;
}

void kvSortPophaps(std::vector<STR_POPHAPS>& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const STR_POPHAPS& a, const STR_POPHAPS& b) { return a.count > b.count; });
}

// A qsort comparator over an array of char pointers that compares the strings they point to.
int qs_strcmp(const void* a, const void* b) {
  return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
