// kelvane's genotype-error reports: after each start the expected number of
// wrong genotypes per locus (and the optional per-start file of them), the
// homozygote-exchange accumulation of codes 8 and 40, the per-site
// likelihood-ratio scan of -el, and after the last start the per-locus
// summary table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct KvModel;
struct KvData;
struct KvTables;
struct KvSettings;

// Run-wide accumulators, sized when the error model is on.
struct KvErrorReport {
  std::vector<double> total;      // [L] expected errors summed over diploids and starts
  std::vector<double> exchange;   // [L] entry [0][2] summed over starts (codes 8 and 40)
  // -ep: the file of doubted genotypes; with T > 1 the posteriors of true 0
  // and "h" are summed over the starts and listed once after the last.
  std::string probs_name;         // empty without -ep
  double threshold = 1.0;         // -eh
  int T = 1;
  std::vector<float> p0, ph;      // [N][L] with T > 1
  // -el: per locus the log-likelihood ratio of every start (columns 0..T-1)
  // and their sum (column T); empty without -el.
  std::vector<double> lr;         // [L][T+1]
  int lr_starts = 0;              // T of the table
};
// Sizes the per-locus sums; with `lr_starts` > 0 also the ratio table.
void kvErrorReportInit(KvErrorReport& report, int64_t L, int lr_starts = 0);
// -ep: creates the file with its header line (the posterior sums of T > 1
// are sized by the caller once the data are read).
void kvErrorProbsInit(KvErrorReport& report, const std::string& name, double threshold, int T);
// -ep with T > 1, after the last start: the lines from the averaged posteriors.
void kvWriteAveragedErrorProbs(const KvErrorReport& report, const KvData& data);

// What one start adds to the report. A start computes it on its own; the run
// adds it to the report in start order (kvAddErrorStart), so that every sum
// is formed in the order of one pass over the starts.
struct KvErrorStart {
  std::vector<double> errors;     // [N][L] expected wrong genotypes of each typed genotype, 0 elsewhere
  std::vector<double> start_sum;  // [L] their sum over the diploids
  std::vector<float> p0, ph;      // [N][L] posteriors of true 0 and "h", with the report's sums
  std::vector<double> exchange;   // [L] entry [0][2] of codes 8 and 40, else empty
  std::vector<double> lr;         // [L] the start's column of the ratio table, empty without -el
  bool scanned = false;           // whether the column holds ratios (else 99.0)
};

// The expected errors of one start under the start's code. With T = 1 and
// -ep the doubted genotypes are written to `probs_name`; with `lderr_name`
// not empty the start's sums are written there (created at start 0,
// appended to after).
void kvExpectedErrors(const KvModel& model, const KvData& data, KvTables& tables, const KvErrorReport& report,
                      KvErrorStart& start, int code, const std::string& probs_name, const std::string& lderr_name,
                      int start_index);

// Codes 8 and 40 after the expected errors: the exchange entry [0][2] is
// kept for the report and the homozygote entries are reset to no exchange.
void kvExchangeReset(KvModel& model, KvErrorStart& start);

// The scan of one start (-el): the start's column is 99.0 at every locus;
// with a scan code every locus gets full - site[m] instead (site[m] - full
// under code 40, where positive values favour exchanged homozygotes).
// Returns whether the code scanned.
bool kvErrorScan(KvModel& model, const KvData& data, const KvErrorReport& report, KvErrorStart& start, int run_code,
                 int itermax, double theta_eps);

// Adds start s to the report: its expected errors, posterior sums and
// exchange entries, and its column of the ratio table (at start 0 the sum
// column is reset; a scanned column is added to it).
void kvAddErrorStart(KvErrorReport& report, const KvErrorStart& start, int s);

// The scan itself. Its log-likelihoods are those of the diploids (known
// haplotypes, which have no error model, take no part): `full` that of the
// fitted model, site[m] that with the error model switched off at site m
// (under code 40: the site's homozygotes exchanged) and theta[m] re-fitted
// for `itermax` iterations; loci 0 and L-1 are not scanned and hold 0. The
// model is left as it was found.
void calc_gterr_lr(KvModel& model, const KvData& data, int run_code, int itermax, double theta_eps,
                   std::vector<double>& site, double& full);

// The scan's state, open for the tests. Backward rows are kept only every
// second locus (checkpoints); a block of loci 2b .. 2b + s is recomputed from
// its checkpoint when the sweep reaches it.
struct KvScanContext {
  KvModel* model = nullptr;
  const KvData* data = nullptr;
  int run_code = 0, itermax = 1;
  double theta_eps = 0;
  int64_t L = 0, blocks = 0, block = -1;
  int K = 0, P = 0;
  std::vector<int64_t> individuals;  // the diploids scanned
  std::unique_ptr<double[]> checkpoints;  // [n][blocks][P+1], entry P the row's log-normaliser
  std::vector<double> rows;          // [n][3][P+1] rows of the current block, same layout
  std::vector<double> fwd;           // [n][P+1] forward row of the locus before the site
  std::vector<int> fwd_exp;          // [n]
  std::vector<double> bracket;       // [n][P+1] the forward step into the site before its emission
  std::vector<int> bracket_exp;      // [n]
  std::vector<double> num, den, post, row, ones, e, eb, S, W;  // workspaces
};
void kvScanInit(KvScanContext& ctx, KvModel& model, const KvData& data, int run_code, int itermax,
                double theta_eps);
// One backward pass per individual, keeping the checkpoints.
void kvScanCheckpoints(KvScanContext& ctx);
// The rows of block b from its checkpoint; at b = 0 also the forward row of
// locus 0.
void kvScanBlock(KvScanContext& ctx, int64_t b);
// Backward row of locus m (in the current block) of the j-th individual
// scanned: P values, then the log-normaliser.
const double* kvScanBackwardRow(const KvScanContext& ctx, size_t j, int64_t m);
// The re-fit of theta[m] with the site's code (-1: no error model; 40: the
// matrix as set by the caller): exactly ctx.itermax iterations; returns the
// log-likelihood computed in the last one (0 without individuals). theta[m]
// is left re-fitted.
double fwd_reest_theta(KvScanContext& ctx, int64_t m, int site_code);

// Divides the accumulators by T and writes the summary table; a locus with
// no observed allele or no typed genotype gets "NA" for its rates. With the
// ratio table the log-likelihood-ratio columns follow (0 at the first and the
// last locus).
void kvWriteErrorSummary(KvErrorReport& report, const KvData& data, const KvModel& model, int code, bool tpm_columns,
                         int T, const std::string& name);

// The checks of the error-model settings that the run cannot do without.
void kvCheckErrorSettings(const KvSettings& settings);

// The error-site list (-es): loci counted from 1 in the file, returned from
// 0, ascending and without repeats; a locus outside 1..L is refused.
std::vector<int64_t> kvReadErrorSites(const std::string& name, int64_t L);
