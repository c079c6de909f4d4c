// kelvane's small array and index helpers. Arrays are std::vectors in one
// block, row-major, made by the allocators below and indexed with the flat
// index helpers; an allocation that fails throws std::bad_alloc, which main
// reports as "malloc err" with status 1.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

// A zeroed flat array of the given dimensions, row-major in one block. A
// negative dimension or a size beyond the address space fails as a failed
// allocation does (std::bad_alloc), never as a short array.
template <typename T, typename... Dims>
std::vector<T> kvFlatArray(Dims... dims) {
  size_t n = 1;
  for (int64_t d : {static_cast<int64_t>(dims)...}) {
    if (d < 0 || (d > 0 && n > std::numeric_limits<size_t>::max() / sizeof(T) / static_cast<size_t>(d)))
      throw std::bad_alloc();
    n *= static_cast<size_t>(d);
  }
  return std::vector<T>(n);
}
inline std::vector<double> dAllocate2Darray(int64_t rows, int64_t cols) { return kvFlatArray<double>(rows, cols); }
inline std::vector<int32_t> iAllocate2Darray(int64_t rows, int64_t cols) { return kvFlatArray<int32_t>(rows, cols); }
inline std::vector<double> dAllocate3Darray(int64_t d1, int64_t d2, int64_t d3) {
  return kvFlatArray<double>(d1, d2, d3);
}
inline std::vector<float> fAllocate3Darray(int64_t d1, int64_t d2, int64_t d3) { return kvFlatArray<float>(d1, d2, d3); }
inline std::vector<float> fAllocate4Darray(int64_t d1, int64_t d2, int64_t d3, int64_t d4) {
  return kvFlatArray<float>(d1, d2, d3, d4);
}
inline std::vector<double> alloc_3d_double(int64_t d1, int64_t d2, int64_t d3) { return kvFlatArray<double>(d1, d2, d3); }
inline std::vector<int32_t> alloc_2D_array_i(int64_t rows, int64_t cols) { return kvFlatArray<int32_t>(rows, cols); }
inline std::vector<double> iMalloc_2d_darray(int64_t rows, int64_t len) { return kvFlatArray<double>(rows, len); }
// Rows of len characters "-".
inline std::vector<std::string> iMalloc_2d_carray(int64_t rows, int64_t len) {
  kvFlatArray<char>(rows, len);  // the size check
  return std::vector<std::string>(rows, std::string(len, '-'));
}

// Releases: the array's memory is given back at once.
template <typename T>
void kvRelease(std::vector<T>& a) {
  std::vector<T>().swap(a);
}
inline void Free2Darray_d(std::vector<double>& a) { kvRelease(a); }
inline void Free2Darray_i(std::vector<int32_t>& a) { kvRelease(a); }
inline void Free3Darray_d(std::vector<double>& a) { kvRelease(a); }
inline void Free3Darray_f(std::vector<float>& a) { kvRelease(a); }
inline void Free4Darray_f(std::vector<float>& a) { kvRelease(a); }
inline void free2D_i(std::vector<int32_t>& a) { kvRelease(a); }
inline void free3d(std::vector<double>& a) { kvRelease(a); }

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
