#include "kv_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "kv_assoc.h"
#include "kv_choosek.h"
#include "kv_coding.h"
#include "kv_common.h"
#include "kv_errors.h"
#include "kv_escan.h"
#include "kv_freqs.h"
#include "kv_impute.h"
#include "kv_jobs.h"
#include "kv_lanes.h"
#include "kv_memory.h"
#include "kv_output.h"
#include "kv_params.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_screen.h"
#include "kv_settings.h"
#include "kv_start.h"
#include "kv_subpop.h"

namespace {

void banner() {
  std::fprintf(stderr, "\nThis is kelvane %s\n\n", c_version);
  std::fprintf(stderr, "Copyright the vorsken toolkit authors.\n");
  std::fprintf(stderr, "Written by the developers of the vorsken toolkit.\n");
  std::fprintf(stderr, "Contact: see the README of the vorsken toolkit.\n");
  std::fprintf(stderr, "Obtain it with the vorsken toolkit sources.\n");
  std::fprintf(stderr, "\n");
}

// The files the run creates before it reads anything, the read-back files
// opened, and the banner, in the order of the historic program.
void createStartFiles(KvRun& run) {
  const KvSettings& s = run.s;
  const KvFilePlan& f = run.out;
  if (!f.lrt_imputation.empty()) KvOutFile(f.lrt_imputation, "w").close();
  if (!f.summary.empty()) KvOutFile(f.summary, "w").close();
  KvOutFile(f.likelihoods, "w").close();
  if (s.S < 0) run.params_in = kvOpenParamReaders(s.c_inputprefix);
  if (s.read_eparams) run.eparams_in = std::make_unique<KvBlockReader>(f.eparams_in);
  banner();
  if (!f.phasedz.empty()) KvOutFile(f.phasedz, "w").close();
  if (!f.errorprobs.empty()) kvErrorProbsInit(run.error_report, f.errorprobs, s.error_report_threshold, s.T);
  if (!f.sampled.empty()) KvOutFile(f.sampled, "w").close();
  if (!f.simulated.empty()) KvOutFile(f.simulated, "w").close();
}

// The data and every auxiliary file, and the checks that need the data.
void readInputs(KvRun& run) {
  const KvSettings& s = run.s;
  KvData& data = run.data;
  kvReadData(s, data);
  if (s.association) run.phenotypes = kvReadPhenotypes(s.phenotype_file, data.N, s.i_pheno_continuous);
  std::vector<int64_t> assoc_loci;
  if (s.assoc_loci_given) {
    assoc_loci = kvReadAssocLoci(s.assoc_loci_file, data.L);
  } else {
    for (int64_t m = 0; m < data.L; ++m) assoc_loci.push_back(m);
  }
  run.assoc.loci = std::move(assoc_loci);
  if (s.summary_labels) kvReadSummaryLabels(s.summary_file, data.N, data.M, run.summary_groups);
  kvReadSubpopLabels(s, data);
  if (run.error_model) {
    run.prior.mnar = s.mnar;
    run.prior.have_file_errsites = s.have_file_errsites;
    if (s.have_file_errsites) run.prior.errsites = kvReadErrorSites(s.errsite_file, data.L);
  }
  if ((s.pkk_given || s.pkm_given) && (s.prn1locus < 0 || s.prn1locus >= data.L))
    kvStop(1, "-Pkm%ld: the locus must be between 1 and %ld\n", static_cast<long>(s.prn1locus + 1),
           static_cast<long>(data.L));
  for (const auto& [option, locus] : {std::pair{"-dl", s.delsnpl}, std::pair{"-dr", s.delsnpr}})
    if (s.deletions && locus >= data.L)
      kvStop(1, "%s%ld: beyond the last locus %ld (loci are counted from 0 here)\n", option,
             static_cast<long>(locus), static_cast<long>(data.L - 1));
  if (s.i_zprob_start >= 0 && s.i_zprob_end >= 0 && s.i_zprob_start < s.i_zprob_end && s.i_zprob_end >= data.L)
    kvStop(1, "-Pze%ld: beyond the last locus %ld\n", static_cast<long>(s.i_zprob_end + 1),
           static_cast<long>(data.L));
  if (kvUsesRateModel(s.M, s.T))
    for (int64_t m = 1; m < data.L; ++m)
      if (data.pos[m] < data.pos[m - 1])
        kvStop(1, "%s: the positions decrease at locus %ld (%g after %g); the jump-rate model of -M%d needs them in "
               "order\n",
               s.genotype_file.c_str(), static_cast<long>(m + 1), data.pos[m], data.pos[m - 1], s.M);
}

// The most clusters the pair index of a start can number: their pairs are
// counted in 32 bits.
constexpr int64_t kMaxClusters = 65535;

// The missing genotypes and heterozygotes of the diploids and the missing
// alleles of the known haplotypes, which size the probabilities and tallies.
struct DataCounts {
  uint64_t missing = 0, hets = 0, missing_alleles = 0;
};

DataCounts dataCounts(const KvData& d) {
  DataCounts c;
  for (const std::string& codes : d.codes)
    for (char code : codes) {
      if (code == 'h') ++c.hets;
      else if (iCountmissing_gt(code) > 0) ++c.missing;
    }
  for (const std::string& hap : d.haps)
    for (char a : hap) c.missing_alleles += a != '0' && a != '1';
  return c;
}

// The genotype probabilities of the missing genotypes and alleles, and the
// phase tallies (per diploid its lists, per heterozygote its index and
// share, per missing genotype its index, count and two fractions).
uint64_t imputationBytes(const DataCounts& c) { return 24 * c.missing + 8 * c.missing_alleles; }
uint64_t talliesBytes(const DataCounts& c, const KvData& d) {
  return 6 * 24 * static_cast<uint64_t>(d.N) + 16 * c.hets + 20 * c.missing + 4 * static_cast<uint64_t>(d.L);
}

// Whether every start runs the likelihood-ratio scan of the error model
// (-el), whose ratios the run keeps for every locus and start.
bool errorScan(const KvRun& run) { return run.error_model && run.s.lr_scan >= 1; }

// What the run's memory depends on, for starts of L loci and K clusters.
KvMemoryShape memoryShape(const KvRun& run, int64_t L, int64_t K) {
  const KvSettings& s = run.s;
  const KvData& d = run.data;
  KvMemoryShape shape;
  shape.L = L;
  shape.K = K;
  shape.G = d.G;
  // The E-step runs the lanes on genotypes without the deletion model, with
  // the error model in the iterations before it enters (-ee<n>).
  const bool lanes = s.input_kind == 'g' && !s.deletions && (!run.error_model || s.min_it_emod > 0);
  shape.lanes = lanes ? kvLaneWidth() : 1;
  shape.sequence_loci = d.L;
  shape.T = s.T;
  shape.thread_bytes = kvThreadBytes();
  shape.draws = s.H > 0 || s.i_esthapfreqs || s.association;
  // A start holds its model, probabilities, tallies, error sums and the
  // E-step's units until its commit; the run sums the probabilities and
  // tallies, marks the doubtful genotypes (-q) and keeps the input codes
  // for -i.
  const DataCounts counts = dataCounts(d);
  const uint64_t N = static_cast<uint64_t>(d.N), entries = kvSizeMul(N, static_cast<uint64_t>(d.L));
  uint64_t job = kvSizeAdd(kvModelBytes(L, K, d.G), kvSizeMul(N + static_cast<uint64_t>(d.M), 256));
  uint64_t once = 0;
  if (s.imputation_on) {
    job = kvSizeAdd(job, imputationBytes(counts));
    once = kvSizeAdd(once, imputationBytes(counts));
  }
  if (s.H >= 0) {
    job = kvSizeAdd(job, talliesBytes(counts, d));
    once = kvSizeAdd(once, talliesBytes(counts, d));
  }
  if (run.error_model) job = kvSizeAdd(job, kvSizeMul(entries, s.error_probs_file && s.T > 1 ? 16 : 8));
  if (s.genothresh > 0) once = kvSizeAdd(once, kvSizeMul(N + static_cast<uint64_t>(d.M), static_cast<uint64_t>(d.L)));
  if (s.indiv_guess) once = kvSizeAdd(once, kvStringBytes(d.L, N));
  // The error report: the expected errors and exchanges per locus, and with
  // -ep over several starts the posteriors of every genotype.
  if (run.error_model)
    once = kvSizeAdd(once, kvSizeAdd(kvSizeMul(static_cast<uint64_t>(d.L), 16),
                                     s.error_probs_file && s.T > 1 ? kvSizeMul(entries, 8) : 0));
  shape.job_data = job;
  shape.run_data = once;
  if (errorScan(run)) {
    shape.scan_starts = s.T;
    for (char kind : d.kind) shape.scan_diploids += kind != 'l';
  }
  if (s.summary_labels) {
    shape.summary_groups = run.summary_groups.G;
    shape.summary_rows = L / s.summary_step;
    shape.summary_loci = s.homozygosity ? L : 0;
  }
  if (s.association) {
    shape.traits = static_cast<int64_t>(run.phenotypes.discrete.size());
    shape.tested_loci = static_cast<int64_t>(run.assoc.loci.size());
    shape.permutations = s.assoc_permutations;
    shape.diploids = d.N;
  }
  if (s.i_esthapfreqs) {
    shape.freq_pairs_per_start = kvFreqsPerRun(s.F, s.T) / s.T;
    // Observed homozygotes are drawn as they are, unless through the error
    // matrices.
    for (const std::string& codes : d.codes)
      shape.free_loci.push_back(run.error_model ? d.L
                                                : d.L - std::count(codes.begin(), codes.end(), '0') -
                                                      std::count(codes.begin(), codes.end(), '2'));
  }
  if (s.indiv_guess && s.H > 0) {
    shape.configurations_per_start = s.H;
    for (const std::string& codes : d.codes) shape.hets.push_back(std::count(codes.begin(), codes.end(), 'h'));
  }
  return shape;
}

// The fits of the K choice: each on a window of W loci with KU clusters at
// most; a fit holds its masking pattern (the window of the analysed
// individuals as read and masked) and its imputed probabilities until its
// commit, and the run sums a candidate's and copies a window to count its
// errors. The stores of the starts are checked with them, before the
// choice.
KvMemoryShape choiceShape(const KvRun& run, int64_t W, int64_t K) {
  KvMemoryShape shape = memoryShape(run, W, K);
  const KvData& d = run.data;
  const uint64_t w = static_cast<uint64_t>(W);
  uint64_t dips = 0, haps = 0;
  for (char c : d.round1dips) dips += c == '1';
  for (char c : d.round1haps) haps += c == '1';
  const bool likelihoods = !d.likes.empty();
  // A window: the rows, their kinds, labels and likelihoods, the positions.
  const uint64_t window = kvSizeAdd(kvSizeAdd(kvStringBytes(W, kvSizeAdd(dips, haps) + 2),
                                              kvSizeMul(kvSizeAdd(dips, haps), (likelihoods ? 24 * w : 0) + 8)),
                                    kvSizeMul(w, 8));
  const uint64_t imputed = kvSizeMul(kvSizeAdd(kvSizeMul(dips, 24), kvSizeMul(haps, 8)), w);
  // Fits have no error model, deletion cluster or summaries: the lanes run.
  shape.lanes = run.s.input_kind == 'g' ? kvLaneWidth() : 1;
  shape.draws = false;
  shape.scan_diploids = shape.scan_starts = 0;
  shape.summary_groups = shape.summary_rows = shape.summary_loci = 0;
  shape.traits = 0;
  shape.job_data = kvSizeAdd(kvSizeMul(window, 2), imputed);
  shape.run_data = kvSizeAdd(shape.run_data, kvSizeAdd(window, imputed));
  return shape;
}

// The memory the settings need against what the process can be given,
// before anything is sized by them. When only the starts side by side are
// too many, fewer threads run them (the results do not depend on it);
// otherwise the run stops, naming the option that needs the most. `option`
// names the setting of K, `start` what a start (or fit) is.
void checkMemory(KvRun& run, const KvMemoryShape& shape, const std::string& option, const std::string& start) {
  const KvSettings& s = run.s;
  const KvMemoryNeed need = kvMemoryNeed(shape);
  const KvMemoryLimit limit = kvMemoryLimit();
  const int threads = run.threads;
  if (need.total(threads) > limit.bytes) {
    if (need.total(1) <= limit.bytes) {
      int fit = threads;
      while (fit > 1 && need.total(fit) > limit.bytes) --fit;
      std::fprintf(stderr, "%d thread%s instead of %d: with the tables of a start (or fit) each, %d threads need %s, "
                           "more than the %s this process can use (%s)\n",
                   fit, fit > 1 ? "s" : "", threads, threads, kvShowSize(need.total(threads)).c_str(),
                   kvShowSize(limit.bytes).c_str(), limit.what.c_str());
      run.threads = fit;
    } else {
      // The part that needs the most names the option.
      struct Part {
        uint64_t bytes;
        std::string what;
      };
      const Part parts[] = {
          {kvSizeAdd(need.start, need.job),
           kvFormat("%s: %s with %ld clusters on %ld loci needs", option.c_str(), start.c_str(),
                    static_cast<long>(shape.K), static_cast<long>(shape.L))},
          {kvSizeAdd(need.freqs_start, need.freqs_run),
           kvFormat("-F%d: the table of the %ld haplotype pairs each diploid draws (sample haplotype frequencies) "
                    "may need",
                    s.F, static_cast<long>(shape.freq_pairs_per_start * s.T))},
          {kvSizeAdd(need.configurations_start, need.configurations_run),
           kvFormat("-i: the haplotype configurations of -H%d samples per diploid in each of %d starts may need", s.H,
                    s.T)},
          {kvSizeAdd(need.scan, need.scan_table),
           kvFormat("-el: the error scan (the passes of %ld diploids on %ld loci a start with %ld clusters keeps, and "
                    "the ratios of %ld starts at every locus) needs",
                    static_cast<long>(shape.scan_diploids), static_cast<long>(shape.L), static_cast<long>(shape.K),
                    static_cast<long>(shape.scan_starts))},
          {need.summary,
           kvFormat("-Xu: the cluster frequencies of %ld summary groups and the whole sample at %ld loci (-Xzi%d)%s "
                    "with %ld clusters, which a start keeps, need",
                    static_cast<long>(shape.summary_groups), static_cast<long>(shape.summary_rows), s.summary_step,
                    shape.summary_loci > 0 ? " and their homozygosity at every locus (-Xh)" : "",
                    static_cast<long>(shape.K))},
          {kvSizeAdd(need.tests_start, need.tests_run),
           kvFormat("-Xc%d: the association tests of %ld trait%s on %ld loci with %d permuted rows each need",
                    s.assoc_permutations, static_cast<long>(shape.traits), shape.traits == 1 ? "" : "s",
                    static_cast<long>(shape.tested_loci), s.assoc_permutations)},
      };
      const Part* most = &parts[0];
      for (const Part& part : parts)
        if (part.bytes > most->bytes) most = &part;
      const uint64_t total = need.total(1);
      kvStop(1, "%s %s%s, more than the %s this process can use (%s)\n", most->what.c_str(),
             kvShowSize(most->bytes).c_str(),
             kvShowSize(total) != kvShowSize(most->bytes) ? (" (the whole run " + kvShowSize(total) + ")").c_str() : "",
             kvShowSize(limit.bytes).c_str(), limit.what.c_str());
    }
  }
  if (shape.K > kMaxClusters)
    kvStop(1, "%s: %s with %ld clusters: more than kelvane can number (at most %ld)\n", option.c_str(), start.c_str(),
           static_cast<long>(shape.K), static_cast<long>(kMaxClusters));
}

// The memory of the fits of the K choice (K = -9) or of the starts.
void checkRunMemory(KvRun& run) {
  const KvSettings& s = run.s;
  const int64_t L = run.data.L;
  if (s.K == -9) {
    checkMemory(run, choiceShape(run, std::min<int64_t>(s.KM, L), s.KU), kvFormat("-KU%d", s.KU),
                "a fit of the K choice (-KM window)");
    // The starts at the largest candidate the choice may give are checked
    // before it runs, too.
    const int step = std::min(s.KI, s.KU - s.KL);
    const int largest = step > 0 ? s.KL + (s.KU - s.KL) / step * step : s.KL;
    checkMemory(run, memoryShape(run, L, largest), kvFormat("-KU%d", s.KU),
                "a random start at the largest K the choice can give");
    checkMemory(run, choiceShape(run, L, largest), kvFormat("-KU%d", s.KU),
                "a fit of the weight setting (every locus) at the largest K the choice can give");
  } else if (s.K == -111)
    checkMemory(run, memoryShape(run, L, s.KU), kvFormat("-KU%d", s.KU), "a random start (-K-111)");
  else
    checkMemory(run, memoryShape(run, L, s.K), kvFormat("-K%d", s.K), "a random start");
}

// The files whose size the settings fix (-U, -s) against the room on their
// file systems, before any start writes them: such a run would fill the
// disk, after hours, only to fail at its end. Devices (/dev/null) have no
// room to check.
void checkDiskRoom(const KvRun& run) {
  const KvSettings& s = run.s;
  const KvData& d = run.data;
  const uint64_t T = static_cast<uint64_t>(s.T);
  struct Output {
    std::string option, what, name;
    uint64_t bytes;
  };
  std::vector<Output> outputs;
  if (s.U > 0)
    outputs.push_back({kvFormat("-U%d", s.U), "the simulated haplotypes", run.out.simulated,
                       kvSizeMul(kvSizeMul(static_cast<uint64_t>(s.U), static_cast<uint64_t>(d.L) + 1), T)});
  if (!run.out.sampled.empty() && s.H >= 0)
    outputs.push_back({kvFormat("-s (%d samples per start, -H%d)", std::max(0, s.noutsamples), s.H),
                       "the sampled haplotypes",
                       run.out.sampled,
                       kvSizeMul(kvSampledBytes(std::max(0, s.noutsamples), 2 * d.N + d.M, d.L), T)});
  for (const Output& o : outputs) {
    struct stat info;
    struct statvfs room;
    if (stat(o.name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || statvfs(o.name.c_str(), &room) != 0) continue;
    const uint64_t free = kvSizeMul(room.f_bavail, room.f_frsize);
    if (o.bytes > free)
      kvStop(1, "%s: %s of %d starts take %s in %s, more than the %s free there\n", o.option.c_str(), o.what.c_str(),
             s.T, kvShowSize(o.bytes).c_str(), kvShownName(o.name).c_str(), kvShowSize(free).c_str());
  }
}

// K = -9: the number of clusters chosen by masking, then the constant-alpha
// setting at the chosen K.
void chooseK(KvRun& run) {
  const KvSettings& s = run.s;
  run.K = s.K;
  if (s.K != -9) return;
  KvChooseK choice;
  choice.KP = s.KP;
  choice.KU = s.KU;
  choice.KL = s.KL;
  choice.step = std::min(s.KI, s.KU - s.KL);
  choice.KS = s.KS;
  choice.KT = s.KT;
  choice.width = s.KM;
  choice.C = s.C;
  int unused_alpha = 0;
  kvModelFlags(s.M, 0, s.T, choice.jump_rate_flag, unused_alpha);
  choice.file = run.out.kselect;
  run.K = iChooseK(run.rng, choice, run.data, run.threads);
  std::fprintf(stderr, "\nK selected: \t\t\t %d\n", run.K);
  kvCheckChosenK(s, run.K);
  // The fits of the weight setting run on every locus, then the starts.
  const std::string chosen = kvFormat("K = %d chosen (-KL%d to -KU%d)", run.K, s.KL, s.KU);
  checkMemory(run, choiceShape(run, run.data.L, run.K), chosen, "a fit of the weight setting (every locus)");
  checkMemory(run, memoryShape(run, run.data.L, run.K), chosen, "a random start");
  choice.KU = choice.KL = run.K;
  choice.step = 1;
  choice.KS = 1;
  choice.width = run.data.L;
  choice.alpha_settings = {0, 1};
  choice.mode = "a";
  iChooseK(run.rng, choice, run.data, run.threads);
  run.chosen_alpha = choice.chosen_alpha;
}

// The messages before the first start, the start seeds and the run-wide
// accumulators.
void prepareStarts(KvRun& run) {
  const KvSettings& s = run.s;
  const KvData& data = run.data;
  run.schedule = kvKSchedule(s, run.K);
  if (run.chosen_alpha < 0 && run.K >= 1) {
    std::fprintf(stderr, "\nK selected (by user): \t\t %d\n", run.K);
  } else if (run.K == -111) {
    std::fprintf(stderr, "values of K to be used:\n");
    for (int k : run.schedule) std::fprintf(stderr, "%d ", k);
    std::fprintf(stderr, "\n");
  }

  std::fprintf(stderr, "seed: \t\t\t %ld\n", static_cast<long>(s.S));
  std::fprintf(stderr, "no. EM starts: \t\t %d\n", s.T);
  std::fprintf(stderr, "EM iterations: \t\t %d\n", s.C);
  std::fprintf(stderr, "no. haps from posterior: %d\n", s.H);
  if (!s.subpop_labels) std::fprintf(stderr, "NOT ");
  std::fprintf(stderr, "using subpopulation labels\n");
  if (run.error_model) std::fprintf(stderr, "using model for genotype errors\n");
  if (run.error_model && s.error_code != 40 && kvIsScanCode(s.error_code))
    std::fprintf(stderr, "calculating LRTs for each site: genotyping errors\n");
  if (s.deletions) std::fprintf(stderr, "modelling the presence of deletions\n");
  std::fprintf(stderr, "\n");

  run.seeds = kvStartSeeds(run.rng, s);
  run.all_dips.assign(data.N, '1');
  run.all_haps.assign(data.M, '1');
  if (s.imputation_on) kvImputationInit(run.imputation, data);
  run.tallies.count_configurations = s.indiv_guess;
  if (s.H >= 0) kvPhaseTalliesInit(run.tallies, data);
  if (s.i_esthapfreqs) kvFreqsInit(run.hap_freqs, data, s.F, s.T);
  if (s.i_zprob_start < 0 || s.i_zprob_end < 0 || s.i_zprob_start >= s.i_zprob_end) {
    run.zprob_first = 0;
    run.zprob_last = data.L - 1;
  } else {
    run.zprob_first = s.i_zprob_start;
    run.zprob_last = s.i_zprob_end;
  }
  if (s.association) kvAssocInit(run.rng, run.assoc, run.phenotypes.discrete, run.assoc.loci, s.assoc_permutations);
  if (s.genothresh > 0) run.notconfgeno.assign((data.N + data.M) * data.L, '0');
  if (run.error_model) {
    kvErrorReportInit(run.error_report, data.L, errorScan(run) ? s.T : 0);
    if (s.error_probs_file && s.T > 1) {
      run.error_report.p0.assign(static_cast<size_t>(data.N) * data.L, 0.0f);
      run.error_report.ph.assign(static_cast<size_t>(data.N) * data.L, 0.0f);
    }
  }
}

// The averaged genotype probabilities and their files (-Pm, -Pa).
void writeProbabilities(KvRun& run) {
  const KvSettings& s = run.s;
  const KvData& data = run.data;
  KvImputation& imputation = run.imputation;
  kvImputationAverage(imputation, s.T);
  if (s.i_printgtprobs)
    vPrint_gtprobs(data.codes, data.N, data.L, imputation.p0.data(), imputation.p1.data(), imputation.p2.data(),
                   run.out.missinggt);
  if (s.print_allgtprobs)
    vPrint_gtprobs2(data.codes, data.N, data.L, imputation.p0.data(), imputation.p1.data(), imputation.p2.data(),
                    data.letters, run.out.allgtprobs);
}

KvWriteOptions writeOptions(const KvSettings& s) {
  KvWriteOptions options;
  options.simplify = s.i_simplifyoutput;
  options.zero_one = s.i_01input;
  options.genothresh = s.genothresh;
  options.command_line = &s.command_line;
  return options;
}

// "_hapguess_switch.out": the phase that minimises the switch error, with
// the predicted switch error (-w).
void writeSwitchGuess(KvRun& run, const KvSwitchSummary& summary, double samples) {
  const KvSettings& s = run.s;
  const KvData& data = run.data;
  const KvWriteOptions options = writeOptions(s);
  const std::string& name = run.out.hapguess_switch;
  vInit_outputfile(name, options, run.last_model.K, s.S, "minimize switch error");
  if (s.switch_files) {
    // With no adjacent heterozygotes or no samples there is no estimate.
    const bool any = samples > 0;
    std::printf("predicted switch error: %s\n", kvPredictedSwitchError(summary, any, false).c_str());
    if (!s.i_simplifyoutput) {
      KvOutFile out(name, "a");
      out.printf("BEGIN PREDICTED ERROR\n");
      out.printf("switch error: %s\n", kvPredictedSwitchError(summary, any, true).c_str());
      out.printf("possible switches: %d\n", static_cast<int>(summary.pairs));
      out.printf("END PREDICTED ERROR\n\n");
      out.close();
    }
  }
  vPrn_3D_asMat_2file(data.codes, data.N, data.L, name, "a", data.letters, s.subpop_labels, data.labels_original,
                      data.labels, data.idlines, run.notconfgeno, options);
}

// -i: from the input codes again, the configuration drawn most often.
void writeIndividualGuess(KvRun& run, std::vector<std::string> input_codes) {
  const KvSettings& s = run.s;
  KvData& data = run.data;
  const bool sampled = s.H >= 0;
  data.codes = std::move(input_codes);
  int64_t next = 0;
  for (int64_t i = 0; i < data.N; ++i) {
    if (sampled) vPhaseData_givSummary(i, data.codes[i], kvMostFrequentConfiguration(i, run.tallies), run.tallies);
    if (s.imputation_on) {
      next = iImpute_gtfor_indi(i, data.L, data.codes[i], run.imputation, next, s.genothresh, run.notconfgeno);
      if (sampled) vPhase_imputedgenotypes(i, data.codes[i], run.tallies);
    }
  }
  if (!sampled) return;
  const std::string& name = run.out.hapguess_indiv;
  const KvWriteOptions options = writeOptions(s);
  vInit_outputfile(name, options, run.last_model.K, s.S, " minimizing individual error");
  vPrn_3D_asMat_2file(data.codes, data.N, data.L, name, "a", data.letters, s.subpop_labels, data.labels_original,
                      data.labels, data.idlines, run.notconfgeno, options);
}

// The imputed known haplotypes and, with H < 0, the imputed genotypes.
void writeImputed(KvRun& run) {
  const KvSettings& s = run.s;
  KvData& data = run.data;
  const KvWriteOptions options = writeOptions(s);
  iImpute_haps(data.haps, data.L, run.imputation.hap1);
  if (!s.i_01input) vPrepare_data_toprint(data.haps, data.letters);
  if (data.M > 0)
    vPrn_haps_2file(data.haps, data.M, data.L, run.out.haplotypes, "w", s.subpop_labels, data.labels_original,
                    data.labels, data.idlines, data.N, options);
  if (s.H >= 0) return;
  const std::string& name = run.out.genotypes;
  std::fprintf(stderr, "writing imputed genotypes: ");
  std::fprintf(stderr, "%s\n", run.files.genotypes.c_str());
  vInit_outputfile(name, options, run.last_model.K, s.S, " imputed genotypes");
  if (s.plain_matrix)
    vPrn_2Dcharmatrix_2file(data.codes, data.N, data.L, name);
  else
    vPrn_3D_asMat_2file(data.codes, data.N, data.L, name, "a", data.letters, s.subpop_labels, data.labels_original,
                        data.labels, data.idlines, run.notconfgeno, options);
}

// After the last start: the averaged imputation probabilities and their
// files, the best-guess phase and the most probable code of every missing
// genotype, and the files that show them.
void writeGuesses(KvRun& run) {
  const KvSettings& s = run.s;
  KvData& data = run.data;
  if (s.imputation_on) writeProbabilities(run);
  // The individual guess starts again from the input codes.
  std::vector<std::string> input_codes;
  if (s.indiv_guess) input_codes = data.codes;
  const bool sampled = s.H >= 0;
  const double samples = static_cast<double>(s.H) * s.T;
  std::unique_ptr<KvOutFile> miss_switch;
  if (s.switch_files && sampled) {
    kvWriteSwitchProbs(run.tallies, data.L, run.out.switchprobs);
    miss_switch = std::make_unique<KvOutFile>(run.out.miss_switch, "w");
  }
  KvSwitchSummary summary;
  int64_t next = 0;
  for (int64_t i = 0; i < data.N; ++i) {
    if (sampled) kvApplyBestMarks(i, data.codes[i], run.tallies, samples, summary, miss_switch.get());
    if (s.imputation_on) {
      next = iImpute_gtfor_indi(i, data.L, data.codes[i], run.imputation, next, s.genothresh, run.notconfgeno);
      if (sampled) vPhase_imputedgenotypes(i, data.codes[i], run.tallies);
    }
  }
  if (miss_switch) miss_switch->close();
  if (sampled) writeSwitchGuess(run, summary, samples);
  if (s.indiv_guess) writeIndividualGuess(run, std::move(input_codes));
  if (s.imputation_on) writeImputed(run);
}

// The files written after the last start, in the order of the historic
// program.
void writeAfterStarts(KvRun& run) {
  const KvSettings& s = run.s;
  const KvFilePlan& f = run.out;
  const KvData& data = run.data;
  KvOutFile origchars(f.origchars, "w");
  for (int64_t m = 0; m < data.L; ++m) origchars.printf("%c%c", data.letters[2 * m], data.letters[2 * m + 1]);
  origchars.put('\n');
  origchars.close();
  if (s.association && !s.i_pheno_continuous) kvWriteAssocSummary(run.assoc, s.T, f.summary);
  if (run.error_model) kvWriteAveragedErrorProbs(run.error_report, data);
  if (s.association_flag && s.i_pheno_continuous)
    kvWriteBayesFactors(static_cast<int>(run.phenotypes.continuous.size()), data.L, f.bayes);
  if (run.error_model)
    kvWriteErrorSummary(run.error_report, data, run.last_model, s.error_code, s.error_tpm_columns, s.T,
                        f.errsummary);
  if (s.i_esthapfreqs) kvWriteFreqs(run.hap_freqs, data, s.f, f.freqs);
  writeGuesses(run);
}

// The values the run derives from the settings alone.
void deriveSettings(KvRun& run) {
  const KvSettings& s = run.s;
  run.error_model = s.error_code > 0;
  run.start_error_code = run.error_model ? kvStartErrorCode(s.error_code) : s.error_code;
  run.theta_eps = s.d_theta_eps;
  if (run.error_model && s.error_code != 40) run.theta_eps /= 10;
  run.elr_itermax = s.elr_itermax;
  if (run.error_model && (run.start_error_code == 40 || run.start_error_code == 8)) run.elr_itermax = 1;
}

// Runs one step of the run; an allocation that fails in it stops the run
// naming what was being sized.
template <class Step>
void sized(const std::string& what, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc& e) {
    kvStop(1, "malloc err: %s\n%s\n", e.what(), what.c_str());
  }
}

// The T random starts on the cores the process may use, committed in start
// order; the threads beyond the starts running help with their E-steps. A
// negative seed never re-seeds: its starts draw one after the other from the
// run's generator, on one thread.
void runStarts(KvRun& run, const std::string& sizes) {
  const KvSettings& s = run.s;
  const int threads = run.threads;
  std::vector<std::unique_ptr<KvStart>> starts(s.T);
  auto what = [&](int64_t i) {
    return kvFormat("random start %d: K = %d clusters (-K), %s", static_cast<int>(i + 1), run.schedule[i],
                    sizes.c_str());
  };
  kvOrderedJobs(
      s.T, threads,
      [&](int64_t i) {
        sized(what(i), [&] {
          starts[i] = std::make_unique<KvStart>();
          kvPrepareStart(run, *starts[i], static_cast<int>(i));
        });
      },
      [&](int64_t i) {
        KvStart& start = *starts[i];
        // Beside other starts, the start's messages wait for its turn.
        std::unique_ptr<KvMessageScope> held;
        if (threads > 1) held = std::make_unique<KvMessageScope>(start.messages);
        sized(what(i), [&] { kvRunStart(run, start); });
      },
      [&](int64_t i, bool failed) {
        if (starts[i]) {
          if (failed) starts[i]->messages.flush();
          else sized(what(i), [&] { kvCommitStart(run, *starts[i]); });
        }
        starts[i].reset();
      });
}

// The message of a failed write on standard output (a full disk, a pipe
// whose reader is gone): before the moves the outputs stay as they were,
// after them they are in place.
std::string standardOutputFault(int error, bool moved) {
  return kvFormat("cannot write the standard output%s%s%s: the run's messages are lost, and %s\n", error ? " (" : "",
                  error ? std::strerror(error) : "", error ? ")" : "",
                  moved ? "its output files are in place" : "its output files are not moved into place");
}

// Whether the messages on standard output could not all be written (text
// held before they were routed is written later than its call), with the
// error (0 when none is known).
bool standardOutputFailed(int& error) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  error = errno;
  const int held = kvScreenOutError();
  if (held != 0) error = held;
  return !flushed || std::ferror(stdout) || held != 0;
}

// A failed write of the messages on standard output ends the run with
// status 1, as a failed write of a file does.
void checkStandardOutput() {
  int error = 0;
  if (standardOutputFailed(error)) throw KvExit{1, standardOutputFault(error, false)};
}

// For tests only: KELVANE_TEST_PAUSE_AT_MOVES=<seconds> makes the run wait
// before its first output moves into place, once every earlier file has its
// second name, saying so on standard error (where a test can block a move,
// replace a temporary the run wrote or a second name it made), and
// again after the last (where a signal must wait for the end of the run),
// there with a line on standard output (which a test can make fail after
// the moves).
void pauseForTests(bool moved) {
  const char* pause = std::getenv("KELVANE_TEST_PAUSE_AT_MOVES");
  double seconds = 0;
  if (!pause || !kvParseReal(pause, 0, 60, seconds)) return;
  if (!moved) std::fprintf(stderr, "pausing %g s before the moves (KELVANE_TEST_PAUSE_AT_MOVES)\n", seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (moved) std::printf("paused %g s after the moves (KELVANE_TEST_PAUSE_AT_MOVES)\n", seconds);
}

// The thread that removes the temporaries on a signal; one that cannot
// start (the address space left too small for its stack) is refused like
// any other need beyond the process's memory, with status 1.
void startSignalThread() {
  try {
    kvRemoveTemporariesOnSignals();
  } catch (const std::system_error& e) {
    const KvMemoryLimit limit = kvMemoryLimit();
    const uint64_t stack = kvStackBytes();
    if (limit.bytes < kvSizeAdd(stack, uint64_t{16} << 20))
      kvStop(1, "cannot start the thread that removes the temporary files on a signal (%s): its stack needs %s, and "
                "the %s this process can use (%s) are too little for kelvane\n",
             e.what(), kvShowSize(stack).c_str(), kvShowSize(limit.bytes).c_str(), limit.what.c_str());
    kvStop(1, "cannot start the thread that removes the temporary files on a signal: %s\n", e.what());
  }
}

// A standard stream the run was started without (2>&-, >&-, <&-) gets
// /dev/null before anything is opened: otherwise the first file opened would
// take its descriptor, and the messages meant for the screen would go into
// that file. The run goes on, its screen text discarded as asked. False
// when /dev/null cannot be opened (said on standard error, if it is there).
bool nullForClosedStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: those below are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null == fd) continue;
    std::fprintf(stderr, "kelvane: cannot open /dev/null for the closed standard stream %d: %s\n", fd,
                 null < 0 ? std::strerror(errno) : "another descriptor was given");
    if (null >= 0) ::close(null);
    return false;
  }
  return true;
}

// Stages the outputs, reads the input, and checks and stages the
// per-diploid files (named once the input is read). A refusal on the way:
// the messages held until then (the labels read) go out before its own,
// standard output's into no stream that an output staged or named by then
// goes into.
void stageAndRead(KvRun& run) {
  const KvSettings& s = run.s;
  std::vector<KvPlannedFile> per_diploid;
  try {
    run.out = run.staged.stage(run.files);
    createStartFiles(run);
    sized("reading " + s.genotype_file, [&] { readInputs(run); });
    per_diploid = kvPerDiploidFiles(s, run.files, run.data.N);
    // The per-diploid files too are checked before anything long runs, and
    // before any of them is opened.
    kvCheckFileClashes(run.files, per_diploid);
    kvCheckStartFileNames(s, run.data.N);
    kvCheckHeldFiles(run.files, per_diploid, kvStartFiles(s, run.files, run.data.N),
                     std::min<int64_t>(s.T, kvJobsInFlight(run.threads)));
    for (const KvStartFile& file : kvStartFiles(s, run.files, run.data.N)) run.staged.stage(file.name);
  } catch (...) {
    kvScreenRefused(run.staged.carries(1, per_diploid), run.staged.carries(2, per_diploid));
    throw;
  }
}

}  // namespace

void kvRunProgram(int argc, char** argv, int64_t clock_seed) {
  const KvSettings s = kvSettings(argc, argv, clock_seed);
  KvRun run(s);
  run.threads = kvThreadCount();
  kvFixHeldBudget(run.threads);
  // A negative seed reads earlier estimates back and seeds with its negation.
  run.rng.srand48(s.S < 0 ? -s.S : s.S);
  run.rng.srand(static_cast<uint32_t>(s.S < 0 ? -s.S : s.S));
  deriveSettings(run);
  run.files = kvPlanFiles(s, s.c_outputprefix);
  kvCheckFileClashes(run.files);
  kvCheckHeldFiles(run.files);
  stageAndRead(run);
  // Every output is staged: the streams that carry one are known, and the
  // messages held until now go out, each where it may.
  kvScreenRoute(run.staged.carries(1), run.staged.carries(2));
  checkRunMemory(run);
  checkDiskRoom(run);
  const KvData& data = run.data;
  const std::string sizes = kvFormat("%ld diploids, %ld haplotypes, %ld loci", static_cast<long>(data.N),
                                     static_cast<long>(data.M), static_cast<long>(data.L));
  sized(kvFormat("choosing K: fits of -KL%d to -KU%d clusters on windows of %ld loci (-KM%ld), -KS%d patterns, -KT%d "
                 "runs each (%s)",
                 s.KL, s.KU, static_cast<long>(std::min<int64_t>(s.KM, data.L)), static_cast<long>(s.KM), s.KS, s.KT,
                 sizes.c_str()),
        [&] { chooseK(run); });
  sized("the accumulators of the starts (" + sizes + ")", [&] { prepareStarts(run); });
  runStarts(run, sizes);
  sized("the files after the starts (" + sizes + ")", [&] { writeAfterStarts(run); });
  // Messages that could not be written fail the run before any output is
  // replaced.
  checkStandardOutput();
  kvHoldSignalsToTheEnd();
  run.staged.pauseBeforeMoves([] { pauseForTests(false); });
  run.staged.commit();
  pauseForTests(true);
}

int kvMain(int argc, char** argv) {
  // The run holds a descriptor on each file it makes (and on each earlier
  // output it keeps): it may open as many as the hard limit allows. No
  // descriptor of kelvane's goes to select(), whose sets end at 1024.
  kvRaiseDescriptorLimit();
  if (!nullForClosedStreams()) return 1;
  // A pipe whose reader is gone fails the write (EPIPE), and a file grown to
  // the size limit (ulimit -f) fails it too (EFBIG), as a full disk does,
  // instead of ending the process without a word and with its temporaries
  // left behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Every block of 128 KiB or more is mapped on its own and unmapped when
  // freed: the allocator's threshold stays fixed instead of growing to the
  // largest block freed, which would leave large freed blocks in the heap
  // beside the next ones (more than the memory check counts).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The messages wait until the streams that carry outputs are known.
  kvScreenHold();
  try {
    startSignalThread();
    kvRunProgram(argc, argv, static_cast<int64_t>(std::time(nullptr)));
  } catch (const KvExit& e) {
    kvScreenFault(e.message);
    return e.status;
  } catch (const std::bad_alloc& e) {
    kvScreenFault(kvFormat("malloc err: %s\n", e.what()));
    return 1;
  } catch (const std::exception& e) {
    kvScreenFault(kvFormat("kelvane: %s\n", e.what()));
    return 1;
  }
  // Every output is in place: a write that fails now says so.
  int error = 0;
  if (standardOutputFailed(error)) {
    kvScreenFault(standardOutputFault(error, true));
    return 1;
  }
  return 0;
}
