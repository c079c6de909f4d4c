// kelvane's parameter-estimate files (-Pp): every start appends its theta,
// alpha and jump blocks (and, with the error model, its error matrices) under
// a "> start" header, so a later run can read them back start by start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct KvModel;
class KvLineReader;

// One read-back file of an earlier run, read block by block: a header line
// beginning "> start", then `rows` lines of exactly `cols` finite numbers
// each within [low, high] (or accepted by `accept`, given its column, and
// described by `what` in the message). A block must be followed by the end
// of the file, a blank line or the next header, so that a file of another
// number of loci is not misread. A missing block stops the run with "I/O
// error" (status 1), a malformed one with "error in reading" (status 2);
// both name the file and line.
class KvBlockReader {
 public:
  explicit KvBlockReader(const std::string& name);
  ~KvBlockReader();
  std::vector<double> block(int64_t rows, int cols, double low, double high);
  std::vector<double> block(int64_t rows, int cols, const std::function<bool(int, double)>& accept,
                            const std::string& what);

 private:
  bool nextLine(std::string& line);
  std::unique_ptr<KvLineReader> in_;
  std::string pending_;
  bool has_pending_ = false;
};

// -XE: the next block of error matrices (L rows of the nine entries column by
// column) into rows 0..2 of every locus's matrix.
void kvReadErrorMatrices(KvBlockReader& reader, KvModel& model);

// A negative seed: the estimates of an earlier run, read back one block per
// file and group at every start.
struct KvParamReaders {
  std::unique_ptr<KvBlockReader> alpha, theta, r;
};
KvParamReaders kvOpenParamReaders(const std::string& prefix);
// The start's alpha of every group, theta and the jumps of every group: with
// the jump-rate flag 0 the L jump probabilities; with 1 the first value is
// the group's rate at every locus and the jumps follow from the positions.
// Theta must lie in (0, 1) (the deletion cluster's marker -0.5 excepted),
// alpha and jumps in [0, 1], rates be finite and not negative.
void kvReadParams(KvParamReaders& readers, KvModel& model, int jump_rate_flag);

// The allele letters of an earlier run ("_origchars"): exactly 2L letters on
// the first line, else "error in reading" (status 2); a missing file stops
// with "cannot find <name>" (status 1).
void kvReadAlleleLetters(const std::string& name, int64_t L, std::string& letters);

struct KvParamFiles {
  std::string alpha, theta, r, errors;  // errors empty without the error model
};
KvParamFiles kvParamFiles(const std::string& prefix, bool error_model);

// The blocks of start s; at s = 0 the files are created. With the jump-rate
// flag 1 the rates of every group are derived from r and the positions first
// and stored in the model's rate rows (an interval of length 0 keeps the
// group's estimated rate, L = 1 gives 999.0).
void kvWriteParams(const KvParamFiles& files, int s, KvModel& model, int jump_rate_flag,
                   const std::vector<int>& unique_labels);
