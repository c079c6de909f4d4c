// kelvane's result files: the header box and the writers of genotypes,
// haplotypes, matrices and genotype probabilities. Every file goes through
// KvOutFile, so a failed write stops the run instead of leaving a short file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KvSettings;

// Output options the writers read.
struct KvWriteOptions {
  bool simplify = false;       // -Z
  bool zero_one = false;       // -z
  float genothresh = -0.5f;    // -q
  const std::string* command_line = nullptr;
};

void vInit_outputfile(const std::string& name, const KvWriteOptions& options, int K, int64_t seed,
                      const char* task);

// Genotypes of N diploids (codes [N] rows of L), two rows each.
// notconfgeno: [N][L] '1' marks a low-confidence imputed genotype (may be empty).
void vPrn_3D_asMat_2file(const std::vector<std::string>& codes, int64_t N, int64_t L, const std::string& name,
                         const char* mode, const std::string& letters, bool with_labels,
                         const std::vector<int>& original_labels, const std::vector<int>& recoded_labels,
                         const std::vector<std::string>& idlines, const std::string& notconfgeno,
                         const KvWriteOptions& options);

// n haplotypes; `first` is the index of the first one's id line and labels.
void vPrn_haps_2file(const std::vector<std::string>& rows, int64_t n, int64_t L, const std::string& name,
                     const char* mode, bool with_labels, const std::vector<int>& original_labels,
                     const std::vector<int>& recoded_labels, const std::vector<std::string>& idlines, int64_t first,
                     const KvWriteOptions& options);

// Known-haplotype codes back to allele letters ('0', '1' to the locus's
// letters, '?' kept).
void kvHapsToLetters(std::vector<std::string>& rows, const std::string& letters);

void vPrn_2Dcharmatrix_2file(const std::vector<std::string>& codes, int64_t N, int64_t L, const std::string& name);
void vPrn_2Dmatrix_2file(const double* matrix, int64_t rows, int64_t cols, const std::string& name, const char* mode);
void vPrn_t2D_2file(const std::vector<std::vector<double>>& table, int64_t cols, int64_t rows,
                    const std::string& name);
// matrices: [L][7][3], rows 0..2 written column by column.
void vPrn_errorTPM_2file(const double* matrices, int64_t L, const std::string& name, const char* mode);
void vPrint_gtprobs(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                    const double* p2, const std::string& name);
void vPrint_gtprobs2(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                     const double* p2, const std::string& letters, const std::string& name);
