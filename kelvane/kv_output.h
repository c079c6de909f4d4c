// kelvane's result files: the header box and the writers of genotypes,
// haplotypes, matrices and genotype probabilities. Every file goes through
// KvOutFile, so a failed write stops the run instead of leaving a short file.
#pragma once

#include <cstdint>
#include <cstdio>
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

// Standard output or standard error, written like an output file.
struct KvStream {
  FILE* file;
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void put(char c) { std::fputc(c, file); }
};

// The one matrix printer: `rows` rows of `cols` values value(r, c), each
// printed with `format` (which holds its own separator), and `row_end` after
// each row.
template <typename Out, typename Value>
void kvPrintRows(Out& out, int64_t rows, int64_t cols, const char* format, Value value, const char* row_end = "\n") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) out.printf(format, value(r, c));
    for (const char* e = row_end; *e; ++e) out.put(*e);
  }
#pragma GCC diagnostic pop
}

void vPrn_2Dcharmatrix_2file(const std::vector<std::string>& codes, int64_t N, int64_t L, const std::string& name);
void vPrn_2Dmatrix_2file(const double* matrix, int64_t rows, int64_t cols, const std::string& name, const char* mode);
void vPrn_t2D_2file(const std::vector<std::vector<double>>& table, int64_t cols, int64_t rows,
                    const std::string& name);
// matrices: [L][7][3], rows 0..2 written column by column.
void vPrn_errorTPM_2file(const double* matrices, int64_t L, const std::string& name, const char* mode);
// Values one per line, "%.10f".
void vPrn_r_2file(const double* values, int64_t n, const std::string& name, const char* mode);
// Rows of "%.3f  " into the fixed file "hap.dat_mpe_012".
void vPrn_EX_2file(const double* matrix, int64_t rows, int64_t cols);

// Printers for debugging, on standard output unless stated.
// Values "%f", one per line.
void vPrint_d_array(const double* values, int64_t n);
// One row of "%lf  " values on standard error.
void printdvec(const double* values, int64_t n);
// Rows of "%d " values.
void printint2D(const int32_t* values, int64_t rows, int64_t cols);
// Alleles in numeric form ([N][2][L]) as rows of digits, two per diploid.
void vPrn_3D_asMat(const int32_t* alleles, int64_t N, int64_t L);
// Rows of "%.3f  " values.
void vdPrn_1array_as_matrix(const double* values, int64_t rows, int64_t cols);
// A diploid forward table ([L][P+1]): per pair "(k1,k2): " and its values
// over the loci ("%f "), then the row totals ("%.3f ").
void vPrint_Phi(const double* phi, int64_t L, int K);
// Cluster probabilities ([L][N][2][K]): per locus "\nj= %d\n", then per
// diploid and chromosome "\ni= %d, c= %d: " and the K values ("%f ").
void vPrint_Z(const double* Z, int64_t L, int64_t N, int K);

void vPrint_gtprobs(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                    const double* p2, const std::string& name);
void vPrint_gtprobs2(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                     const double* p2, const std::string& letters, const std::string& name);
