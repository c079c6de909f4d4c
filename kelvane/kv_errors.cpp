/*
 * Keeps the per-locus genotype error matrices. vInitialise_errorprobs fills starting matrices by
 * code, and vCreateFidelityMatrix adds one individual's true-genotype posteriors into counts N by
 * observed row. vEstimateFidelityMatrix runs the code's M-step on N, optionally re-fits the
 * missing row, and then moves the prior pseudo-counts by their deltas. Each update that divides
 * first checks its denominator against kMinDenominator and otherwise leaves its entries unchanged.
 */
#include "kv_errors.h"

#include <algorithm>

#include "kv_common.h"
#include "kv_model.h"

namespace {

constexpr double kMinDenominator = 1e-7;

// Entry (observed row o, true column g) of locus m is at 21m + 3o + g; m = 2, o = 1, g = 0 gives
// 45.
double& at(std::vector<double>& e, int64_t m, int row, int col) { return e[21 * m + 3 * row + col]; }
double at(const std::vector<double>& e, int64_t m, int row, int col) { return e[21 * m + 3 * row + col]; }

// With off-diagonal p and diagonal 1 - 2p, this is their ratio: p = 0.1 gives 0.125.
double ratio(double p) { return p / (1 - 2 * p); }

// A row of ones gives the same probability under every true genotype, so codes in those rows do
// not inform it.
void missingRowsOne(std::vector<double>& e, int64_t m, int from_row) {
  for (int row = from_row; row < 7; ++row)
    for (int g = 0; g < 3; ++g) at(e, m, row, g) = 1.0;
}

// Each column sums to 1: eps = 0.01 gives a diagonal of about 0.9933 and off-diagonals of about
// 0.0033.
void symmetric(std::vector<double>& e, int64_t m, double eps) {
  for (int o = 0; o < 3; ++o)
    for (int g = 0; g < 3; ++g) at(e, m, o, g) = o == g ? 1 - 2 * eps / 3 : eps / 3;
}

bool symmetricStart(int code) {
  switch (code) {
    case 1: case 2: case 3: case 7: case 12: case 17: case 66: case 99: case 1701: case 17001: case 170001:
      return true;
    default: return false;
  }
}

double columnTotal(const std::vector<double>& N, int64_t m, int g) {
  return at(N, m, 0, g) + at(N, m, 1, g) + at(N, m, 2, g);
}

// One rate shared by the loci [first, last): the symmetric update.
void sharedRate(std::vector<double>& e, const std::vector<double>& N, int64_t first, int64_t last) {
  // A takes the share of diagonal counts read as correct, and B takes the rest plus every
  // off-diagonal count. For diagonal counts 100, off-diagonal counts 5 and r = 0.01: A = 99, B =
  // 6, rate ≈ 0.057.
  double A = 0, B = 0;
  for (int64_t m = first; m < last; ++m) {
    const double r = ratio(at(e, m, 0, 1));
    for (int g = 0; g < 3; ++g) {
      A += at(N, m, g, g) * (1 - r);
      B += at(N, m, g, g) * r;
      for (int o = 0; o < 3; ++o)
        if (o != g) B += at(N, m, o, g);
    }
  }
  if (!(A + B > kMinDenominator)) return;
  const double rate = B / (A + B);
  for (int64_t m = first; m < last; ++m) symmetric(e, m, rate);
}

void heterozygoteAndHomozygoteRates(std::vector<double>& e, const std::vector<double>& N, int64_t m) {
  const double col_h = columnTotal(N, m, 1);
  if (col_h > kMinDenominator) {
    // The heterozygote column gets its own rate eh, split evenly between observed 0 and observed
    // 2.
    const double eh = (ratio(at(e, m, 0, 1)) * at(N, m, 1, 1) + at(N, m, 0, 1) + at(N, m, 2, 1)) / col_h;
    at(e, m, 0, 1) = at(e, m, 2, 1) = eh / 3;
    at(e, m, 1, 1) = 1 - 2 * eh / 3;
  }
  double rows02 = 0;
  for (int g = 0; g < 3; ++g) rows02 += at(N, m, 0, g) + at(N, m, 2, g);
  if (rows02 > kMinDenominator) {
    const double q = at(e, m, 1, 0);
    // The two homozygote columns share one rate eo, taken from the counts of rows 0 and 2.
    const double eo = ((at(N, m, 0, 0) + at(N, m, 2, 2)) * q / (1 - q) + at(N, m, 0, 1) + at(N, m, 0, 2) +
                       at(N, m, 2, 0) + at(N, m, 2, 1)) /
                      rows02;
    at(e, m, 1, 0) = at(e, m, 2, 0) = at(e, m, 0, 2) = at(e, m, 1, 2) = eo / 3;
    at(e, m, 0, 0) = at(e, m, 2, 2) = 1 - 2 * eo / 3;
  }
}

void homozygoteExchange(std::vector<double>& e, const std::vector<double>& N, int64_t m) {
  const double den = at(N, m, 0, 0) + at(N, m, 1, 0) + at(N, m, 2, 0) + at(N, m, 0, 2) + at(N, m, 1, 2) +
                     at(N, m, 2, 2);
  if (!(den > kMinDenominator)) return;
  // Only the exchange of homozygotes is fitted: 3 swapped counts out of 300 in the two homozygote
  // columns give 0.01. Row 1 is left as it was.
  const double f = (at(N, m, 2, 0) + at(N, m, 0, 2)) / den;
  at(e, m, 2, 0) = at(e, m, 0, 2) = f;
  at(e, m, 0, 0) = at(e, m, 2, 2) = 1 - f;
}

void twoRatesWithPrior(std::vector<double>& e, const std::vector<double>& N, int64_t m, double a, double b) {
  const double den_h = a + b + columnTotal(N, m, 1);
  if (den_h > kMinDenominator) {
    // The pseudo-count a is added to the error counts and a + b to the denominator; each rate is
    // floored at 0.001.
    double v = (ratio(at(e, m, 0, 1)) * at(N, m, 1, 1) + a + at(N, m, 0, 1) + at(N, m, 2, 1)) / den_h / 3;
    if (v < 0.001) v = 0.001;
    at(e, m, 0, 1) = at(e, m, 2, 1) = v;
    at(e, m, 1, 1) = 1 - 2 * v;
  }
  const double den_o = a + b + at(N, m, 0, 0) + at(N, m, 1, 0) + at(N, m, 1, 2) + at(N, m, 2, 2);
  if (den_o > kMinDenominator) {
    const double q = at(e, m, 1, 0);
    double v = 0.5 * ((at(N, m, 0, 0) + at(N, m, 2, 2)) * q / (1 - q) + a + at(N, m, 1, 0) + at(N, m, 1, 2)) /
               den_o;
    if (v < 0.001) v = 0.001;
    // In the homozygote columns only the observed-"h" entries change; the diagonal becomes 1 - v,
    // and the swap entries keep their values.
    at(e, m, 1, 0) = at(e, m, 1, 2) = v;
    at(e, m, 0, 0) = at(e, m, 2, 2) = 1 - v;
  }
}

void fourEntriesWithPrior(std::vector<double>& e, const std::vector<double>& N, int64_t m, double a, double b) {
  // The prior term of the denominator follows the column of the last update made.
  double c = 2 * a;
  // These are the four entries one step from the diagonal. When every update is made, c runs 2a,
  // 2a, a, a over them.
  static constexpr int kEntries[4][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}};
  for (const auto& entry : kEntries) {
    const int o = entry[0], g = entry[1];
    const double D = columnTotal(N, m, g) + b + c;
    if (!(D > kMinDenominator)) continue;
    at(e, m, o, g) = std::clamp((at(N, m, o, g) + a) / D, 0.001, 0.999);
    c = g == 1 ? 2 * a : a;
  }
  // Each diagonal is set last, so that its column sums to 1 whatever the clamped entries are.
  for (int g = 0; g < 3; ++g) {
    double others = 0;
    for (int o = 0; o < 3; ++o)
      if (o != g) others += at(e, m, o, g);
    at(e, m, g, g) = 1 - others;
  }
}

}  // namespace

int kvStartErrorCode(int run_code) {
  switch (run_code) {
    case 75: case 750: return 15;
    case 60: case 600: return 12;
    case 70: return 14;
    case 55: case 550: return 1;
    default: return run_code;
  }
}

bool kvIsScanCode(int run_code) {
  switch (run_code) {
    case 40: case 55: case 60: case 70: case 75: case 550: case 600: case 750: return true;
    default: return false;
  }
}

int iGetxgTpmCol(int code) {
  switch (code) {
    case 0: case 1: case 2: return code;
    case 30: return 3;
    case 15: return 4;
    case 16: return 5;
    default: return 6;
  }
}

void vInitialise_errorprobs(int code, std::vector<double>& errmat, int64_t L, int E) {
  // Every entry starts at 1, so rows that no branch sets stay at 1.
  errmat.assign(static_cast<size_t>(L) * 21, 1.0);
  double eps = 0.01;
  // eps is 0.01 unless the code picks a smaller start.
  if (code == 17001) eps = 0.001;
  else if (code == 170001) eps = 0.0001;
  else if (code == 7) eps = 0.0075;
  for (int64_t m = 0; m < L; ++m) {
    missingRowsOne(errmat, m, 3);
    // Codes 40 and 8 start without error: the identity.
    if (code == 40 || code == 8) {
      for (int o = 0; o < 3; ++o)
        for (int g = 0; g < 3; ++g) at(errmat, m, o, g) = o == g ? 1.0 : 0.0;
    } else if (code == 14 || code == 15) {
      static constexpr double kStart[3][3] = {{0.999, 0.001, 0}, {0.001, 0.998, 0.001}, {0, 0.001, 0.999}};
      for (int o = 0; o < 3; ++o)
        for (int g = 0; g < 3; ++g) at(errmat, m, o, g) = kStart[o][g];
    } else if (code == 20) {
      const double rows[3][3] = {
          {0.999, eps / 2, 0.0005}, {0.0005, 1 - eps, eps / 2}, {0.0005, eps / 2, 0.9995 - eps / 2}};
      for (int o = 0; o < 3; ++o)
        for (int g = 0; g < 3; ++g) at(errmat, m, o, g) = rows[o][g];
    } else if (code == 30) {
      static constexpr double kMissing[3] = {0.02, 0.2, 0.1};
      // Code 30 also fills the missing row by true genotype and scales the rest so that each
      // column sums to 1. For g = 1: 0.2 missing, 0.99 × 0.8 = 0.792 diagonal, 0.004 for each
      // other row.
      for (int g = 0; g < 3; ++g) {
        at(errmat, m, 3, g) = kMissing[g];
        for (int o = 0; o < 3; ++o)
          at(errmat, m, o, g) = (o == g ? 1 - eps : eps / 2) * (1 - kMissing[g]);
      }
    } else {
      // The symmetric codes, and every code without a start of its own: a
      // start of the model's usual shape rather than whatever was left.
      if (symmetricStart(code) && E >= 0 && E < L && m == E) kvStop(1, "not implemented for new model!!!! \n");
      symmetric(errmat, m, eps);
    }
  }
}

void vEstimateFidelityMatrix(std::vector<double>& e, const std::vector<double>& N, int64_t L, int code, int E,
                             KvErrorPrior& prior) {
  (void)E;
  // Codes 14 and 15 estimate only the listed loci when a list is given; the
  // list is ascending, so one walk along it serves.
  size_t mnext = 0;
  // mnext only moves forward, so loci must be asked in ascending order, as the loops below do.
  auto listed = [&](int64_t m) {
    if (!prior.have_file_errsites) return true;
    while (mnext < prior.errsites.size() && prior.errsites[mnext] < m) ++mnext;
    return mnext < prior.errsites.size() && prior.errsites[mnext] == m;
  };
  // Any code without a case leaves the matrices as they are.
  switch (code) {
    case 17: sharedRate(e, N, 0, L); break;
    case 12:
      for (int64_t m = 0; m < L; ++m) heterozygoteAndHomozygoteRates(e, N, m);
      break;
    case 40: case 8:
      for (int64_t m = 0; m < L; ++m) homozygoteExchange(e, N, m);
      break;
    case 14:
      for (int64_t m = 0; m < L; ++m)
        if (listed(m)) twoRatesWithPrior(e, N, m, prior.pseudo_a, prior.pseudo_b);
      break;
    case 15:
      for (int64_t m = 0; m < L; ++m)
        if (listed(m)) fourEntriesWithPrior(e, N, m, prior.pseudo_a, prior.pseudo_b);
      break;
    case 1: case 2: case 3: case 11:
      for (int64_t m = 0; m < L; ++m) sharedRate(e, N, m, m + 1);
      break;
    default: break;
  }
  if (prior.mnar == 1) {
    for (int64_t m = 0; m < L; ++m) {
      const double total = at(N, m, 3, 0) + at(N, m, 3, 1) + at(N, m, 3, 2);
      if (!(total > kMinDenominator)) continue;
      // Row 3 becomes the missing count's split over the three true genotypes, so it sums to 1
      // across the row.
      for (int g = 0; g < 3; ++g) at(e, m, 3, g) = at(N, m, 3, g) / total;
    }
  }
  // The pseudo-counts move after every M-step and never go below 0: a = 1 with delta -0.4 gives
  // 0.6, 0.2, then 0.
  prior.pseudo_a = std::max(0.0, prior.pseudo_a + prior.pseudo_a_delta);
  prior.pseudo_b = std::max(0.0, prior.pseudo_b + prior.pseudo_b_delta);
}

void vCreateFidelityMatrix(const char* codes, const double* posteriors, std::vector<double>& N, int64_t L) {
  for (int64_t m = 0; m < L; ++m) {
    const int row = kvErrorRow(codes[m]);
    for (int g = 0; g < 3; ++g) at(N, m, row, g) += posteriors[3 * m + g];
  }
}
