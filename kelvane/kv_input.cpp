/*
 * Reads the genotype file and the optional known-haplotype and list files into KvData. Each
 * locus's two letters are recoded to '0'/'1', and diploid pairs become genotype codes. kvReadData
 * drives the order: the two count lines, a check of the counts against file size, positions and
 * the locus-type line, allele letters, haplotype rows, diploid or likelihood rows, a check for
 * extra lines, then the missingness tallies. LineSource gives one line of look-ahead so the header
 * reader can hand a line back. readRow and readReals gather a fixed number of letters or reals
 * across lines and report how they ended, so the callers and rowFault can stop with the file and
 * line.
 */
#include "kv_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "kv_common.h"
#include "kv_params.h"
#include "kv_settings.h"

// Holds a null file when the open fails or the name is a folder; ok() lets callers check this
// before reading.
KvLineReader::KvLineReader(const std::string& name) : name_(name), file_(std::fopen(name.c_str(), "r")) {
  // A folder opens but cannot be read: it is no file to read.
  struct stat info;
  if (file_ && (fstat(fileno(file_), &info) != 0 || S_ISDIR(info.st_mode))) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

KvLineReader::~KvLineReader() {
  if (file_) std::fclose(file_);
}

// Reads bytes up to '\n'. An empty line still counts, since any is set by the newline itself, and
// a last line without '\n' is still returned. Only an end with nothing read gives false. A
// trailing '\r' is dropped, and line_number_ counts the lines returned.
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
  if (std::ferror(file_))
    kvStop(1, "I/O error\n%s line %ld: %s\n", name_.c_str(), static_cast<long>(line_number_ + 1),
           std::strerror(errno));
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ++line_number_;
  return true;
}

// Returns -1 for anything other than a regular file, e.g. a pipe, and checkFits then skips its
// check.
int64_t KvLineReader::size() const {
  struct stat info;
  if (!file_ || fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

// Tokens are runs of non-space bytes; cursor ends just past the token, or at the terminating NUL
// when none is left.
bool kvNextToken(const char*& cursor, std::string_view& token) {
  while (*cursor && std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  if (!*cursor) return false;
  const char* end = cursor;
  while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
  token = std::string_view(cursor, end - cursor);
  cursor = end;
  return true;
}

// "%d" is parsed as 64-bit, then refused outside the int32 range. Any format other than "%lf" and
// "%d" stores the token's first byte.
bool readfile_pas(const char*& cursor, const char* format, void* target) {
  std::string_view token;
  if (!kvNextToken(cursor, token)) return false;
  const std::string_view f(format);
  if (f == "%lf") return kvParseReal(token, -HUGE_VAL, HUGE_VAL, *static_cast<double*>(target));
  if (f == "%d") {
    int64_t v = 0;
    if (!kvParseInt(token, INT32_MIN, INT32_MAX, v)) return false;
    *static_cast<int*>(target) = static_cast<int>(v);
    return true;
  }
  *static_cast<char*>(target) = token[0];
  return true;
}

// At each locus, the first letter met becomes '0' and the second '1', while '?' is left as it is.
// With zero_one_input, letters must already be '0' or '1' and are not recoded. On refusal, letters
// may already hold a letter learned earlier in the pair.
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
      std::fprintf(stderr, "error: more than two alleles: %s, %s, and %s\n", kvShowByte(letters[0]).c_str(),
                   kvShowByte(letters[1]).c_str(), kvShowByte(c).c_str());
      return false;
    }
  }
  // A haplotype allele keeps its single '0', '1' or '?'.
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
    default: kvStop(1, "unrecognized char iCountmissing_gt\n");
  }
}

// Returns the number of missing alleles in a code: 0 for full codes, 1 for codes with one allele
// missing, 2 for '?'. An unknown code stops the run.
int iCountmissing_gt(char code) {
  switch (code) {
    case '0': case '1': case '2': case 'h': case 's': return 0;
    case '6': case '7': case '8': case '9': return 1;
    case '?': return 2;
    default: kvStop(1, "unrecognized char iCountmissing_gt: %c\n", code);
  }
}

int iCountmissing_h(char allele) { return allele == '?' ? 1 : 0; }

// row selects the upper or lower printed allele: 'h' prints letters[0] then letters[1], and 's'
// prints them the other way round. With letters "GA", '7' prints "A" then "?". Unlisted codes,
// such as '?', print as they are.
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

// index 0, 1 and 2 give, with letters "GA", "GG", "GA" and "AA".
void gtcode2str(int index, const char* letters, char* out) {
  out[0] = index == 2 ? letters[1] : letters[0];
  out[1] = index == 0 ? letters[0] : letters[1];
}

namespace {

// Lines of a file with one line of look-ahead, so the header reader can hand
// the line after the positions back to the row reader; `line` is the
// number of the line last got.
struct LineSource {
  explicit LineSource(KvLineReader& reader) : in(reader) {}
  KvLineReader& in;
  std::string pending;
  int64_t pending_line = 0;
  bool has_pending = false;
  int64_t line = 0;
  bool get(std::string& text) {
    if (has_pending) {
      has_pending = false;
      text.swap(pending);
      line = pending_line;
      return true;
    }
    if (!in.next(text)) return false;
    line = in.line_number();
    return true;
  }
  // Hands back the line just got.
  void unget(std::string text) {
    pending = std::move(text);
    pending_line = line;
    has_pending = true;
  }
  const std::string& name() const { return in.name(); }
};

// Only spaces and tabs count as blank; an empty string is blank too.
bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A row of n characters over as many lines as needed; blanks and tabs are no
// characters, empty lines are skipped. A row holds no '#': one is an id line
// (or a stray '#') where the row's letters should be; nor a control byte,
// which is no letter. `line_of`, when given, gets the line of every
// character taken.
enum class RowEnd { complete, end_of_file, hash, extra, control };
struct RowRead {
  RowEnd end = RowEnd::complete;
  int64_t first_line = 0;  // where the row began (0: it never did)
  int64_t before_line = 0; // characters taken before the last line read
  char control = 0;        // the control byte met (RowEnd::control)
};
// A row stops as soon as n letters are taken, so a row that ends with its line leaves the next
// line unread. Example, n=5, lines "AC G" then "TTA": A, C and G come from the first line; T and T
// fill the row; the final 'A' gives extra, with before_line 3 and first_line the line of "AC G".
RowRead readRow(LineSource& src, int64_t n, std::string& row, std::vector<int64_t>* line_of = nullptr) {
  RowRead r;
  row.clear();
  if (line_of) line_of->clear();
  std::string line;
  while (static_cast<int64_t>(row.size()) < n) {
    if (!src.get(line)) {
      r.end = RowEnd::end_of_file;
      return r;
    }
    if (blank(line)) continue;
    if (r.first_line == 0) r.first_line = src.line;
    r.before_line = static_cast<int64_t>(row.size());
    for (char c : line) {
      if (c == ' ' || c == '\t') continue;
      if (static_cast<int64_t>(row.size()) == n) {
        r.end = RowEnd::extra;
        return r;
      }
      if (c == '#' || kvControlByte(c)) {
        r.end = c == '#' ? RowEnd::hash : RowEnd::control;
        r.control = c;
        return r;
      }
      row.push_back(c);
      if (line_of) line_of->push_back(src.line);
    }
  }
  return r;
}

// The stop of a row that did not end well: `what` names the row ("row 2 of
// individual 3"), `eof_message` is the historic text of an early end.
[[noreturn]] void rowFault(const LineSource& src, const RowRead& r, const std::string& what, int64_t got, int64_t n,
                           const char* eof_message) {
  const char* file = src.name().c_str();
  const long line = static_cast<long>(src.line), first = static_cast<long>(r.first_line);
  switch (r.end) {
    case RowEnd::end_of_file:
      kvStop(1, "%s%s: %s holds %ld of %ld letters when the file ends\n", eof_message, file, what.c_str(),
             static_cast<long>(got), static_cast<long>(n));
    case RowEnd::control:
      kvStop(1, "%s line %ld: %s holds the control byte %s after %ld of %ld letters: no letter\n", file, line,
             what.c_str(), kvShowByte(r.control).c_str(), static_cast<long>(got), static_cast<long>(n));
    case RowEnd::hash:
      if (got > 0)
        kvStop(1, "%s line %ld: a '#' in %s, after %ld of %ld letters (from line %ld): a row too short?\n",
               file, line, what.c_str(), static_cast<long>(got), static_cast<long>(n), first);
      kvStop(1, "%s line %ld: an id line where %s should begin: a missing id line, or -n with id lines?\n",
             file, line, what.c_str());
    case RowEnd::extra:
      // A row that began on an earlier line and runs past n here most likely means that row was
      // short and the next one followed on.
      if (r.first_line != src.line)
        kvStop(1, "%s line %ld: %s, begun on line %ld with %ld of %ld letters, goes on past them here: a row too "
               "short?\n",
               file, line, what.c_str(), first, static_cast<long>(r.before_line), static_cast<long>(n));
      kvStop(1, "%s line %ld: %s has more than %ld letters (line 2 gives the number of loci)\n", file, line,
             what.c_str(), static_cast<long>(n));
    case RowEnd::complete: break;
  }
  kvStop(1, "%s line %ld: %s\n", file, line, what.c_str());
}

// n reals over as many lines as needed (empty lines skipped), each read by
// the strict number reader; more numbers than n on the last line are
// refused. `first` is text already taken from the current line.
enum class RealsEnd { complete, end_of_file, bad, extra };
struct RealsRead {
  RealsEnd end = RealsEnd::complete;
  int64_t count = 0;        // values read
  std::string token;        // the token that does not parse
};
RealsRead readReals(LineSource& src, int64_t n, std::vector<double>& out, const std::string* first = nullptr) {
  RealsRead r;
  std::string line;
  bool use_first = first != nullptr;
  // The first line comes from `first` when given, though src.line still numbers the line last got.
  // Numbers beyond n are refused only when they share the line of the nth; later lines stay
  // unread.
  while (r.count < n) {
    if (use_first) {
      line = *first;
      use_first = false;
    } else if (!src.get(line)) {
      r.end = RealsEnd::end_of_file;
      return r;
    }
    const char* cursor = line.c_str();
    std::string_view token;
    while (kvNextToken(cursor, token)) {
      if (r.count == n) {
        r.end = RealsEnd::extra;
        return r;
      }
      double value = 0;
      if (!kvParseReal(token, -HUGE_VAL, HUGE_VAL, value)) {
        r.end = RealsEnd::bad;
        r.token = token;
        return r;
      }
      out.push_back(value);
      ++r.count;
    }
  }
  return r;
}

// A count line: one non-negative integer alone on its line.
int64_t readCount(LineSource& src, const char* what, int64_t line_number) {
  std::string line;
  // line_number is used only for a file that ends early; otherwise src.line names the line.
  if (!src.get(line))
    kvStop(1, "I/O error\n%s line %ld: %s is missing (the file ends)\n", src.name().c_str(),
           static_cast<long>(line_number), what);
  const char* cursor = line.c_str();
  std::string_view token, more;
  int64_t value = -1;
  // The line must hold exactly one token, and that token an integer.
  if (!kvNextToken(cursor, token) || kvNextToken(cursor, more) || !kvParseInt(token, INT64_MIN, INT64_MAX, value))
    kvStop(1, "Input file doesn't make sense.  Please check first 2 lines:\nno. of individuals, no. of SNPs\n"
           "%s line %ld: \"%s\" is not %s\n",
           src.name().c_str(), static_cast<long>(src.line), kvShowBytes(line).c_str(), what);
  if (value < 0)
    kvStop(1, "Input file doesn't make sense.  Please check first 2 lines:\nno. of individuals, no. of SNPs\n"
           "%s line %ld: %s %ld is negative\n",
           src.name().c_str(), static_cast<long>(src.line), what, static_cast<long>(value));
  return value;
}

// Lines 3 on: the positions and the locus-type line. Leaves the source at
// the first individual.
void readPositionsAndType(LineSource& src, KvData& d) {
  std::string line;
  d.pos.clear();
  if (!src.get(line)) {
    for (int64_t m = 0; m < d.L; ++m) d.pos.push_back(static_cast<double>(m));
    return;
  }
  // The line where a type line may stand: the one after the positions, or
  // line 3 itself.
  std::string candidate;
  int64_t candidate_line = 0;
  bool type_line = false;
  // A line starting with 'P' holds positions, beginning right after the 'P' and continuing over
  // later lines until L are read.
  if (!line.empty() && line[0] == 'P') {
    d.positions_flag = true;
    d.pos.reserve(d.L);
    const std::string after_p = line.substr(1);
    const RealsRead r = readReals(src, d.L, d.pos, &after_p);
    const char* file = src.name().c_str();
    const long at = static_cast<long>(src.line), L = static_cast<long>(d.L);
    switch (r.end) {
      case RealsEnd::bad:
        kvStop(2, "error in reading the relative physical positions in iRead_data\n%s line %ld: position %ld, \"%s\", "
               "is not a finite number\n",
               file, at, static_cast<long>(r.count + 1), kvShowBytes(r.token).c_str());
      case RealsEnd::end_of_file:
        kvStop(1, "I/O error\n%s: %ld of %ld positions when the file ends\n", file,
               static_cast<long>(r.count), L);
      case RealsEnd::extra:
        kvStop(1, "%s line %ld: more than %ld positions (line 2 gives the number of loci)\n", file, at, L);
      case RealsEnd::complete: break;
    }
    std::string after;
    if (src.get(after)) {
      size_t first = after.find_first_not_of(" \t");
      type_line = first != std::string::npos && (after[first] == 'S' || after[first] == 'M');
      candidate = after;
      candidate_line = src.line;
      // The line after the positions is handed back either way, to be read as the type line or as
      // the first individual.
      src.unget(after);
    }
  } else {
    for (int64_t m = 0; m < d.L; ++m) d.pos.push_back(static_cast<double>(m));
    size_t first = line.size() > 1 ? line.find_first_not_of(" \t", 1) : std::string::npos;
    type_line = first != std::string::npos && (line[first] == 'S' || line[first] == 'M');
    candidate = line;
    candidate_line = src.line;
    src.unget(line);
  }
  if (!type_line) {
    // A type line in lower case would be read as the first id line and the
    // fault found on the lines after it.
    int64_t letters = 0;
    bool lower = false;
    for (char c : candidate) {
      if (c == ' ' || c == '\t') continue;
      // Any byte other than S, s, M, m (blanks aside) means this is no type line, so the check
      // returns with the line still pending.
      if (c != 'S' && c != 's' && c != 'M' && c != 'm') return;
      lower = lower || c == 's' || c == 'm';
      ++letters;
    }
    if (lower && letters == d.L)
      kvStop(1, "%s line %ld: \"%s\" stands where the locus-type line goes, in lower case: a type line holds S "
                "(upper case), one per locus\n",
             src.name().c_str(), static_cast<long>(candidate_line), candidate.c_str());
    return;
  }
  d.type_flag = true;
  std::string letters;
  std::vector<int64_t> line_of;
  // The pending candidate line is the first line this row reads.
  const RowRead r = readRow(src, d.L, letters, &line_of);
  const char* file = src.name().c_str();
  if (r.end == RowEnd::end_of_file)
    kvStop(1, "I/O error: iRead_data: p-line\n%s: the type line holds %ld of %ld letters when the file ends\n", file,
           static_cast<long>(letters.size()), static_cast<long>(d.L));
  // Letters are checked before the row's end, so a wrong letter among the first L is reported
  // ahead of a row that is too long.
  for (size_t k = 0; k < letters.size(); ++k)
    if (letters[k] != 'S')
      kvStop(1, "non-S char in S/M line: %s \n%s line %ld: letter %ld of the locus-type line\n",
             kvShowByte(letters[k]).c_str(), file, static_cast<long>(line_of[k]), static_cast<long>(k + 1));
  if (r.end == RowEnd::extra)
    kvStop(1, "%s line %ld: the type line has more than %ld letters\n", file, static_cast<long>(src.line),
           static_cast<long>(d.L));
  if (r.end != RowEnd::complete) rowFault(src, r, "the locus-type line", static_cast<int64_t>(letters.size()), d.L, "");
}

// Stops when `rows` rows of `per_row` x L characters cannot be in a file of
// `bytes` bytes (-1: not a regular file, nothing known).
void checkFits(const std::string& name, int64_t rows, int64_t per_row, int64_t L, int64_t bytes, const char* what) {
  if (bytes < 0) return;
  // The product is taken in 128 bits so that large counts cannot overflow: N=1000, 2 per
  // individual and L=500000 need 1e9 bytes.
  const __int128 need = static_cast<__int128>(rows) * per_row * L;
  if (need > bytes)
    kvStop(1, "%s: %ld %s of %ld loci cannot be in a file of %ld bytes\n", name.c_str(),
           static_cast<long>(rows), what, static_cast<long>(L), static_cast<long>(bytes));
}

// Where the two letters of every locus were first met, for the message of a
// third one.
struct LetterSources {
  // file keeps the address of the name string handed in (the reader's name), so it must outlive
  // the describe calls.
  struct Source {
    const std::string* file = nullptr;
    int64_t line = 0;
    std::string who;
  };
  std::vector<Source> slot;  // [L][2]
  // Records the letters that `letters` (a locus's two) gained since `before`.
  void note(int64_t m, const char before[2], const char* letters, const std::string& file, int64_t line,
            const std::string& who) {
    // A letter is credited to this row only when the locus had none in that slot before the row
    // was coded.
    for (int k = 0; k < 2; ++k)
      if (before[k] == '?' && letters[k] != '?') slot[2 * m + k] = {&file, line, who};
  }
  std::string describe(int64_t m, const char* letters, char third, const std::string& file, int64_t line,
                       const std::string& who) const {
    std::string text = kvFormat("locus %ld:", static_cast<long>(m + 1));
    for (int k = 0; k < 2; ++k) {
      const Source& src = slot[2 * m + k];
      if (src.file)
        text += kvFormat(" %s from %s line %ld (%s),", kvShowByte(letters[k]).c_str(), src.file->c_str(),
                         static_cast<long>(src.line), src.who.c_str());
      else
        text += kvFormat(" %s from the allele letters read back,", kvShowByte(letters[k]).c_str());
    }
    return text + kvFormat(" %s from %s line %ld (%s)\n", kvShowByte(third).c_str(), file.c_str(),
                           static_cast<long>(line), who.c_str());
  }
};

// Codes one locus of an individual or haplotype, or stops with the historic
// lines and the places of the three letters.
void codeLocus(char* pair, int n, KvData& d, int64_t m, bool zero_one, LetterSources& sources, const LineSource& src,
               const std::string& who, const char* problem, int64_t number) {
  char* letters = &d.letters[2 * m];
  // before and original are copied because iCheck_input overwrites both the letters and the pair.
  const char before[2] = {letters[0], letters[1]};
  const char original[2] = {pair[0], n == 2 ? pair[1] : '?'};
  const bool fits = iCheck_input(pair, n, letters, zero_one);
  if (zero_one) {
    if (!fits)
      kvStop(1, "problem with input: %s %ld, locus %ld; perhaps more than two allelic types encountered\n",
             problem, static_cast<long>(number), static_cast<long>(m + 1));
    return;
  }
  sources.note(m, before, letters, src.name(), src.line, who);
  if (fits) return;
  std::string third;
  // The third letter is the first original character that is neither '?' nor either locus letter.
  for (int k = 0; k < n && third.empty(); ++k)
    if (original[k] != '?' && original[k] != letters[0] && original[k] != letters[1])
      third = sources.describe(m, letters, original[k], src.name(), src.line, who);
  kvStop(1, "problem with input: %s %ld, locus %ld; perhaps more than two allelic types encountered\n%s", problem,
         static_cast<long>(number), static_cast<long>(m + 1), third.c_str());
}

// Known-haplotype rows: from a -b file (after its count line) or, with -B,
// from the genotype file, where only even-numbered haplotypes carry an id line.
void readHaplotypeRows(LineSource& src, KvData& d, const KvSettings& s, bool from_genotypes, LetterSources& sources) {
  std::string row;
  const char* eof_message = "I/O error: iRead_hapdata\n";
  for (int64_t h = 0; h < d.M; ++h) {
    std::string& id = d.idlines[d.N + h];
    const std::string what = kvFormat("the row of haplotype %ld", static_cast<long>(h + 1));
    // With -B, each individual's id line comes before its two rows, which become haplotypes h and
    // h+1 for even h; odd h keeps an empty id.
    if (!s.i_noidline && (!from_genotypes || h % 2 == 0)) {
      if (!src.get(id))
        kvStop(1, "%s%s: the id line of haplotype %ld is missing (the file ends)\n", eof_message,
               src.name().c_str(), static_cast<long>(h + 1));
    }
    const RowRead r = readRow(src, d.L, row);
    if (r.end != RowEnd::complete) rowFault(src, r, what, static_cast<int64_t>(row.size()), d.L, eof_message);
    const std::string who = kvFormat("haplotype %ld", static_cast<long>(h + 1));
    // The row is coded in place, so d.haps holds '0', '1' and '?' rather than the file's letters.
    for (int64_t m = 0; m < d.L; ++m) codeLocus(&row[m], 1, d, m, s.i_01input, sources, src, who, "hap", h + 1);
    d.haps[h] = row;
  }
}

void readGenotypeRows(LineSource& src, KvData& d, const KvSettings& s, LetterSources& sources) {
  std::string rows[2];
  const char* eof_message =
      "I/O error: iRead_data: reading genotype lines\n"
      "maybe because there's no \"id\" line (use -n option)\n";
  for (int64_t i = 0; i < d.N; ++i) {
    if (!s.i_noidline && !src.get(d.idlines[i]))
      kvStop(1, "%s%s: the id line of individual %ld is missing (the file ends)\n", eof_message,
             src.name().c_str(), static_cast<long>(i + 1));
    // Both allele rows are read in full before any locus is coded.
    for (int k = 0; k < 2; ++k) {
      const RowRead r = readRow(src, d.L, rows[k]);
      if (r.end != RowEnd::complete)
        rowFault(src, r, kvFormat("allele row %d of individual %ld", k + 1, static_cast<long>(i + 1)),
                 static_cast<int64_t>(rows[k].size()), d.L, eof_message);
    }
    std::string& codes = d.codes[i];
    const std::string who = kvFormat("individual %ld", static_cast<long>(i + 1));
    for (int64_t m = 0; m < d.L; ++m) {
      char pair[2] = {rows[0][m], rows[1][m]};
      codeLocus(pair, 2, d, m, s.i_01input, sources, src, who, "ind", i + 1);
      // pair[0] now holds the combined genotype code from iCheck_input.
      codes[m] = pair[0];
    }
  }
}

void readLikelihoodRows(LineSource& src, KvData& d, const KvSettings& s) {
  std::vector<double> values;
  int64_t zeroes = 0;
  for (int64_t i = 0; i < d.N; ++i) {
    if (!s.i_noidline && !src.get(d.idlines[i]))
      kvStop(1, "I/O error: the likelihoods : ind %ld , locus %ld \n%s: the id line is missing (the file ends)\n",
             static_cast<long>(i + 1), 1L, src.name().c_str());
    values.clear();
    const RealsRead r = readReals(src, 3 * d.L, values);
    // The locus in messages is that of the value after the last one read: 7 values read points to
    // locus 3.
    const long ind = static_cast<long>(i + 1), locus = static_cast<long>(r.count / 3 + 1);
    const char* file = src.name().c_str();
    const long at = static_cast<long>(src.line);
    switch (r.end) {
      case RealsEnd::end_of_file:
        kvStop(1, "I/O error: the likelihoods : ind %ld , locus %ld \n%s: %ld of %ld values when the file ends\n",
               ind, locus, file, static_cast<long>(r.count), static_cast<long>(3 * d.L));
      case RealsEnd::bad:
        kvStop(2, "error in reading the likelihoods: ind %ld , locus %ld\n%s line %ld: \"%s\" is not a finite number\n",
               ind, locus, file, at, kvShowBytes(r.token).c_str());
      case RealsEnd::extra:
        kvStop(1, "%s line %ld: individual %ld has more than %ld likelihoods (3 per locus)\n", file, at, ind,
               static_cast<long>(3 * d.L));
      case RealsEnd::complete: break;
    }
    for (int64_t v = 0; v < 3 * d.L; ++v)
      if (values[v] < 0)
        kvStop(2, "error in reading the likelihoods: ind %ld , locus %ld\n%s: likelihood %g is negative\n", ind,
               static_cast<long>(v / 3 + 1), file, values[v]);
    double* out = &d.likes[3 * d.L * i];
    for (int64_t m = 0; m < d.L; ++m) {
      const double* triple = &values[3 * m];
      // Zeroes are counted before the missing check, so a 0 0 0 triple adds 3 to the recap.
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

// Stops when a file holds more than the rows its counts announce.
void checkNothingAfter(LineSource& src, const char* what) {
  // Blank lines after the announced rows are allowed; any other line stops the run.
  std::string line;
  while (src.get(line))
    if (!blank(line))
      kvStop(1, "%s line %ld: more lines than the %s announce\n", src.name().c_str(),
             static_cast<long>(src.line), what);
}

// The per-locus tallies, the missingness of every diploid and haplotype
// and the first-stage flags, with their messages.
void tallyMissing(KvData& d, const KvSettings& s) {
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
      // '2' adds two copies of allele 1, while 'h', 's' and '7' add one each.
      d.allele1_copies[m] += c == '2' ? 2 : (c == 'h' || c == 's' || c == '7') ? 1 : 0;
      missing += miss > 0;
    }
    missing_total += missing;
    // Likelihood input keeps every code '?', so its missing fraction is 1; it enters the first
    // stage through the input-kind test instead. Example: L=10 with 2 missing and f2stgmth 0.25
    // gives 0.2, which is below it.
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
    // In a haplotype, only '?' counts as missing.
    for (char c : d.haps[h]) missing += c == '?';
    if (static_cast<double>(missing) / d.L < s.f2stgmth) {
      d.round1haps[h] = '1';
      ++d.nh2stg;
    }
  }
  std::fprintf(stderr, "%ld diploids below missingness threshold, %ld haplotypes\n", static_cast<long>(d.n2stg),
               static_cast<long>(d.nh2stg));
  // Without id lines, every diploid and haplotype gets the id "# ".
  if (s.i_noidline)
    for (auto& id : d.idlines) id = "# ";
}

}  // namespace

void kvReadData(const KvSettings& s, KvData& d) {
  KvLineReader geno(s.genotype_file);
  if (!geno.ok()) kvStop(1, "error opening file iRead_data_pre: cannot open %s\n", s.genotype_file.c_str());
  LineSource src(geno);
  d.N = readCount(src, "the number of individuals", 1);
  d.L = readCount(src, "the number of loci", 2);
  if (d.L < 1)
    kvStop(1, "Input file doesn't make sense.  Please check first 2 lines:\nno. of individuals, no. of SNPs\n"
           "%s line 2: no locus\n",
           s.genotype_file.c_str());

  // Every count against the size of its file before anything is sized from
  // it: each locus of a row is at least one character.
  const int64_t per_individual = s.input_kind == 'l' ? 3 : 2;
  // Likelihood input holds three values per locus, so it needs at least 3 bytes per locus,
  // compared with 2 for a genotype pair.
  checkFits(s.genotype_file, d.N, per_individual, d.L, geno.size(), "individuals");
  std::unique_ptr<KvLineReader> hapfile;
  std::unique_ptr<LineSource> hsrc;
  if (s.known_haps) {
    hapfile = std::make_unique<KvLineReader>(s.hap_file);
    if (!hapfile->ok()) kvStop(1, "error opening file iReaddata_pre\n%s: cannot open it\n", s.hap_file.c_str());
    hsrc = std::make_unique<LineSource>(*hapfile);
    std::string line;
    if (!hsrc->get(line))
      kvStop(1, "I/O error: iRead_hapdata\n%s line 1: the number of haplotypes is missing (empty file)\n",
             s.hap_file.c_str());
    const char* cursor = line.c_str();
    std::string_view token, more;
    // M is read before the -B case below, which then sets M to 2N and N to 0, so the genotype
    // file's rows are read as haplotypes.
    if (!kvNextToken(cursor, token) || kvNextToken(cursor, more) || !kvParseInt(token, 0, INT64_MAX, d.M))
      kvStop(1, "%s line 1: \"%s\" is not a number of haplotypes\n", s.hap_file.c_str(), kvShowBytes(line).c_str());
    checkFits(s.hap_file, d.M, 1, d.L, hapfile->size(), "haplotypes");
  }
  if (s.haps_from_genotypes) {
    d.M = 2 * d.N;
    d.N = 0;
  }
  if (d.N == 0 && d.M == 0)
    kvStop(1, "%s line 1: no individual%s: nothing to fit\n", s.genotype_file.c_str(),
           s.known_haps ? " and no known haplotype" : " (and no known haplotype, -b)");
  readPositionsAndType(src, d);

  // Letters are '?' to be learned from the rows, read back when S < 0, or fixed at '0'/'1' for
  // likelihood input.
  d.letters.assign(2 * d.L, '?');
  if (s.S < 0)
    kvReadAlleleLetters(s.c_inputprefix + "_origchars", d.L, d.letters);
  else if (s.input_kind == 'l')
    for (int64_t m = 0; m < d.L; ++m) d.letters[2 * m] = '0', d.letters[2 * m + 1] = '1';
  LetterSources sources;
  sources.slot.resize(2 * d.L);

  d.idlines.assign(d.N + d.M, std::string());
  d.haps.assign(d.M, std::string());
  if (s.known_haps) {
    // Known haplotypes are coded before the diploids, so their letters are the first assigned at
    // each locus.
    readHaplotypeRows(*hsrc, d, s, false, sources);
    checkNothingAfter(*hsrc, "haplotypes of line 1");
  } else if (s.haps_from_genotypes) {
    readHaplotypeRows(src, d, s, true, sources);
  }

  // Codes start as '?', and likelihood input keeps them so.
  d.codes.assign(d.N, std::string(d.L, '?'));
  d.kind.assign(d.N, s.input_kind);
  if (s.input_kind == 'l') {
    d.likes.assign(3 * d.N * d.L, 0.0);
    readLikelihoodRows(src, d, s);
  } else {
    readGenotypeRows(src, d, s, sources);
  }
  checkNothingAfter(src, "individuals of line 1");

  tallyMissing(d, s);
  std::fprintf(stderr, " data read successfully\n");
  std::fprintf(stderr, "%ld diploid individuals, %ld loci\n", static_cast<long>(d.N), static_cast<long>(d.L));
  if (d.M > 0) std::fprintf(stderr, "%ld haplotypes \n", static_cast<long>(d.M));
}

int64_t kvCountTokens(const char* cursor) {
  int64_t count = 0;
  std::string_view token;
  while (kvNextToken(cursor, token)) ++count;
  return count;
}

int64_t kvCountRemainingTokens(KvLineReader& in) {
  int64_t count = 0;
  std::string line;
  while (in.next(line)) count += kvCountTokens(line.c_str());
  return count;
}

void kvWarnUnusedValues(const std::string& name, int64_t held, int64_t used, const char* what) {
  if (held > used)
    std::fprintf(stderr, "warning: %s holds %ld values; the run uses the first %ld (%s) and ignores the rest\n",
                 name.c_str(), static_cast<long>(held), static_cast<long>(used), what);
}

namespace {

void openList(const KvLineReader& in) {
  if (!in.ok()) kvStop(1, "error opening %s in read-vector-int\n", in.name().c_str());
}

// n integers, all on the next line of a list file; values after them, on
// that line or on later lines, are not used (a warning counts them).
std::vector<int> listIntegers(KvLineReader& in, int64_t n, const char* what, const char* used_what) {
  std::string line;
  if (!in.next(line))
    kvStop(1, "I/O error\n%s line %ld: %s is missing (the file ends)\n", in.name().c_str(),
           static_cast<long>(in.line_number() + 1), what);
  std::vector<int> values;
  const char* cursor = line.c_str();
  for (int64_t i = 0; i < n; ++i) {
    std::string_view token;
    int v = 0;
    const char* before = cursor;
    // After a failed parse the cursor is reset to report either too few integers or the token that
    // is no integer.
    if (!readfile_pas(cursor, "%d", &v)) {
      cursor = before;
      if (!kvNextToken(cursor, token))
        kvStop(2, "error in reading: Read_vector_int\n%s line %ld: %ld of %ld integers\n", in.name().c_str(),
               static_cast<long>(in.line_number()), static_cast<long>(i), static_cast<long>(n));
      kvStop(2, "error in reading: Read_vector_int\n%s line %ld: value %ld, \"%s\", is not an integer\n",
             in.name().c_str(), static_cast<long>(in.line_number()), static_cast<long>(i + 1),
             kvShowBytes(token).c_str());
    }
    values.push_back(v);
  }
  // held counts the n values read, what is left on their line and every token on later lines.
  const int64_t held = n + kvCountTokens(cursor) + kvCountRemainingTokens(in);
  kvWarnUnusedValues(in.name(), held, n, used_what);
  return values;
}

}  // namespace

std::vector<int> Read_vector_int(const std::string& name, int64_t n) {
  KvLineReader in(name);
  openList(in);
  return listIntegers(in, n, "the line of values", "one per individual and known haplotype");
}

// Labels become 1..U in the order first met; fewer than two distinct labels set them all to 0.
// Example: 7 3 7 5 gives unique 7 3 5, labels 1 2 1 3, and returns 3.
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
  std::string line;
  if (!in.next(line)) kvStop(1, "I/O error\n%s line 1: the count is missing (empty file)\n", name.c_str());
  const char* cursor = line.c_str();
  std::string_view token, more;
  int64_t n = -1;
  if (!kvNextToken(cursor, token) || kvNextToken(cursor, more) || !kvParseInt(token, INT64_MIN, INT64_MAX, n))
    kvStop(2, "error in reading: Read_vector_int\n%s line 1: \"%s\" is not a count\n", name.c_str(),
           kvShowBytes(line).c_str());
  // The count must lie within 0..room; a count of 0 reads no values and warns about any that
  // follow.
  if (n < 0 || n > room)
    kvStop(1, "%s line 1: the count %ld is outside 0..%ld\n", name.c_str(), static_cast<long>(n),
           static_cast<long>(room));
  if (n == 0) {
    kvWarnUnusedValues(name, kvCountRemainingTokens(in), 0, "the count of line 1");
    return {};
  }
  return listIntegers(in, n, "the line of values", "the count of line 1");
}

void kvReadSubpopLabels(const KvSettings& s, KvData& d) {
  int64_t n = d.N + d.M;
  d.labels_original.assign(n, 0);
  d.labels.assign(n, 0);
  d.unique_labels.clear();
  if (s.subpop_labels) {
    // There are N + M labels, diploids first and then haplotypes; the first -9999 stops the run.
    d.labels_original = Read_vector_int(s.subpop_file, n);
    std::printf("original subpopulation labels:");
    for (int label : d.labels_original) {
      std::printf(" %d ", label);
      if (label == -9999) kvStop(1, "error in subpopulation labels: -9999 not allowed");
    }
  }
  std::printf("\n");
  d.labels = d.labels_original;
  const int distinct = relabel_123_vec(d.labels, d.unique_labels);
  // With a single label, or no file, G is 0 and group 0 stands for the whole sample.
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
    // Labels are 0 only when G is 0, so only then is the per-group count skipped.
    if (d.labels[i] <= 0) continue;
    if (i < d.N) ++d.group_diploids[d.labels[i]];
    else ++d.group_haps[d.labels[i]];
  }
}

std::vector<double> Read_vector_double(const std::string& name, int64_t n) {
  KvLineReader in(name);
  if (!in.ok()) kvStop(1, "error opening %s in read-vector-double\n", name.c_str());
  LineSource src(in);
  std::vector<double> values;
  // Reads n reals over as many lines as needed; lines after the nth value are not read.
  const RealsRead r = readReals(src, n, values);
  const long at = static_cast<long>(src.line);
  switch (r.end) {
    case RealsEnd::end_of_file:
      kvStop(1, "I/O error\n%s: %ld of %ld reals when the file ends\n", name.c_str(), static_cast<long>(r.count),
             static_cast<long>(n));
    case RealsEnd::bad:
      kvStop(2, "error in reading: Read_vector_double\n%s line %ld: value %ld, \"%s\", is not a finite number\n",
             name.c_str(), at, static_cast<long>(r.count + 1), kvShowBytes(r.token).c_str());
    case RealsEnd::extra:
      kvStop(2, "error in reading: Read_vector_double\n%s line %ld: more than %ld reals\n", name.c_str(), at,
             static_cast<long>(n));
    case RealsEnd::complete: break;
  }
  return values;
}
