// kelvane's random starts. The run state that every start reads (fixed before
// the first start) and the accumulators the starts add to; one start, which
// fits its model and computes everything it contributes on its own; and the
// merge of a start into the run, made in start order so that every file and
// every sum is that of one pass over the starts.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kv_assoc.h"
#include "kv_common.h"
#include "kv_errors.h"
#include "kv_escan.h"
#include "kv_freqs.h"
#include "kv_impute.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_params.h"
#include "kv_plan.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_subpop.h"

struct KvSettings;

// The state of a run from the reading of the inputs to its end. The settings
// are never changed; what the run derives from them and from the data lives
// here.
struct KvRun {
  explicit KvRun(const KvSettings& settings) : s(settings) {}
  const KvSettings& s;
  KvFilePlan files;                 // the final names
  KvStagedOutputs staged;
  KvFilePlan out;                   // the names written: the outputs staged until the run succeeds

  // Inputs.
  KvData data;
  KvPhenotypes phenotypes;
  KvSummaryGroups summary_groups;
  KvErrorPrior prior;               // the error sites; the pseudo-counts are reset at every start

  // Derived values.
  bool error_model = false;         // error-model code above 0
  int start_error_code = -1;        // the code of every start (the scan codes mapped to their M-step's)
  double theta_eps = 0.001;         // d_theta_eps: a tenth of it with the error model, unless code 40
  int elr_itermax = 3;              // iterations of the site re-fit: 1 with the exchange codes 8 and 40
  int K = -9;                       // clusters: given, chosen, or -111 for the schedule
  int chosen_alpha = -1;            // the constant-alpha setting of the K choice, -1 when K is given
  std::vector<int> schedule;        // [T] clusters of every start
  std::vector<int64_t> seeds;       // [500] start seeds
  std::string all_dips, all_haps;   // second-stage flags, all '1'
  int64_t zprob_first = 0, zprob_last = -1;  // loci of the -W files
  KvRandom rng;                     // the run's generator (the starts draw from their own)
  int threads = 1;                  // the threads of the K choice and the starts

  // Earlier estimates read back start by start (negative seed, -XE).
  KvParamReaders params_in;
  std::unique_ptr<KvBlockReader> eparams_in;

  // What the starts add up to, merged in start order.
  KvImputation imputation;
  KvPhaseTallies tallies;
  KvFreqStore hap_freqs;
  KvAssoc assoc;
  KvErrorReport error_report;
  KvModel last_model;               // the last start's (its K and error matrices are reported)
  std::string notconfgeno;          // [N + M][L] '1' marks a low-confidence imputed genotype
};

// One random start: its own generator, model and workspace, its results and
// its part of the files every start writes, under names of its own.
struct KvStart {
  KvStart() = default;
  KvStart(const KvStart&) = delete;
  KvStart& operator=(const KvStart&) = delete;
  ~KvStart();  // removes the start's own files

  int index = 0;
  KvRandom own_rng;
  KvRandom* rng = &own_rng;         // the run's generator with a negative seed (never re-seeded)
  KvModel model;
  KvTables tables;
  int jump_rate_flag = 0, constant_alpha_flag = 1;
  // A read-back that failed: raised where the start reads (0 the parameters,
  // 1 the error matrices), after the start's first messages.
  std::exception_ptr read_error;
  int read_error_at = -1;
  KvFilePlan files;                 // the start's own names of the files every start writes
  std::vector<KvStartFile> own_files, final_files;
  KvMessages messages;

  double ll = 0;
  int iter = 0;
  KvImputation imputation;
  KvPhaseTallies tallies;
  KvFreqStore freqs;
  KvAssocStart assoc;
  KvErrorStart errors;
};

// In start order, before the start runs: the start's K, model and flags,
// its generator, and what it reads back from earlier estimates.
void kvPrepareStart(KvRun& run, KvStart& start, int s);

// The start itself; reads the run and changes only the start.
void kvRunStart(const KvRun& run, KvStart& start);

// In start order, after the start ran: its messages, its line of
// "_finallikelihoods", its part of every accumulator and file.
void kvCommitStart(KvRun& run, KvStart& start);

// The K of every start: the run's K (given or chosen), or with -K-111
// q = T / (KU + 1 - KL) starts per value from KL upward, KU taking the starts
// left over.
std::vector<int> kvKSchedule(const KvSettings& settings, int K);

// The start seeds: the run's seed alone for T < 2, else 500 draws of rand().
std::vector<int64_t> kvStartSeeds(KvRandom& rng, const KvSettings& settings);

// Draws the initial parameters of one start after seeding the generator.
void kvInitialParameters(KvRandom& rng, KvModel& model, const KvSettings& settings, int64_t seed,
                         int jump_rate_flag);

// Adds one start's tallies to the run's: the counts, and the configurations
// new to the run numbered in the order the start first drew them.
void kvAddPhaseTallies(KvPhaseTallies& run, const KvPhaseTallies& start);
