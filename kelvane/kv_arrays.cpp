/*
 * Plain loops over raw double and char arrays of length n: the largest and smallest value, the
 * index of the smallest, the mean, the sum of squared deviations from it, element copies, a
 * uniform fill, scaling by 1000 either way, and trimming one trailing newline from a string.
 */
#include "kv_arrays.h"

double dmax(const double* values, int64_t n) {
  double best = -9e9;
  for (int64_t i = 0; i < n; ++i)
    if (values[i] > best) best = values[i];
  return best;
}

double dmin(const double* values, int64_t n) {
  double best = 9e99;
  for (int64_t i = 0; i < n; ++i)
    if (values[i] < best) best = values[i];
  return best;
}

int64_t argmin(const double* values, int64_t n) {
  double best = 9e99;
  // Stays n + 1 when no value beats the start value, for example when n is 0; the strict test
  // keeps the first index among equal minima.
  int64_t where = n + 1;
  for (int64_t i = 0; i < n; ++i)
    if (values[i] < best) {
      best = values[i];
      where = i;
    }
  return where;
}

double dSampleMean(const double* values, int64_t n) {
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += values[i];
  return sum / n;
}

double dSSD(const double* values, int64_t n) {
  // An empty array gives 0 here before dSampleMean would divide by zero.
  if (n < 1) return 0;
  double mean = dSampleMean(values, n), ssd = 0;
  for (int64_t i = 0; i < n; ++i) ssd += (values[i] - mean) * (values[i] - mean);
  return ssd;
}

void d_cpyvec(double* dst, const double* src, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

// A row-major matrix is one contiguous block of rows * cols values, so one vector copy covers it.
void d_cpymat(double* dst, const double* src, int64_t rows, int64_t cols) { d_cpyvec(dst, src, rows * cols); }

void vCopy_veca2vecb(const char* src, char* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

int iInit_array(double* values, int64_t n) {
  // Each entry gets 1/n: n = 4 gives 0.25 each, summing to 1.
  for (int64_t i = 0; i < n; ++i) values[i] = 1.0 / n;
  return 1;
}

int iDeflatevector(double* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i) values[i] /= 1000;
  return 3;
}

int iInflatevector(double* values, int64_t n) {
  for (int64_t i = 0; i < n; ++i) values[i] *= 1000;
  return 3;
}

void Chomp(std::string& text) {
  // At most one newline goes; a carriage return before it stays.
  if (!text.empty() && text.back() == '\n') text.pop_back();
}
