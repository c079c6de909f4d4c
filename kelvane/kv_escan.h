// kelvane's genotype-error reports: after each start the expected number of
// wrong genotypes per locus (and the optional per-start file of them), the
// homozygote-exchange accumulation of codes 8 and 40, and after the last start
// the per-locus summary table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct KvModel;
struct KvData;
struct KvTables;
struct KvSettings;

// Run-wide accumulators, sized when the error model is on.
struct KvErrorReport {
  std::vector<double> total;      // [L] expected errors summed over diploids and starts
  std::vector<double> start_sum;  // [L] the same within the current start
  std::vector<double> exchange;   // [L] entry [0][2] summed over starts (codes 8 and 40)
  // -ep: the file of doubted genotypes; with T > 1 the posteriors of true 0
  // and "h" are summed over the starts and listed once after the last.
  std::string probs_name;         // empty without -ep
  double threshold = 1.0;         // -eh
  int T = 1;
  std::vector<float> p0, ph;      // [N][L] with T > 1
};
void kvErrorReportInit(KvErrorReport& report, int64_t L);
// -ep: creates the file with its header line (the posterior sums of T > 1
// are sized by the caller once the data are read).
void kvErrorProbsInit(KvErrorReport& report, const std::string& name, double threshold, int T);
// -ep with T > 1, after the last start: the lines from the averaged posteriors.
void kvWriteAveragedErrorProbs(const KvErrorReport& report, const KvData& data);

// The expected errors of one start under the start's code; with `lderr` the
// start's sums are written to `lderr_name` (created at start 0, appended to
// after). Codes 8 and 40 then accumulate and reset the exchange entries.
void kvExpectedErrors(const KvModel& model, const KvData& data, KvTables& tables, KvErrorReport& report, int code,
                      bool lderr, const std::string& lderr_name, int start);

// Codes 8 and 40 after the expected errors: the exchange entry [0][2] is
// accumulated and the homozygote entries are reset to no exchange.
void kvExchangeReset(KvModel& model, KvErrorReport& report);

// Divides the accumulators by T and writes the summary table; a locus with
// no observed allele or no typed genotype gets "NA" for its rates.
void kvWriteErrorSummary(KvErrorReport& report, const KvData& data, const KvModel& model, int code, bool tpm_columns,
                         int T, const std::string& name);

// The checks of the error-model settings that the run cannot do without.
void kvCheckErrorSettings(const KvSettings& settings);

// The error-site list (-es): loci counted from 1 in the file, returned from
// 0, ascending and without repeats; a locus outside 1..L is refused.
std::vector<int64_t> kvReadErrorSites(const std::string& name, int64_t L);
