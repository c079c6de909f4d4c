// kelvane's main data: the genotype file (or its likelihood variant), the
// known haplotypes, the one-character genotype codes and the allele letters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct KvSettings;

// Everything read before the EM starts; lives for the whole run.
struct KvData {
  int64_t N = 0, L = 0, M = 0;         // diploids, loci, known haplotypes
  bool positions_flag = false, type_flag = false;
  std::vector<double> pos;             // [L]
  std::vector<std::string> codes;      // [N] rows of L genotype codes
  std::vector<char> kind;              // [N] 'g' genotypes or 'l' likelihoods
  std::vector<double> likes;           // [N][L][3] with likelihood input
  std::vector<std::string> haps;       // [M] rows of L characters '0', '1', '?'
  std::vector<std::string> idlines;    // [N + M] diploids first
  std::string letters;                 // [L][2] letters of allele 0 and 1
  // Per-locus tallies over the diploids.
  std::vector<int64_t> full_genotypes, observed_alleles;
  std::vector<double> allele1_copies;
  std::string round1dips, round1haps;  // first-stage flags '1' / '0'
  int64_t n2stg = 0, nh2stg = 0;
  int64_t zero_triples = 0;            // likelihood triples 0 0 0 read as 1 1 1
  // Subpopulation labels (diploids first, then known haplotypes).
  std::vector<int> labels_original, labels;  // [N + M]
  std::vector<int> unique_labels;
  int G = 0;
  std::vector<int64_t> group_diploids, group_haps;  // [G + 1]
};

// A line reader that keeps the line number for messages and reads lines of
// any length. A folder is no file it can open; a read error stops the run
// ("I/O error", the file and the line).
class KvLineReader {
 public:
  explicit KvLineReader(const std::string& name);
  ~KvLineReader();
  KvLineReader(const KvLineReader&) = delete;
  KvLineReader& operator=(const KvLineReader&) = delete;
  bool ok() const { return file_ != nullptr; }
  // The next line without its newline; false at the end of the file.
  [[nodiscard]] bool next(std::string& line);
  int64_t line_number() const { return line_number_; }
  const std::string& name() const { return name_; }
  // The size in bytes of a regular file, -1 for anything else.
  int64_t size() const;

 private:
  std::string name_;
  FILE* file_;
  int64_t line_number_ = 0;
};

// The next white-space separated token of `cursor`, which moves past it;
// false when only white space is left.
[[nodiscard]] bool kvNextToken(const char*& cursor, std::string_view& token);

// Token reader: takes the next token and parses it whole with the strict
// number reader ("%lf" a finite real, "%d" a 32-bit integer) or takes its
// first character ("%c"); returns false when no token is left or it does not
// parse.
[[nodiscard]] bool readfile_pas(const char*& cursor, const char* format, void* target);

// Codes one locus in place: n = 2 characters of a genotype (replaced by one
// code in pair[0]) or n = 1 allele of a haplotype; letters are the locus's
// two allele letters. Returns false when the letters do not fit.
[[nodiscard]] bool iCheck_input(char* pair, int n, char* letters, bool zero_one_input);

int iGtcodeToInt(char code);
int iCountmissing_gt(char code);
int iCountmissing_h(char allele);
char Char_to_print(char code, const char* letters, int row);
void gtcode2str(int index, const char* letters, char* out);

// Reads the genotype (or likelihood) file and the known haplotypes, codes
// them and prints the recap, in the order of the historic program.
void kvReadData(const KvSettings& settings, KvData& data);

// Subpopulation labels (-u): reads, recodes and counts the groups.
void kvReadSubpopLabels(const KvSettings& settings, KvData& data);

// The white-space separated tokens of a text, and of the lines a reader has
// not yet given.
int64_t kvCountTokens(const char* cursor);
int64_t kvCountRemainingTokens(KvLineReader& in);
// A list file holding more values than the run uses: they are read up to
// `used` and the rest ignored; a warning on standard error names the file,
// the values it holds and those used (`what` says why that many).
void kvWarnUnusedValues(const std::string& name, int64_t held, int64_t used, const char* what);

// Read_vector_int: n integers, all on the first line of the file.
std::vector<int> Read_vector_int(const std::string& name, int64_t n);

// Recodes labels in place to 1 + the position of their value among the
// distinct values in order of first appearance (all 0 when fewer than two are
// distinct); fills `unique` with those values and returns their number.
int relabel_123_vec(std::vector<int>& labels, std::vector<int>& unique);

// Read_vector_double: n finite reals from one or more lines (empty lines
// skipped), each read whole by the strict number reader; more than n refused.
std::vector<double> Read_vector_double(const std::string& name, int64_t n);

// Read_vector_int2: a count line, then that many integers on the next line.
std::vector<int> Read_vector_int2(const std::string& name, int64_t room);
