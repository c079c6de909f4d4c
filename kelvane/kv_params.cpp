/*
 * Reads and writes the parameter-estimate files as blocks, each under a "> start" header line, one
 * block per start and per group. kvParamFiles derives the file names from a prefix. KvBlockReader
 * reads one block per call and holds back the header line that follows it, so the next call begins
 * there. kvReadParams and kvWriteParams both handle alpha for groups 0..G, then the jumps
 * (kvReadParams reads theta between them, kvWriteParams after them). The writer empties the files
 * at start 0 and appends to them after that.
 */
#include "kv_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_output.h"

KvParamFiles kvParamFiles(const std::string& prefix, bool error_model) {
  KvParamFiles f;
  f.alpha = prefix + "_alphahat.txt";
  f.theta = prefix + "_thetahat.txt";
  f.r = prefix + "_rhat.txt";
  if (error_model) f.errors = prefix + "_eparams.txt";
  return f;
}

KvBlockReader::KvBlockReader(const std::string& name) : in_(std::make_unique<KvLineReader>(name)) {
  if (!in_->ok()) kvStop(1, "cannot open %s\n", name.c_str());
}
KvBlockReader::~KvBlockReader() = default;

// A header line held back at the end of the previous block is returned before anything new is
// read, so no line is read twice.
bool KvBlockReader::nextLine(std::string& line) {
  if (has_pending_) {
    has_pending_ = false;
    line.swap(pending_);
    return true;
  }
  return in_->next(line);
}

std::vector<double> KvBlockReader::block(int64_t rows, int cols, double low, double high) {
  return block(
      rows, cols, [low, high](int, double v) { return v >= low && v <= high; }, kvFormat("within [%g, %g]", low, high));
}

std::vector<double> KvBlockReader::block(int64_t rows, int cols, const std::function<bool(int, double)>& accept,
                                         const std::string& what) {
  std::string line;
  // Reports the line after the last one read, which is where the missing block was expected.
  auto missing = [&]() {
    kvStop(1, "I/O error\n%s line %ld: no further block of %ld lines\n", in_->name().c_str(),
           static_cast<long>(in_->line_number() + 1), static_cast<long>(rows));
  };
  if (!nextLine(line)) missing();
  if (line.rfind("> start", 0) != 0)
    kvStop(2, "error in reading\n%s line %ld: a block begins with \"> start\"\n", in_->name().c_str(),
           static_cast<long>(in_->line_number()));
  std::vector<double> values;
  values.reserve(static_cast<size_t>(rows) * cols);
  for (int64_t row = 0; row < rows; ++row) {
    if (!nextLine(line)) missing();
    const char* cursor = line.c_str();
    int count = 0;
    bool bad = false;
    std::string_view token;
    while (kvNextToken(cursor, token)) {
      double v = 0;
      // The column count is tested first, so a surplus number fails before accept is called with a
      // column index of cols or more.
      if (count >= cols || !kvParseReal(token, -HUGE_VAL, HUGE_VAL, v) || !accept(count, v)) {
        bad = true;
        break;
      }
      values.push_back(v);
      ++count;
    }
    if (bad || count != cols)
      kvStop(2, "error in reading\n%s line %ld: %d numbers %s expected\n", in_->name().c_str(),
             static_cast<long>(in_->line_number()), cols, what.c_str());
  }
  // A following "> start" line is saved for the next call; a non-blank line means the block has
  // more than rows lines, as in a file written for more loci. The end of the file or a blank line
  // passes.
  if (nextLine(line)) {
    if (line.rfind("> start", 0) == 0) {
      pending_.swap(line);
      has_pending_ = true;
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      kvStop(2, "error in reading\n%s line %ld: a block of %ld lines ends before it (another number of loci?)\n",
             in_->name().c_str(), static_cast<long>(in_->line_number()), static_cast<long>(rows));
    }
  }
  return values;
}

KvParamReaders kvOpenParamReaders(const std::string& prefix) {
  const KvParamFiles files = kvParamFiles(prefix, false);
  KvParamReaders readers;
  readers.alpha = std::make_unique<KvBlockReader>(files.alpha);
  readers.theta = std::make_unique<KvBlockReader>(files.theta);
  readers.r = std::make_unique<KvBlockReader>(files.r);
  return readers;
}

void kvReadParams(KvParamReaders& readers, KvModel& model, int jump_rate_flag) {
  const int64_t L = model.L;
  const int K = model.K, D = model.del_cluster;
  // Reads G+1 alpha blocks, group 0 first, in the same order kvWriteParams writes them.
  for (int g = 0; g <= model.G; ++g) {
    const std::vector<double> v = readers.alpha->block(L, K, 0.0, 1.0);
    std::copy(v.begin(), v.end(), model.alpha_of(g));
  }
  // Theta is read as a single block; column D must be exactly -0.5, and when D is negative no
  // column is tested that way.
  model.theta = readers.theta->block(
      L, K, [D](int k, double v) { return k == D ? v == -0.5 : v > 0 && v < 1; },
      D >= 0 ? "within (0, 1) (-0.5 for the deletion cluster)" : "within (0, 1)");
  for (int g = 0; g <= model.G; ++g) {
    double* r = model.jump_of(g);
    // Only the first line's rate is used: it fills row g of the rate array, and each jump r[m] for
    // m ≥ 1 comes from that rate and the interval between positions m-1 and m. r[0] is left
    // unchanged.
    if (jump_rate_flag == 1) {
      const std::vector<double> v = readers.r->block(
          L, 1, [](int, double x) { return x >= 0; }, "not negative");
      double* rate = &model.rate[static_cast<size_t>(g) * L];
      std::fill(rate, rate + L, v[0]);
      for (int64_t m = 1; m < L; ++m)
        r[m] = dPr_recom(model.pos[m - 1], model.pos[m], v[0]);
    } else {
      const std::vector<double> v = readers.r->block(L, 1, 0.0, 1.0);
      std::copy(v.begin(), v.end(), r);
    }
  }
}

void kvReadAlleleLetters(const std::string& name, int64_t L, std::string& letters) {
  KvLineReader in(name);
  if (!in.ok()) kvStop(1, "cannot find %s\n", name.c_str());
  std::string line;
  // A file with no lines gives an empty line, which fails the length check unless L is 0.
  if (!in.next(line)) line.clear();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  // Trailing carriage returns are removed before the check; for example, L = 3 needs exactly 6
  // letters with no blanks.
  if (static_cast<int64_t>(line.size()) != 2 * L || line.find_first_of(" \t") != std::string::npos)
    kvStop(2, "error in reading\n%s line 1: %ld allele letters expected (two per locus), %ld found\n",
           name.c_str(), static_cast<long>(2 * L), static_cast<long>(line.size()));
  letters = line;
}

void kvReadErrorMatrices(KvBlockReader& reader, KvModel& model) {
  // Value v[9m+3c+j] goes to errmat[21m+3j+c], which transposes each locus's nine entries into
  // slots 0..8 of its 21-entry stretch. For example, m=1, c=0, j=2 maps v[11] to errmat[27].
  const std::vector<double> v = reader.block(model.L, 9, 0.0, 1.0);
  for (int64_t m = 0; m < model.L; ++m)
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 3; ++j) model.errmat[21 * m + 3 * j + c] = v[9 * m + 3 * c + j];
}

namespace {

std::string header(int s, int g, const std::vector<int>& unique_labels) {
  if (g == 0) return kvFormat("> start %d\n", s);
  // Uses the label from unique_labels[g-1] when there is one, and g itself otherwise.
  const int label = g - 1 < static_cast<int>(unique_labels.size()) ? unique_labels[g - 1] : g;
  return kvFormat("> start %d\tsubpop %d (%d)\n", s, g, label);
}

}  // namespace

void kvWriteParams(const KvParamFiles& f, int s, KvModel& model, int jump_rate_flag,
                   const std::vector<int>& unique_labels) {
  kvMessage(stderr, "\nwriting parameter estimates to disk\n");
  const int64_t L = model.L;
  const int K = model.K;
  // The first start empties the files; every block is appended: its header
  // line, then its rows by a writer of their own.
  if (s == 0)
    for (const std::string* name : {&f.alpha, &f.r, &f.theta, &f.errors})
      if (!name->empty()) KvOutFile(*name, "w").close();
  auto header_line = [](const std::string& name, const std::string& text) {
    KvOutFile out(name, "a");
    out.write(text);
    out.close();
  };
  for (int g = 0; g <= model.G; ++g) {
    header_line(f.alpha, header(s, g, unique_labels));
    vPrn_2Dmatrix_2file(model.alpha_of(g), L, K, f.alpha, "a");
  }
  for (int g = 0; g <= model.G; ++g) {
    header_line(f.r, header(s, g, unique_labels));
    const double* r = model.jump_of(g);
    double* rate = &model.rate[static_cast<size_t>(g) * L];
    if (jump_rate_flag == 1) {
      if (L == 1) {
        rate[0] = 999.0;
      } else {
        // rate[0] still holds the rate that was read or estimated. Each rate[m] is -ln(1-r[m])/d;
        // for example, r=0.1 and d=2 give 0.0527. rate[0] then copies rate[1].
        const double estimated = rate[0];
        for (int64_t m = 1; m < L; ++m) {
          const double d = model.pos[m] - model.pos[m - 1];
          rate[m] = d != 0 ? -std::log(1 - r[m]) / d : estimated;
        }
        rate[0] = rate[1];
      }
    }
    // With flag 1 the derived rates are written; otherwise the jump probabilities themselves.
    vPrn_r_2file(jump_rate_flag == 1 ? rate : r, L, f.r, "a");
  }
  header_line(f.theta, kvFormat("> start %d\n", s));
  vPrn_2Dmatrix_2file(model.theta.data(), L, K, f.theta, "a");
  if (!f.errors.empty()) {
    header_line(f.errors, kvFormat("> start %d\n", s));
    vPrn_errorTPM_2file(model.errmat.data(), L, f.errors, "a");
  }
}
