// kelvane's statistical functions and random draws. Every draw comes from the
// run's 48-bit generator (kvRandom()); nothing here seeds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Wilcoxon rank-sum test with state kept between calls: mode 1 initialises,
// 2 tests, 3 releases.
double RankTest(const double* values, const char* flags, int n, char mode);
void qSort_double_index(const double* values, int* idx, int lo, int hi);

double ranf();
int rbern(double p);
int iBern(float p);
char cBern(float p);
void randomshuffle(int* a, long n);
double rgamma(double shape, double rate);
void rdirichlet(const double* alpha, int n, double* out);
int iSampleVec(const double* p, int n);
void vRand_pvec_multinom(double* p, int n);

// A record of the sample haplotype-frequency table.
struct STR_POPHAPS {
  std::string hap;
  double count = 0;
};
// Orders the table by decreasing count, records of equal count keeping their
// order.
void kvSortPophaps(std::vector<STR_POPHAPS>& table);
int qs_strcmp(const void* a, const void* b);
