#include "kv_output.h"

#include "kv_common.h"
#include "kv_input.h"
#include "kv_settings.h"

void vInit_outputfile(const std::string& name, const KvWriteOptions& o, int K, int64_t seed, const char* task) {
  KvOutFile out(name, "w");
  if (!o.simplify) {
    const std::string stars(44, '*');
    const std::string blank = "*" + std::string(42, ' ') + "*";
    std::string product = "*      Output from kelvane " + std::string(c_version);
    product += std::string(product.size() < 43 ? 43 - product.size() : 0, ' ') + "*";
    out.printf("%s\n%s\n%s\n%s\n%s\n", stars.c_str(), blank.c_str(), product.c_str(), blank.c_str(), stars.c_str());
    out.printf("BEGIN COMMAND_LINE\n%s\nEND COMMAND_LINE\n\n", o.command_line ? o.command_line->c_str() : "");
    out.printf("BEGIN COMMAND_EXPLAIN\n");
    out.printf(" K no. clusters (chosen or supplied): %d\n", K);
    out.printf(" S seed for random numbers (chosen or supplied): %d\n", static_cast<int>(seed));
    out.printf("END COMMAND_EXPLAIN\n\n");
    out.printf("BEGIN DESCRIBE_TASKS\n%s\nEND DESCRIBE_TASKS\n\n", task);
  }
  out.close();
}

namespace {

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
    for (int row = 0; row < 2; ++row) {
      for (int64_t m = 0; m < L; ++m) {
        const char code = codes[i][m];
        const char* locus_letters = o.zero_one ? zero_one : &letters[2 * m];
        const char c = code == '?' ? '?' : Char_to_print(code, locus_letters, row);
        bool unsure = o.genothresh > 0 && !notconfgeno.empty() && notconfgeno[i * L + m] == '1';
        if (unsure) out.printf("[%c]", c);
        else out.put(c);
        if (!o.simplify && m + 1 < L) out.put(' ');
      }
      out.put('\n');
    }
  }
  if (!o.simplify) out.printf("END GENOTYPES");
  out.close();
}

void kvHapsToLetters(std::vector<std::string>& rows, const std::string& letters) {
  for (size_t h = 0; h < rows.size(); ++h)
    for (size_t m = 0; m < rows[h].size(); ++m) {
      char& c = rows[h][m];
      if (c == '0') c = letters[2 * m];
      else if (c == '1') c = letters[2 * m + 1];
      else if (c != '?')
        kvStop(1, true, "unrecognized character in hap %ld at %ld: %c\n", static_cast<long>(h + 1),
               static_cast<long>(m + 1), c);
    }
}

void vPrn_haps_2file(const std::vector<std::string>& rows, int64_t n, int64_t L, const std::string& name,
                     const char* mode, bool with_labels, const std::vector<int>& original_labels,
                     const std::vector<int>& recoded_labels, const std::vector<std::string>& idlines, int64_t first,
                     const KvWriteOptions& o) {
  KvOutFile out(name, mode, "\ncannot open %s \n");
  for (int64_t h = 0; h < n; ++h) {
    if (!o.simplify) idAndLabels(out, idlines, first + h, with_labels, original_labels, recoded_labels);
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
      out.put(c == 'h' || c == 's' ? '1' : c);
    }
    out.put('\n');
  }
  out.close();
}

void vPrn_2Dmatrix_2file(const double* matrix, int64_t rows, int64_t cols, const std::string& name, const char* mode) {
  KvOutFile out(name, mode);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) out.printf("%.6f  ", matrix[r * cols + c]);
    out.put('\n');
  }
  out.close();
}

void vPrn_t2D_2file(const std::vector<std::vector<double>>& table, int64_t cols, int64_t rows,
                    const std::string& name) {
  KvOutFile out(name, "w");
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t t = 0; t < cols; ++t) out.printf("%.6f  ", table[t][r]);
    out.put('\n');
  }
  out.close();
}

void vPrn_errorTPM_2file(const double* matrices, int64_t L, const std::string& name, const char* mode) {
  KvOutFile out(name, mode);
  for (int64_t m = 0; m < L; ++m) {
    const double* e = matrices + 21 * m;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) out.printf("%.4lf\t", e[3 * r + c]);
    out.put('\n');
  }
  out.close();
}

namespace {
bool isMissingCode(char c) {
  switch (c) {
    case '6': case '7': case '8': case '9': case '?': return true;
    case '0': case '1': case '2': case 'h': case 's': return false;
    default: kvStop(1, false, "unrecognized char iCountmissing_gt: %c\n", c);
  }
}
}  // namespace

void vPrint_gtprobs(const std::vector<std::string>& codes, int64_t N, int64_t L, const double* p0, const double* p1,
                    const double* p2, const std::string& name) {
  KvOutFile out(name, "w");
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
