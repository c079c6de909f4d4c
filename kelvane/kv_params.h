// kelvane's parameter-estimate files (-Pp): every start appends its theta,
// alpha and jump blocks (and, with the error model, its error matrices) under
// a "> start" header, so a later run can read them back start by start.
#pragma once

#include <string>
#include <vector>

struct KvModel;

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
