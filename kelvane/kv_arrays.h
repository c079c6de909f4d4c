// kelvane's small array and index helpers. Arrays themselves are
// std::vectors in one block, row-major, with the flat index helpers below; an
// allocation that fails throws std::bad_alloc, which main reports as
// "malloc err" with status 1.
#pragma once

#include <cstdint>
#include <string>

inline int64_t iIndex_2to1(int64_t i, int64_t j, int64_t width) { return i * width + j; }
inline int64_t iIndex_3to1(int64_t i, int64_t j, int64_t k, const int64_t* dims) {
  return (i * dims[0] + j) * dims[1] + k;
}
inline int64_t iIndex_4to1(int64_t i, int64_t j, int64_t k, int64_t l, const int64_t* dims) {
  return ((i * dims[0] + j) * dims[1] + k) * dims[2] + l;
}

double dmax(const double* values, int64_t n);
double dmin(const double* values, int64_t n);
int64_t argmin(const double* values, int64_t n);
inline int imax2(int a, int b) { return a > b ? a : b; }
inline int imin2(int a, int b) { return a < b ? a : b; }
inline double dabs(double x) { return x < 0 ? -x : x; }
double dSampleMean(const double* values, int64_t n);
double dSSD(const double* values, int64_t n);
void d_cpyvec(double* dst, const double* src, int64_t n);
void d_cpymat(double* dst, const double* src, int64_t rows, int64_t cols);
void vCopy_veca2vecb(const char* src, char* dst, int64_t n);
int iInit_array(double* values, int64_t n);
int iDeflatevector(double* values, int64_t n);
int iInflatevector(double* values, int64_t n);
inline void vcSwitch(char* a, char* b) { char t = *a; *a = *b; *b = t; }
inline void viSwitch(int* a, int* b) { int t = *a; *a = *b; *b = t; }
void Chomp(std::string& text);
