#include "kv_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kv_common.h"
#include "kv_params.h"
#include "kv_settings.h"

KvLineReader::KvLineReader(const std::string& name) : name_(name), file_(std::fopen(name.c_str(), "r")) {}

KvLineReader::~KvLineReader() {
  if (file_) std::fclose(file_);
}

bool KvLineReader::next(std::string& line) {
  line.clear();
  if (!file_) return false;
  int c;
  bool any = false;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_number_;
  return true;
}

bool readfile_pas(const char*& cursor, const char* format, void* target) {
  while (*cursor && std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  if (!*cursor) return false;
  const char* end = cursor;
  while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
  std::string token(cursor, end);
  cursor = *end ? end + 1 : end;
  return std::sscanf(token.c_str(), format, target) == 1;
}

bool iCheck_input(char* pair, int n, char* letters, bool zero_one_input) {
  for (int i = 0; i < n; ++i) {
    char c = pair[i];
    if (c == '?') continue;
    if (zero_one_input) {
      if (c != '0' && c != '1') return false;
      continue;
    }
    if (letters[0] == '?') {
      letters[0] = c;
      pair[i] = '0';
    } else if (letters[0] == c) {
      pair[i] = '0';
    } else if (letters[1] == '?') {
      letters[1] = c;
      pair[i] = '1';
    } else if (letters[1] == c) {
      pair[i] = '1';
    } else {
      std::printf("error: more than two alleles: %c, %c, and %c\n", letters[0], letters[1], c);
      return false;
    }
  }
  if (n == 1) return true;
  char a = pair[0], b = pair[1];
  char code;
  if ((a == '0' && b == '1') || (a == '1' && b == '0')) code = 'h';
  else if (a == '1' && b == '1') code = '2';
  else if ((a == '?' && b == '0') || (a == '0' && b == '?')) code = '8';
  else if ((a == '?' && b == '1') || (a == '1' && b == '?')) code = '7';
  else if (a == '?' && b == '?') code = '?';
  else code = '0';
  pair[0] = code;
  return true;
}

int iGtcodeToInt(char code) {
  switch (code) {
    case '0': return 0;
    case 'h': return 1;
    case '2': return 2;
    case '8': return 15;
    case '7': return 16;
    case '?': return 30;
    default: kvStop(1, false, "unrecognized char iCountmissing_gt\n");
  }
}

int iCountmissing_gt(char code) {
  switch (code) {
    case '0': case '1': case '2': case 'h': case 's': return 0;
    case '6': case '7': case '8': case '9': return 1;
    case '?': return 2;
    default: kvStop(1, false, "unrecognized char iCountmissing_gt: %c\n", code);
  }
}

int iCountmissing_h(char allele) { return allele == '?' ? 1 : 0; }

char Char_to_print(char code, const char* letters, int row) {
  switch (code) {
    case '0': return letters[0];
    case '1': case '2': return letters[1];
    case 'h': return row == 0 ? letters[0] : letters[1];
    case 's': return row == 0 ? letters[1] : letters[0];
    case '7': return row == 0 ? letters[1] : '?';
    case '6': return row == 0 ? '?' : letters[1];
    case '8': return row == 0 ? letters[0] : '?';
    case '9': return row == 0 ? '?' : letters[0];
    default: return code;
  }
}

void gtcode2str(int index, const char* letters, char* out) {
  out[0] = index == 2 ? letters[1] : letters[0];
  out[1] = index == 0 ? letters[0] : letters[1];
}

namespace {

int64_t fileSize(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

// Lines of a file with one line of look-ahead, so the header reader can hand
// the line after the positions back to the row reader.
struct LineSource {
  explicit LineSource(KvLineReader& reader) : in(reader) {}
  KvLineReader& in;
  std::string pending;
  bool has_pending = false;
  bool get(std::string& line) {
    if (has_pending) {
      has_pending = false;
      line.swap(pending);
      return true;
    }
    return in.next(line);
  }
  void unget(std::string line) {
    pending = std::move(line);
    has_pending = true;
  }
};

// n row characters over as many lines as needed; blanks and tabs are not
// characters and the rest of the last line is dropped.
bool readRow(LineSource& src, int64_t n, std::string& row) {
  row.clear();
  std::string line;
  while (static_cast<int64_t>(row.size()) < n) {
    if (!src.get(line)) return false;
    for (char c : line) {
      if (c == ' ' || c == '\t') continue;
      row.push_back(c);
      if (static_cast<int64_t>(row.size()) == n) break;
    }
  }
  return true;
}

// n reals over as many lines as needed (empty lines skipped); the rest of the
// last line is dropped. Returns the count read before an end of file, or -1 -
// index of the value that did not parse.
int64_t readReals(LineSource& src, int64_t n, std::vector<double>& out, std::string first = std::string(),
                  bool use_first = false) {
  std::string line;
  int64_t count = 0;
  while (count < n) {
    if (use_first) {
      line.swap(first);
      use_first = false;
    } else if (!src.get(line)) {
      return count;
    }
    const char* cursor = line.c_str();
    while (count < n) {
      while (*cursor && std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
      if (!*cursor) break;
      double value;
      if (!readfile_pas(cursor, "%lf", &value)) return -1 - count;
      out.push_back(value);
      ++count;
    }
  }
  return count;
}

[[noreturn]] void countsMakeNoSense() {
  kvStop(1, false,
         "Input file doesn't make sense.  Please check first 2 lines:\n"
         "no. of individuals, no. of SNPs\n");
}

// Lines 1 and 2, the positions and the locus-type line. Leaves the source at
// the first individual.
void readHeader(LineSource& src, KvData& d) {
  std::string line;
  if (!src.get(line)) kvStop(1, false, "I/O error\n");
  d.N = std::strtol(line.c_str(), nullptr, 10);
  if (!src.get(line)) kvStop(1, false, "I/O error\n");
  d.L = std::strtol(line.c_str(), nullptr, 10);
  if (d.N < 0 || d.L < 1) countsMakeNoSense();

  d.pos.clear();
  if (!src.get(line)) {
    for (int64_t m = 0; m < d.L; ++m) d.pos.push_back(static_cast<double>(m));
    return;
  }
  std::string type_start;
  bool type_line = false;
  if (!line.empty() && line[0] == 'P') {
    d.positions_flag = true;
    d.pos.reserve(d.L);
    int64_t got = readReals(src, d.L, d.pos, line.substr(1), true);
    if (got < 0) kvStop(2, false, "error in reading the relative physical positions in iRead_data\n");
    if (got < d.L) kvStop(1, false, "I/O error\n");
    // A position that is not a finite number is as malformed as one that
    // does not parse: the jump rates would all become NaN.
    for (double p : d.pos)
      if (!std::isfinite(p)) kvStop(2, false, "error in reading the relative physical positions in iRead_data\n");
    std::string after;
    if (src.get(after)) {
      size_t first = after.find_first_not_of(" \t");
      if (first != std::string::npos && (after[first] == 'S' || after[first] == 'M')) {
        type_line = true;
        type_start = after;
      } else {
        src.unget(after);
      }
    }
  } else {
    for (int64_t m = 0; m < d.L; ++m) d.pos.push_back(static_cast<double>(m));
    size_t first = line.size() > 1 ? line.find_first_not_of(" \t", 1) : std::string::npos;
    if (first != std::string::npos && (line[first] == 'S' || line[first] == 'M')) {
      type_line = true;
      type_start = line;
    } else {
      src.unget(line);
    }
  }
  if (type_line) {
    d.type_flag = true;
    src.unget(type_start);
    std::string letters;
    if (!readRow(src, d.L, letters)) kvStop(1, false, "I/O error: iRead_data: p-line\n");
    for (char c : letters)
      if (c != 'S') kvStop(1, true, "non-S char in S/M line: %c \n", c);
  }
}

void checkFits(const std::string& name, int64_t rows, int64_t per_row, int64_t L, int64_t bytes) {
  __int128 need = static_cast<__int128>(rows) * per_row * L;
  if (need > bytes)
    kvStop(1, false, "%s: %ld rows of %ld loci cannot be in a file of %ld bytes\n", name.c_str(),
           static_cast<long>(rows), static_cast<long>(L), static_cast<long>(bytes));
}

// Known-haplotype rows: from a -b file (after its count line) or, with -B,
// from the genotype file, where only even-numbered haplotypes carry an id line.
void readHaplotypeRows(LineSource& src, KvData& d, const KvSettings& s, bool from_genotypes) {
  std::string row;
  for (int64_t h = 0; h < d.M; ++h) {
    std::string& id = d.idlines[d.N + h];
    if (!s.i_noidline && (!from_genotypes || h % 2 == 0)) {
      if (!src.get(id)) kvStop(1, false, "I/O error: iRead_hapdata\n");
    }
    if (!readRow(src, d.L, row)) kvStop(1, false, "I/O error: iRead_hapdata\n");
    for (int64_t m = 0; m < d.L; ++m) {
      if (!iCheck_input(&row[m], 1, &d.letters[2 * m], s.i_01input))
        kvStop(1, true, "problem with input: hap %ld, locus %ld; perhaps more than two allelic types encountered\n",
               static_cast<long>(h + 1), static_cast<long>(m + 1));
    }
    d.haps[h] = row;
  }
}

void readGenotypeRows(LineSource& src, KvData& d, const KvSettings& s) {
  std::string row0, row1;
  const char* eof_message =
      "I/O error: iRead_data: reading genotype lines\n"
      "maybe because there's no \"id\" line (use -n option)\n";
  for (int64_t i = 0; i < d.N; ++i) {
    if (!s.i_noidline && !src.get(d.idlines[i])) kvStop(1, false, "%s", eof_message);
    if (!readRow(src, d.L, row0) || !readRow(src, d.L, row1)) kvStop(1, false, "%s", eof_message);
    std::string& codes = d.codes[i];
    for (int64_t m = 0; m < d.L; ++m) {
      char pair[2] = {row0[m], row1[m]};
      if (!iCheck_input(pair, 2, &d.letters[2 * m], s.i_01input))
        kvStop(1, true, "problem with input: ind %ld, locus %ld; perhaps more than two allelic types encountered\n",
               static_cast<long>(i + 1), static_cast<long>(m + 1));
      codes[m] = pair[0];
    }
  }
}

void readLikelihoodRows(LineSource& src, KvData& d, const KvSettings& s) {
  std::vector<double> values;
  int64_t zeroes = 0;
  for (int64_t i = 0; i < d.N; ++i) {
    if (!s.i_noidline && !src.get(d.idlines[i]))
      kvStop(1, false, "I/O error: the likelihoods : ind %ld , locus %ld \n", static_cast<long>(i + 1), 1L);
    values.clear();
    int64_t got = readReals(src, 3 * d.L, values);
    if (got >= 0 && got < 3 * d.L)
      kvStop(1, false, "I/O error: the likelihoods : ind %ld , locus %ld \n", static_cast<long>(i + 1),
             static_cast<long>(got / 3 + 1));
    // A value that does not parse, is negative or is not finite: the first
    // such value names its locus.
    int64_t bad_at = got < 0 ? -1 - got : -1;
    int64_t parsed = got < 0 ? bad_at : 3 * d.L;
    for (int64_t v = 0; v < parsed && bad_at < 0; ++v)
      if (!(std::isfinite(values[v]) && values[v] >= 0)) bad_at = v;
    if (bad_at >= 0)
      kvStop(2, false, "error in reading the likelihoods: ind %ld , locus %ld\n", static_cast<long>(i + 1),
             static_cast<long>(bad_at / 3 + 1));
    double* out = &d.likes[3 * d.L * i];
    for (int64_t m = 0; m < d.L; ++m) {
      const double* triple = &values[3 * m];
      for (int g = 0; g < 3; ++g) zeroes += triple[g] == 0.0;
      // 0 0 0 is the usual coding of a missing genotype; read as no information.
      bool missing = triple[0] == 0.0 && triple[1] == 0.0 && triple[2] == 0.0;
      if (missing) ++d.zero_triples;
      for (int g = 0; g < 3; ++g) out[3 * m + g] = missing ? 1.0 : triple[g];
    }
  }
  std::printf("data recap:\n");
  std::printf("number of internal zeroes in data: %ld\n", static_cast<long>(zeroes));
  if (d.zero_triples > 0)
    std::fprintf(stderr, "%ld likelihood triples 0 0 0 (missing data) read as 1 1 1\n",
                 static_cast<long>(d.zero_triples));
}

}  // namespace

void kvReadData(const KvSettings& s, KvData& d) {
  KvLineReader geno(s.genotype_file);
  if (!geno.ok()) kvStop(1, true, "error opening file iRead_data_pre: cannot open %s\n", s.genotype_file.c_str());
  LineSource src(geno);
  readHeader(src, d);
  int64_t geno_bytes = fileSize(s.genotype_file);
  if (d.N > 0) checkFits(s.genotype_file, d.N, s.input_kind == 'l' ? 3 : 2, d.L, geno_bytes);

  d.letters.assign(2 * d.L, '?');
  if (s.S < 0)
    kvReadAlleleLetters(s.c_inputprefix + "_origchars", d.L, d.letters);
  else if (s.input_kind == 'l')
    for (int64_t m = 0; m < d.L; ++m) d.letters[2 * m] = '0', d.letters[2 * m + 1] = '1';

  std::unique_ptr<KvLineReader> hapfile;
  if (s.known_haps) {
    hapfile = std::make_unique<KvLineReader>(s.hap_file);
    if (!hapfile->ok()) kvStop(1, true, "error opening file iReaddata_pre\n");
    std::string line;
    if (!hapfile->next(line)) kvStop(1, false, "I/O error: iRead_hapdata\n");
    d.M = std::strtol(line.c_str(), nullptr, 10);
    if (d.M < 0) kvStop(1, false, "%s line 1: the number of haplotypes %ld is negative\n", s.hap_file.c_str(),
                        static_cast<long>(d.M));
    checkFits(s.hap_file, d.M, 1, d.L, fileSize(s.hap_file));
  }
  if (s.haps_from_genotypes) {
    d.M = 2 * d.N;
    d.N = 0;
  }
  d.idlines.assign(d.N + d.M, std::string());
  d.haps.assign(d.M, std::string());
  if (s.known_haps) {
    LineSource hsrc(*hapfile);
    readHaplotypeRows(hsrc, d, s, false);
  } else if (s.haps_from_genotypes) {
    readHaplotypeRows(src, d, s, true);
  }

  d.codes.assign(d.N, std::string(d.L, '?'));
  d.kind.assign(d.N, s.input_kind);
  if (s.input_kind == 'l') {
    d.likes.assign(3 * d.N * d.L, 0.0);
    readLikelihoodRows(src, d, s);
  } else {
    readGenotypeRows(src, d, s);
  }

  // Tallies, missingness and the first-stage flags.
  d.full_genotypes.assign(d.L, 0);
  d.observed_alleles.assign(d.L, 0);
  d.allele1_copies.assign(d.L, 0.0);
  int64_t missing_total = 0;
  d.round1dips.assign(d.N, '0');
  d.n2stg = 0;
  for (int64_t i = 0; i < d.N; ++i) {
    int64_t missing = 0;
    for (int64_t m = 0; m < d.L; ++m) {
      char c = d.codes[i][m];
      int miss = iCountmissing_gt(c);
      if (miss == 0) ++d.full_genotypes[m];
      d.observed_alleles[m] += 2 - miss;
      d.allele1_copies[m] += c == '2' ? 2 : (c == 'h' || c == 's' || c == '7') ? 1 : 0;
      missing += miss > 0;
    }
    missing_total += missing;
    if (static_cast<double>(missing) / d.L < s.f2stgmth || s.input_kind == 'l') {
      d.round1dips[i] = '1';
      ++d.n2stg;
    }
  }
  if (d.N >= 1)
    std::fprintf(stderr, "Total proportion of missing genotypes: %lf\n",
                 static_cast<double>(missing_total) / d.N / d.L);
  d.round1haps.assign(d.M, '0');
  d.nh2stg = 0;
  for (int64_t h = 0; h < d.M; ++h) {
    int64_t missing = 0;
    for (char c : d.haps[h]) missing += c == '?';
    if (static_cast<double>(missing) / d.L < s.f2stgmth) {
      d.round1haps[h] = '1';
      ++d.nh2stg;
    }
  }
  std::fprintf(stderr, "%ld diploids below missingness threshold, %ld haplotypes\n", static_cast<long>(d.n2stg),
               static_cast<long>(d.nh2stg));
  if (s.i_noidline)
    for (auto& id : d.idlines) id = "# ";
  std::fprintf(stderr, " data read successfully\n");
  std::fprintf(stderr, "%ld diploid individuals, %ld loci\n", static_cast<long>(d.N), static_cast<long>(d.L));
  if (d.M > 0) std::fprintf(stderr, "%ld haplotypes \n", static_cast<long>(d.M));
}

namespace {

// n integers from the first line of a list file.
// The next line of a list file; a missing line is an I/O error.
std::string listLine(KvLineReader& in) {
  std::string line;
  if (!in.next(line)) kvStop(1, false, "I/O error\n");
  return line;
}

// n integers, all on one line.
std::vector<int> listIntegers(const std::string& line, int64_t n) {
  std::vector<int> values;
  const char* cursor = line.c_str();
  for (int64_t i = 0; i < n; ++i) {
    int v;
    if (!readfile_pas(cursor, "%d", &v)) kvStop(2, false, "error in reading: Read_vector_int\n");
    values.push_back(v);
  }
  return values;
}

void openList(const KvLineReader& in) {
  if (!in.ok()) kvStop(1, true, "error opening %s in read-vector-int\n", in.name().c_str());
}

}  // namespace

std::vector<int> Read_vector_int(const std::string& name, int64_t n) {
  KvLineReader in(name);
  openList(in);
  return listIntegers(listLine(in), n);
}

int relabel_123_vec(std::vector<int>& labels, std::vector<int>& unique) {
  unique.clear();
  for (int label : labels)
    if (std::find(unique.begin(), unique.end(), label) == unique.end()) unique.push_back(label);
  for (int& label : labels)
    label = unique.size() < 2 ? 0 : 1 + static_cast<int>(std::find(unique.begin(), unique.end(), label) - unique.begin());
  return static_cast<int>(unique.size());
}

std::vector<int> Read_vector_int2(const std::string& name, int64_t room) {
  KvLineReader in(name);
  openList(in);
  long n = std::strtol(listLine(in).c_str(), nullptr, 10);
  if (n < 0 || n > room)
    kvStop(1, false, "%s line 1: the count %ld is outside 0..%ld\n", name.c_str(), n, static_cast<long>(room));
  if (n == 0) return {};
  return listIntegers(listLine(in), n);
}

void kvReadSubpopLabels(const KvSettings& s, KvData& d) {
  int64_t n = d.N + d.M;
  d.labels_original.assign(n, 0);
  d.labels.assign(n, 0);
  d.unique_labels.clear();
  if (s.subpop_labels) {
    d.labels_original = Read_vector_int(s.subpop_file, n);
    std::printf("original subpopulation labels:");
    for (int label : d.labels_original) {
      std::printf(" %d ", label);
      if (label == -9999) kvStop(1, false, "error in subpopulation labels: -9999 not allowed");
    }
  }
  std::printf("\n");
  d.labels = d.labels_original;
  const int distinct = relabel_123_vec(d.labels, d.unique_labels);
  d.G = distinct >= 2 ? distinct : 0;
  if (s.subpop_labels) {
    std::printf("subpopulation labels recoded as:");
    for (int label : d.labels) std::printf(" %d ", label);
    std::printf("\n");
  }
  d.group_diploids.assign(d.G + 1, 0);
  d.group_haps.assign(d.G + 1, 0);
  d.group_diploids[0] = d.N;
  d.group_haps[0] = d.M;
  for (int64_t i = 0; i < n; ++i) {
    if (d.labels[i] <= 0) continue;
    if (i < d.N) ++d.group_diploids[d.labels[i]];
    else ++d.group_haps[d.labels[i]];
  }
}

std::vector<double> Read_vector_double(const std::string& name, int64_t n) {
  KvLineReader in(name);
  if (!in.ok()) kvStop(1, true, "error opening %s in read-vector-double\n", name.c_str());
  LineSource src(in);
  std::vector<double> values;
  const int64_t got = readReals(src, n, values);
  if (got < 0) kvStop(2, false, "error in reading: Read_vector_double\n");
  if (got < n) kvStop(1, false, "I/O error\n");
  for (double v : values)
    if (!std::isfinite(v)) kvStop(2, false, "error in reading: Read_vector_double\n");
  return values;
}
