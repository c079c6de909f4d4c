// kelvane's statistical functions and random draws. Every draw comes from the
// 48-bit generator the caller passes; nothing here seeds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KvRandom;

double normdist(int upper, double z);
double ndist(int upper, double z);
float gammln(float x);
// Pearson chi-square statistic of an r x c table (rows of floats).
double dChiSq(const std::vector<std::vector<float>>& table, int r, int c);
double qchisq1(double x);
double pvalue_evd1(double x, double location, double scale);
double scale_hat_evd(double sd);
double shape_hat_evd(double mean, double scale);
void sd_diff();
double dPrBinom2(unsigned k, double p);
double dP_ab(const double* p, int a, int b);
// Wilcoxon rank-sum test with the normal approximation of the values flagged
// 1 against those flagged 0. The flags fix the group sizes and the
// approximation's mean and sd once; pvalue() then tests any number of value
// arrays of the same n entries (equal values take consecutive ranks in sort
// order). The caller owns the state: the historic initialise and release
// calls are the constructor and the destructor.
class RankTest {
 public:
  RankTest(const char* flags, int n);
  // The upper-tail p-value of the group-1 rank sum.
  double pvalue(const double* values);

 private:
  std::vector<int> rank_;
  int total_ = 0;
  std::vector<char> flags_;
  double n_ = 0, m_ = 0, mean_ = 0, sd_ = 0;
};
void qSort_double_index(const double* values, int* idx, int lo, int hi);

double ranf(KvRandom& rng);
int rbern(KvRandom& rng, double p);
int iBern(KvRandom& rng, float p);
char cBern(KvRandom& rng, float p);
void randomshuffle(KvRandom& rng, int* a, long n);
double rgamma(KvRandom& rng, double shape, double rate);
void rdirichlet(KvRandom& rng, const double* alpha, int n, double* out);
int iSampleVec(KvRandom& rng, const double* p, int n);
void vRand_pvec_multinom(KvRandom& rng, double* p, int n);

// A record of the sample haplotype-frequency table.
struct STR_POPHAPS {
  std::string hap;
  double count = 0;
};
// Orders the table by decreasing count, records of equal count keeping their
// order.
void kvSortPophaps(std::vector<STR_POPHAPS>& table);
int qs_strcmp(const void* a, const void* b);
