// kelvane's parameter-estimate files (-Pp): every start appends its theta,
// alpha and jump blocks (and, with the error model, its error matrices) under
// a "> start" header, so a later run can read them back start by start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct KvModel;
class KvLineReader;

// One read-back file of an earlier run, read block by block: a header line
// beginning "> start", then `rows` lines of exactly `cols` finite numbers
// each within [low, high]. A missing block stops the run with "I/O error"
// (status 1), a malformed one with "error in reading" (status 2); both name
// the file and line.
class KvBlockReader {
 public:
  explicit KvBlockReader(const std::string& name);
  ~KvBlockReader();
  std::vector<double> block(int64_t rows, int cols, double low, double high);

 private:
  std::unique_ptr<KvLineReader> in_;
};

// -XE: the next block of error matrices (L rows of the nine entries column by
// column) into rows 0..2 of every locus's matrix.
void kvReadErrorMatrices(KvBlockReader& reader, KvModel& model);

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
