// kelvane's files: the name of every file a run reads and writes, planned
// from the settings before anything is read, and the check that no output
// is one of the inputs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv_params.h"
#include "kv_subpop.h"

struct KvSettings;

// The names of one run. A name is empty when its file is off. The outputs
// are the output prefix followed by a fixed suffix; a plan can also be made
// for another prefix (a start's own files, see kvStartFiles).
struct KvFilePlan {
  std::string prefix;
  // Written.
  std::string likelihoods, origchars, kselect;
  std::string hapguess_switch, hapguess_indiv, switchprobs, miss_switch;
  std::string genotypes, haplotypes, missinggt, allgtprobs;
  std::string simulated, sampled, phasedz, freqs, zprobs;
  std::string errsummary, lderr, errorprobs;
  std::string summary, bayes, lrt_imputation;
  KvParamFiles params;
  KvSubpopFiles subpop;
  // Read.
  std::string origchars_in, eparams_in, errsites, assoc_loci;
  KvParamFiles earlier;
  std::vector<std::string> inputs;   // every file read
  std::vector<std::string> outputs;  // every file written, bar the per-diploid files of -Pza and -W
};
KvFilePlan kvPlanFiles(const KvSettings& settings, const std::string& prefix);

// Stops the run when an output is one of the inputs (by name or as the same
// file), before anything is written. The allele letters may be read back
// from the output prefix: they are read whole before anything is written.
void kvCheckFileClashes(const KvFilePlan& plan);

// A file that every random start writes its part of: each start writes it
// anew (the last start's stays), or appends to it; the first start creates it
// unless the run created it before the starts.
struct KvStartFile {
  std::string name;
  bool rewritten = false;
  bool created_before = false;
};
// The files every start writes, in a fixed order (with -Pza and -W one per
// diploid of the N).
std::vector<KvStartFile> kvStartFiles(const KvSettings& settings, const KvFilePlan& plan, int64_t N);

// Every output of a run is written under a temporary name beside its final
// one and moved into place when the run succeeds, so that a run that fails
// (bad input, a full disk) leaves the files of an earlier run as they were
// and no temporary behind. Owned by the run; any thread may stage.
class KvStagedOutputs {
 public:
  KvStagedOutputs() = default;
  KvStagedOutputs(const KvStagedOutputs&) = delete;
  KvStagedOutputs& operator=(const KvStagedOutputs&) = delete;
  // A run that did not commit: every temporary is removed.
  ~KvStagedOutputs();
  // The name to write for the final name `name` (empty stays empty): a
  // temporary in the final file's folder (in the folder of the file a
  // symbolic link points to), or `name` itself when it exists and is no
  // regular file (a device such as /dev/null, a pipe). Stops the run when
  // the name cannot be written: a folder is there, its folder cannot take
  // new files, or its temporary name would be too long.
  std::string stage(const std::string& name);
  // The plan with every output name staged (the inputs stay).
  KvFilePlan stage(const KvFilePlan& plan);
  // Moves every temporary the run wrote over its final name, in the order
  // staged, as a whole: each earlier file is kept under a second name until
  // every move succeeded; when one fails, the earlier files are put back,
  // the outputs that had none are removed, and the run stops naming the
  // file that could not be moved and whatever could not be put back.
  void commit();

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> files_;  // (final, temporary)
  std::unordered_map<std::string, std::string> staged_;      // final -> name to write
};
