/*
 * Writes the run's result files and the debug dumps. Each file writer opens a KvOutFile with a
 * name and a mode, writes through its printf, put and write, then closes it explicitly; the matrix
 * writers hand kvPrintRows a lambda that maps (row, column) to a cell. The debug printers wrap
 * stdout or stderr in a KvStream, so the same template serves them. The genotype-probability
 * writers walk the codes individual by individual, locus by locus, and take the next probability
 * triple only at a missing code, so p0, p1 and p2 must be packed in that same order.
 */
#include "kv_output.h"

#include <cstdarg>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_settings.h"

void vInit_outputfile(const std::string& name, const KvWriteOptions& o, int K, int64_t seed, const char* task) {
  KvOutFile out(name, "w");
  if (!o.simplify) {
    const std::string stars(44, '*');
    const std::string blank = "*" + std::string(42, ' ') + "*";
    std::string product = "*      Output from kelvane " + std::string(c_version);
    // Pads the title to 43 characters and closes it with '*', so it matches the 44-star border;
    // with a 5-character version the text is 32 characters and gets 11 spaces. A longer title gets
    // no padding and overruns the box.
    product += std::string(product.size() < 43 ? 43 - product.size() : 0, ' ') + "*";
    out.printf("%s\n%s\n%s\n%s\n%s\n", stars.c_str(), blank.c_str(), product.c_str(), blank.c_str(), stars.c_str());
    out.printf("BEGIN COMMAND_LINE\n%s\nEND COMMAND_LINE\n\n", o.command_line ? o.command_line->c_str() : "");
    out.printf("BEGIN COMMAND_EXPLAIN\n");
    out.printf(" K no. clusters (chosen or supplied): %d\n", K);
    // The seed is narrowed to int because the format is %d.
    out.printf(" S seed for random numbers (chosen or supplied): %d\n", static_cast<int>(seed));
    out.printf("END COMMAND_EXPLAIN\n\n");
    out.printf("BEGIN DESCRIBE_TASKS\n%s\nEND DESCRIBE_TASKS\n\n", task);
  }
  out.close();
}

namespace {

// The index selects the id line and both label vectors, so all three must hold at least index + 1
// entries.
void idAndLabels(KvOutFile& out, const std::vector<std::string>& idlines, int64_t index, bool with_labels,
                 const std::vector<int>& original, const std::vector<int>& recoded) {
  out.write(idlines[index]);
  if (with_labels) {
    out.printf("  # subpop. label: %d", original[index]);
    out.printf("  (internally %d)", recoded[index]);
  }
  out.put('\n');
}

}  // namespace

void vPrn_3D_asMat_2file(const std::vector<std::string>& codes, int64_t N, int64_t L, const std::string& name,
                         const char* mode, const std::string& letters, bool with_labels,
                         const std::vector<int>& original_labels, const std::vector<int>& recoded_labels,
                         const std::vector<std::string>& idlines, const std::string& notconfgeno,
                         const KvWriteOptions& o) {
  KvOutFile out(name, mode, "\ncannot open %s\n");
  if (!o.simplify) out.printf("BEGIN GENOTYPES\n");
  static const char zero_one[3] = "01";
  for (int64_t i = 0; i < N; ++i) {
    if (!o.simplify) idAndLabels(out, idlines, i, with_labels, original_labels, recoded_labels);
    // Each diploid takes two output rows. The row number goes to Char_to_print with the locus's
    // two letters, letters[2m] and letters[2m+1], or with "01" for every locus under -z. A '?'
    // code is printed unchanged in both rows.
    for (int row = 0; row < 2; ++row) {
      for (int64_t m = 0; m < L; ++m) {
        const char code = codes[i][m];
        const char* locus_letters = o.zero_one ? zero_one : &letters[2 * m];
        const char c = code == '?' ? '?' : Char_to_print(code, locus_letters, row);
        // notconfgeno is flat, [i * L + m]. It is read only when the threshold is positive (the
        // default -0.5 turns it off) and the string is non-empty. A flagged genotype is printed in
        // brackets.
        bool unsure = o.genothresh > 0 && !notconfgeno.empty() && notconfgeno[i * L + m] == '1';
        if (unsure) out.printf("[%c]", c);
        else out.put(c);
        // Loci are space-separated only in the full format, and never after the last locus.
        if (!o.simplify && m + 1 < L) out.put(' ');
      }
      out.put('\n');
    }
  }
  // No newline follows the end marker.
  if (!o.simplify) out.printf("END GENOTYPES");
  out.close();
}

void vPrn_haps_2file(const std::vector<std::string>& rows, int64_t n, int64_t L, const std::string& name,
                     const char* mode, bool with_labels, const std::vector<int>& original_labels,
                     const std::vector<int>& recoded_labels, const std::vector<std::string>& idlines, int64_t first,
                     const KvWriteOptions& o) {
  KvOutFile out(name, mode, "\ncannot open %s \n");
  for (int64_t h = 0; h < n; ++h) {
    if (!o.simplify) idAndLabels(out, idlines, first + h, with_labels, original_labels, recoded_labels);
    // A row longer than L is cut to L characters; a shorter row is written as it is.
    out.write(rows[h].substr(0, L));
    out.put('\n');
  }
  out.close();
}

void vPrn_2Dcharmatrix_2file(const std::vector<std::string>& codes, int64_t N, int64_t L, const std::string& name) {
  KvOutFile out(name, "w");
  for (int64_t i = 0; i < N; ++i) {
    for (int64_t m = 0; m < L; ++m) {
      char c = codes[i][m];
      // Both 'h' and 's' are written as '1'; every other code is written as stored.
      out.put(c == 'h' || c == 's' ? '1' : c);
    }
    out.put('\n');
  }
  out.close();
}

// Forwards the arguments to vfprintf on the held FILE. This lets kvPrintRows call out.printf on
// stdout or stderr just as it does on an output file.
void KvStream::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
}

namespace {

// A matrix of doubles, row-major.
auto cellsOf(const double* matrix, int64_t cols) {
  // Row-major access: cell (r, c) is matrix[r * cols + c]. With cols 1 this reads a plain array,
  // one value per row.
  return [matrix, cols](int64_t r, int64_t c) { return matrix[r * cols + c]; };
}

}  // namespace

void vPrn_2Dmatrix_2file(const double* matrix, int64_t rows, int64_t cols, const std::string& name, const char* mode) {
  KvOutFile out(name, mode);
  kvPrintRows(out, rows, cols, "%.6f  ", cellsOf(matrix, cols));
  out.close();
}

void vPrn_t2D_2file(const std::vector<std::vector<double>>& table, int64_t cols, int64_t rows,
                    const std::string& name) {
  KvOutFile out(name, "w");
  // Each inner vector is one column, so output row r takes element r of every column; this
  // transposes the table.
  kvPrintRows(out, rows, cols, "%.6f  ", [&](int64_t r, int64_t t) { return table[t][r]; });
  out.close();
}

void vPrn_errorTPM_2file(const double* matrices, int64_t L, const std::string& name, const char* mode) {
  // Each locus's matrix takes 21 doubles (7 x 3). Output column x reads matrix row x % 3 and
  // matrix column x / 3; for example, x = 1 reads offset 21m + 3, which is observed "h" given true
  // genotype 0.
  KvOutFile out(name, mode);
  // Rows 0..2 of each locus's matrix, column by column.
  kvPrintRows(out, L, 9, "%.4lf\t", [matrices](int64_t m, int64_t x) { return matrices[21 * m + 3 * (x % 3) + x / 3]; });
  out.close();
}

void vPrn_r_2file(const double* values, int64_t n, const std::string& name, const char* mode) {
  KvOutFile out(name, mode);
  kvPrintRows(out, n, 1, "%.10f", cellsOf(values, 1));
  out.close();
}

void vPrn_EX_2file(const double* matrix, int64_t rows, int64_t cols) {
  // Always truncates the same fixed file name.
  KvOutFile out("hap.dat_mpe_012", "w");
  kvPrintRows(out, rows, cols, "%.3f  ", cellsOf(matrix, cols));
  out.close();
}

void vPrint_d_array(const double* values, int64_t n) {
  // The stream does not own stdout, so nothing is closed.
  KvStream out{stdout};
  kvPrintRows(out, n, 1, "%f", cellsOf(values, 1));
}

void printdvec(const double* values, int64_t n) {
  KvStream out{stderr};
  kvPrintRows(out, 1, n, "%lf  ", cellsOf(values, n));
}

void printint2D(const int32_t* values, int64_t rows, int64_t cols) {
  KvStream out{stdout};
  kvPrintRows(out, rows, cols, "%d ", [=](int64_t r, int64_t c) { return values[r * cols + c]; });
}

void vPrn_3D_asMat(const int32_t* alleles, int64_t N, int64_t L) {
  KvStream out{stdout};
  kvPrintRows(out, 2 * N, L, "%d", [=](int64_t r, int64_t m) { return alleles[r * L + m]; });
}

void vdPrn_1array_as_matrix(const double* values, int64_t rows, int64_t cols) {
  KvStream out{stdout};
  kvPrintRows(out, rows, cols, "%.3f  ", cellsOf(values, cols));
}

void vPrint_Phi(const double* phi, int64_t L, int K) {
  KvStream out{stdout};
  const int P = K * (K + 1) / 2;
  // p counts the pairs in upper-triangle order, row k1 with k2 >= k1, which matches the table's
  // pair order. Each locus row spans P + 1 entries.
  for (int k1 = 0, p = 0; k1 < K; ++k1)
    for (int k2 = k1; k2 < K; ++k2, ++p) {
      out.printf("(%d,%d): ", k1, k2);
      kvPrintRows(out, 1, L, "%f ", [=](int64_t, int64_t m) { return phi[m * (P + 1) + p]; });
    }
  // The final line holds each locus's total, entry P of the row.
  kvPrintRows(out, 1, L, "%.3f ", [=](int64_t, int64_t m) { return phi[m * (P + 1) + P]; });
}

void vPrint_Z(const double* Z, int64_t L, int64_t N, int K) {
  KvStream out{stdout};
  for (int64_t j = 0; j < L; ++j) {
    out.printf("\nj= %d\n", static_cast<int>(j));
    for (int64_t i = 0; i < N; ++i)
      for (int c = 0; c < 2; ++c) {
        out.printf("\ni= %d, c= %d: ", static_cast<int>(i), c);
        // Z is laid out as [L][N][2][K], so locus j, diploid i and chromosome c start at ((j N +
        // i) 2 + c) K.
        const double* z = Z + ((j * N + i) * 2 + c) * K;
        // An empty row end keeps the K values on one line; the next "\ni=" starts a new one.
        kvPrintRows(out, 1, K, "%f ", cellsOf(z, K), "");
      }
  }
  out.put('\n');
}

namespace {
// The codes '6' to '9' and '?' count as missing. Any code outside the listed sets stops the run.
bool isMissingCode(char c) {
  switch (c) {
    case '6': case '7': case '8': case '9': case '?': return true;
    case '0': case '1': case '2': case 'h': case 's': return false;
    default: kvStop(1, "unrecognized char iCountmissing_gt: %c\n", c);
  }
}
}  // namespace

void vPrint_gtprobs(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                    const double* p2, const std::string& name) {
  KvOutFile out(name, "w");
  // next indexes the packed probabilities. If diploid 0 is missing at loci 3 and 7 and diploid 1
  // at locus 2, they use entries 0, 1 and 2.
  int64_t next = 0;
  for (int64_t i = 0; i < N; ++i)
    for (int64_t m = 0; m < L; ++m) {
      if (!isMissingCode(codes[i][m])) continue;
      out.printf("%ld  %ld ", static_cast<long>(i), static_cast<long>(m));
      out.printf("%.4f  %.4f  %.4f\n", p0[next], p1[next], p2[next]);
      ++next;
    }
  out.close();
}

void vPrint_gtprobs2(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                     const double* p2, const std::string& letters, const std::string& name) {
  KvOutFile out(name, "w");
  for (int64_t m = 0; m < L; ++m) {
    const char a = letters[2 * m], b = letters[2 * m + 1];
    if (m > 0) out.printf("  ");
    int mm = static_cast<int>(m);
    // The header has three columns per locus: the two homozygotes and the heterozygote, each named
    // by the locus number and the locus's letters.
    out.printf("%d.%c%c  %d.%c%c  %d.%c%c", mm, a, a, mm, a, b, mm, b, b);
  }
  out.put('\n');
  int64_t next = 0;
  for (int64_t i = 0; i < N; ++i) {
    for (int64_t m = 0; m < L; ++m) {
      if (m > 0) out.printf("  ");
      const char c = codes[i][m];
      if (isMissingCode(c)) {
        out.printf("%.4lf  %.4lf  %.4lf", p0[next], p1[next], p2[next]);
        ++next;
      } else if (c == '0') {
        out.printf("%.4lf  %.4lf  %.4lf", 1.0, 0.0, 0.0);
      } else if (c == '2') {
        out.printf("%.4lf  %.4lf  %.4lf", 0.0, 0.0, 1.0);
      } else {
        out.printf("%.4lf  %.4lf  %.4lf", 0.0, 1.0, 0.0);
      }
    }
    out.put('\n');
  }
  out.close();
}
