/*
 * Runs the random starts of the EM. kvKSchedule and kvStartSeeds fix every start's cluster count
 * and seed up front. Each start then goes through three calls: kvPrepareStart, which builds its
 * model and its exclusive temporary files; kvRunStart, which fits the model and computes
 * everything the start contributes while reading the run and changing only the start; and
 * kvCommitStart, which merges the results and copies the temporary files into the run's staged
 * outputs. Prepare and commit change the shared run and are called in start order. A read-back
 * failure in prepare is held and raised inside kvRunStart.
 */
#include "kv_start.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kv_em.h"
#include "kv_settings.h"

// With K = -111 each start gets KL + start / q, capped at KU; any other K goes to every start.
// Example: T = 20, KL = 10, KU = 12 gives q = 20 / 3 = 6, so starts 0-5 get 10, 6-11 get 11, and
// 12-19 get 12 (the cap catches 18 and 19).
std::vector<int> kvKSchedule(const KvSettings& s, int K) {
  std::vector<int> schedule(s.T, K);
  if (K == -111) {
    const int q = s.T / (s.KU + 1 - s.KL);
    for (int start = 0; start < s.T; ++start) schedule[start] = std::min(s.KL + start / q, s.KU);
  }
  return schedule;
}

// With T < 2 only seeds[0] is set, to the run's seed, and the rest stay 0. Otherwise all 500
// entries are drawn, whatever T is, so the seed of a start does not depend on T.
std::vector<int64_t> kvStartSeeds(KvRandom& rng, const KvSettings& s) {
  std::vector<int64_t> seeds(kMaxStarts, 0);
  if (s.T < 2) {
    seeds[0] = s.S;
  } else {
    for (auto& seed : seeds) seed = rng.rand();
  }
  // Values read from seeds2read.txt replace the leading entries in order; entries past the list
  // keep their drawn values.
  if (s.seeds_from_file) {
    std::vector<int> listed = Read_vector_int2("seeds2read.txt", kMaxStarts);
    for (size_t i = 0; i < listed.size(); ++i) seeds[i] = listed[i];
  }
  return seeds;
}

// Seeding first makes the drawn theta depend only on the seed. Alpha starts uniform at 1 / K.
void kvInitialParameters(KvRandom& rng, KvModel& model, const KvSettings& s, int64_t seed, int jump_rate_flag) {
  rng.srand48(seed);
  const int K = model.K;
  std::fill(model.alpha.begin(), model.alpha.end(), 1.0 / K);
  iInit_theta(rng, model.theta.data(), model.L, K);
  // The deletion cluster D gets theta -0.5 at every locus. Its alpha is zeroed in every group 0..G
  // at every locus except delsnpl, so D can only be entered there.
  if (model.del_cluster >= 0) {
    const int D = model.del_cluster;
    for (int64_t m = 0; m < model.L; ++m) {
      model.theta[m * K + D] = -0.5;
      if (m == s.delsnpl) continue;
      for (int g = 0; g <= model.G; ++g) model.alpha_of(g)[m * K + D] = 0.0;
    }
  }
  vInitialize_jumpparams(model, jump_rate_flag, s.j, s.r);
}

// Removes each of the start's own temporary files when the start is destroyed.
KvStart::~KvStart() {
  for (const KvStartFile& file : own_files) kvRemoveTemporary(file.name);
}

namespace {

// The start's own files, made now and exclusively under a prefix of the
// start's own (".kelvane-<pid>.<start>-" before the output prefix's last
// part); where one of them is taken, all are made again under the next
// prefix (".kelvane-<pid>.<start>_<n>-").
void makeStartFiles(const KvSettings& settings, KvStart& st, int64_t N) {
  std::string tag = ".";
  tag += std::to_string(st.index);
  // Each try plans a whole set of names under variant n. If a name is taken (EEXIST), the files
  // made so far are removed and the next variant is tried. Any other creation error stops the run
  // with status 1, and so does running out of variants.
  for (int n = 0; n < kKvTemporaryTries; ++n) {
    st.files = kvPlanFiles(settings, kvTemporaryName(settings.c_outputprefix, tag, n));
    st.own_files = kvStartFiles(settings, st.files, N);
    size_t made = 0;
    int error = 0;
    for (; made < st.own_files.size(); ++made)
      if ((error = kvCreateTemporary(st.own_files[made].name)) != 0) break;
    if (made == st.own_files.size()) return;
    // Only the files made in this try are removed, so a taken name that belongs to something else
    // is left alone.
    for (size_t k = 0; k < made; ++k) kvRemoveTemporary(st.own_files[k].name);
    const std::string name = st.own_files[made].name;
    st.own_files.clear();
    if (error != EEXIST)
      kvStop(1, "cannot open %s (the file of random start %d: %s)\n", kvShownName(name).c_str(), st.index + 1,
             std::strerror(error));
  }
  kvStop(1, "random start %d: its temporary names beside %s are all taken\n", st.index + 1,
         settings.c_outputprefix.c_str());
}

}  // namespace

void kvPrepareStart(KvRun& run, KvStart& st, int s) {
  const KvSettings& settings = run.s;
  const KvData& data = run.data;
  st.index = s;
  const int K = run.schedule[s];
  // What the thread sized to help other starts goes before the start's own.
  kvReleaseHelperWork();
  // The model and tables are sized to this start's scheduled K, which can differ between starts
  // under -K-111.
  kvModelInit(st.model, data.L, K, data.G, data.pos);
  kvTablesInit(st.tables, data.L, K);
  if (settings.deletions) {
    // The deletion cluster is always the last one, K - 1.
    st.model.del_cluster = K - 1;
    st.model.del_left = settings.delsnpl;
    st.model.del_right = settings.delsnpr;
  }
  kvModelFlags(settings.M, s, settings.T, st.jump_rate_flag, st.constant_alpha_flag);
  // A constant-alpha setting taken from the K choice overrides the one from the model code.
  if (run.chosen_alpha >= 0) st.constant_alpha_flag = run.chosen_alpha;
  makeStartFiles(settings, st, data.N);
  // These are the run's final names for the same files, built through the same call. kvCommitStart
  // pairs own_files[f] with final_files[f].
  st.final_files = kvStartFiles(settings, run.files, data.N);
  // The files of earlier estimates are read block by block, one start after
  // the other.
  try {
    // read_error_at records the stage being read: 0 for the parameters, 1 for the error matrices,
    // and -1 once both succeed. The held exception is raised in kvRunStart after the start's first
    // message.
    if (settings.S < 0) {
      // Never re-seeded: the draws go on from where the last start left off.
      st.rng = &run.rng;
      st.read_error_at = 0;
      vInitialize_jumpparams(st.model, st.jump_rate_flag, settings.j, settings.r);
      kvReadParams(run.params_in, st.model, st.jump_rate_flag);
    }
    if (run.error_model) {
      st.read_error_at = 1;
      vInitialise_errorprobs(run.start_error_code, st.model.errmat, data.L, settings.E);
      if (run.eparams_in) kvReadErrorMatrices(*run.eparams_in, st.model);
    }
    st.read_error_at = -1;
  } catch (...) {
    st.read_error = std::current_exception();
  }
}

namespace {

void raiseReadError(const KvStart& st, int at) {
  // Raises only an error recorded at the given stage, so each failure surfaces where that read
  // belongs.
  if (st.read_error && st.read_error_at == at) std::rethrow_exception(st.read_error);
}

// Expected copies of cluster c at one locus for every diploid.
void writeClusterDoses(const KvModel& model, const KvData& data, KvTables& tables, int cluster, int64_t locus,
                       const std::string& name) {
  KvOutFile out(name, "w");
  const int K = model.K, P = model.pairs();
  std::vector<double> w(P);
  // The dose is 2 P(c,c) plus P(k,c) for each k other than c. Example: K = 2, c = 0, with P(0,0) =
  // 0.5 and P(1,0) = 0.3, gives 1.0 + 0.3 = 1.3.
  for (int64_t i = 0; i < data.N; ++i) {
    Run_fwd_back(model, kvDiploidInput(model, data, i), tables);
    kvPairPosteriors(tables, K, locus, w.data());
    double dose = 0;
    for (int k = 0; k < K; ++k) {
      double v = w[model.pair_index[k * K + cluster]];
      dose += k == cluster ? 2 * v : v;
    }
    out.printf("%lf\n", dose);
  }
  out.close();
}

// The fit: one EM run on the first-stage individuals, then t more
// iterations with everyone. Sets the start's log-likelihood and iterations.
void fitModel(const KvRun& run, KvStart& st, int error_code) {
  const KvSettings& s = run.s;
  // A copy of the run's prior, so resetting the pseudo-counts to a0 and b0 leaves run.prior
  // untouched for later starts.
  KvErrorPrior prior = run.prior;
  prior.pseudo_a = s.pseudo_a0;
  prior.pseudo_b = s.pseudo_b0;
  KvEMSettings em;
  em.tolerance = 1e-9;
  em.jump_rate_flag = st.jump_rate_flag;
  em.constant_alpha_flag = st.constant_alpha_flag;
  em.E = s.E;
  em.O = s.em_O;
  em.r_by_group = s.subpop_labels;
  em.error_code = error_code;
  em.error_prior = run.error_model ? &prior : nullptr;
  em.parconst = s.parconst;
  em.stage = 'y';
  em.min_it_emod = s.min_it_emod;
  em.theta01 = s.theta01;
  em.theta_eps = run.theta_eps;
  em.delsnpl = s.delsnpl;
  st.iter = 0;
  // The first stage gets C - secst_it iterations on the first-stage individuals, and the second
  // gets secst_it on everyone. For example, C = 35 and secst_it = 5 give 30 then 5. Because iter
  // is reset before each stage, it reports only the last one.
  em.maxit = s.C - s.secst_it;
  st.ll = dEM(st.model, run.data, st.tables, em, run.data.round1dips, run.data.round1haps, st.iter);
  if (s.secst_it > 0) {
    st.iter = 0;
    em.maxit = s.secst_it;
    st.ll = dEM(st.model, run.data, st.tables, em, run.all_dips, run.all_haps, st.iter);
  }
}

}  // namespace

void kvRunStart(const KvRun& run, KvStart& st) {
  const KvSettings& s = run.s;
  const KvData& data = run.data;
  KvModel& model = st.model;
  KvTables& tables = st.tables;
  KvRandom& rng = *st.rng;
  const int start = st.index;
  kvMessage(stderr, "\n this is random start no. %d of %d for the EM...\n\n", start + 1, s.T);
  raiseReadError(st, 0);
  // With a negative seed the parameters were already read back in kvPrepareStart, so nothing is
  // drawn here.
  if (s.S >= 0) {
    kvInitialParameters(rng, model, s, run.seeds[start], st.jump_rate_flag);
    kvMessage(stderr, "seed for this start: %ld\n", static_cast<long>(run.seeds[start]));
  }
  raiseReadError(st, 1);
  // With the error model every start uses the run's mapped code, not the code given on the command
  // line.
  const int error_code = run.error_model ? run.start_error_code : s.error_code;
  fitModel(run, st, error_code);

  if (run.error_model) {
    kvExpectedErrors(model, data, tables, run.error_report, st.errors, error_code, st.files.errorprobs,
                     st.files.lderr, start);
    // Exchange codes 40 and 8 reset the model's exchange state after the expected errors are
    // counted.
    if (error_code == 40 || error_code == 8) kvExchangeReset(model, st.errors);
  }
  if (st.ll < 0) kvMessage(stderr, "final loglikelihood: %f\n", st.ll);
  kvMessage(stderr, "iterations: %d\n", st.iter);

  if (s.print_allzprobs) {
    kvMessage(stderr, " Writing all pairs of cluster probabilities to disk... this may take a moment.\n");
    // One file per individual, numbered from 1, each holding only its start header.
    for (int64_t i = 1; i <= data.N; ++i) {
      KvOutFile out(kvFormat("%s_allzprobs.txt_%ld", st.files.prefix.c_str(), static_cast<long>(i)), "w");
      out.printf("> start %d\n", start);
      out.close();
    }
  }
  if (s.print_params) kvWriteParams(st.files.params, start, model, st.jump_rate_flag, data.unique_labels);
  if (s.i_esthapfreqs) {
    kvFreqsInit(st.freqs, data, s.F, s.T);
    kvDrawFreqHaplotypes(rng, st.freqs, model, data, tables, s.error_code, s.i_01input);
  }
  if (!run.error_report.lr.empty())
    kvErrorScan(model, data, run.error_report, st.errors, s.error_code, run.elr_itermax, run.theta_eps);
  if (s.imputation_on) {
    kvImputationInit(st.imputation, data);
    KvClusterFiles cluster_files;
    cluster_files.prefix = st.files.prefix;
    cluster_files.all_pairs = s.print_allzprobs;
    cluster_files.memberships = s.imputation_W;
    cluster_files.first = run.zprob_first;
    cluster_files.last = run.zprob_last;
    vImpute_missing_mpm_recom(model, data, tables, st.imputation, error_code, &cluster_files);
  }
  if (s.H >= 0) {
    kvMessage(stderr, "\n  simulating %d haplotype configurations for each individual...", s.H);
    st.tallies.count_configurations = s.indiv_guess;
    kvPhaseTalliesInit(st.tallies, data);
    KvSampleOutputs outputs;
    outputs.imputing = s.imputation_on;
    outputs.error_code = error_code;
    outputs.noutsamples = s.noutsamples;
    outputs.sampled_file = st.files.sampled;
    outputs.phasedz_file = st.files.phasedz;
    outputs.letters = &data.letters;
    outputs.zero_one = s.i_01input;
    vInferPhase2(rng, model, data, tables, st.tallies, s.H, outputs);
    kvMessage(stderr, " done.\n\n");
  }
  if (s.association) kvAssocStatistics(model, data, tables, run.assoc, st.assoc, error_code);
  // The simulated haplotypes are appended to the start's own file. The message names the run's
  // final file, which receives them at commit.
  if (s.U > 0) {
    kvMessage(stdout, "simulating %ld haplotypes from model: %s\n", static_cast<long>(s.U), run.files.simulated.c_str());
    KvOutFile out(st.files.simulated, "a", "\ncannot open %s \n");
    vSimHaps_frommodel(rng, s.U, model, 0, out);
    out.close();
  }
  if (s.pkk_given) writeClusterDoses(model, data, tables, s.prn1cluster, s.prn1locus, st.files.zprobs);
  if (s.summary_labels) {
    KvClusterFreqs freqs;
    Add_sta_clustfreq(freqs, run.summary_groups, s.summary_step, s.homozygosity, model, data, tables, error_code);
    kvWriteSubpopSummaries(st.files.subpop, freqs, run.summary_groups, start);
  }
  // The workspace is not needed to merge the start: freed before its turn.
  tables = KvTables();
}

void kvAddPhaseTallies(KvPhaseTallies& run, const KvPhaseTallies& st) {
  // Sums element by element over the start's sizes, so each of the run's arrays must be at least
  // as long as the start's.
  for (size_t i = 0; i < st.hets.size(); ++i) {
    for (size_t j = 0; j < st.rel2prev[i].size(); ++j) run.rel2prev[i][j] += st.rel2prev[i][j];
    for (size_t j = 0; j < st.simhets[i].size(); ++j) run.simhets[i][j] += st.simhets[i][j];
    for (int side = 0; side < 2; ++side)
      for (size_t j = 0; j < st.disagree[side][i].size(); ++j) run.disagree[side][i][j] += st.disagree[side][i][j];
  }
  // Configurations new to the run are numbered in the order the start first
  // drew them, after those of the earlier starts.
  for (size_t i = 0; i < st.configurations.size(); ++i) {
    std::vector<std::pair<int64_t, const std::string*>> order;
    for (const auto& [marks, seen] : st.configurations[i]) order.emplace_back(seen.first_seen, &marks);
    std::sort(order.begin(), order.end());
    auto& into = run.configurations[i];
    // Example: the run holds A as 0 and C as 1, and the start first drew B and then A. B is added
    // as 2, and A's count is added to its existing entry.
    for (const auto& [first_seen, marks] : order) {
      auto [entry, added] = into.try_emplace(*marks);
      if (added) entry->second.first_seen = static_cast<int64_t>(into.size()) - 1;
      entry->second.count += st.configurations[i].at(*marks).count;
    }
  }
}

void kvCommitStart(KvRun& run, KvStart& st) {
  const KvSettings& s = run.s;
  const int start = st.index;
  // The held messages are flushed at commit, so the output shows each start's messages in start
  // order.
  st.messages.flush();
  KvOutFile likelihoods(run.out.likelihoods, "a");
  likelihoods.printf("%ld\t%f\n", static_cast<long>(run.seeds[start]), st.ll);
  likelihoods.close();
  if (s.imputation_on) kvAddImputation(run.imputation, st.imputation);
  if (s.H >= 0) kvAddPhaseTallies(run.tallies, st.tallies);
  if (s.i_esthapfreqs) kvAddFreqs(run.hap_freqs, st.freqs);
  if (s.association) kvAssocFold(run.assoc, st.assoc, start);
  if (run.error_model) kvAddErrorStart(run.error_report, st.errors, start);
  for (size_t f = 0; f < st.own_files.size(); ++f) {
    // A file the start had nothing for (sampling off, no group) it did not open.
    if (!kvTemporaryWritten(st.own_files[f].name)) continue;
    const KvStartFile& into = st.final_files[f];
    // The final file is truncated when it is rewritten, or by start 0 when it did not exist
    // before. Every other start appends its part.
    const bool anew = into.rewritten || (start == 0 && !into.created_before);
    kvCopyFile(st.own_files[f].name, run.staged.stage(into.name), anew ? "w" : "a");
    kvRemoveTemporary(st.own_files[f].name);
  }
  // The run keeps the model of the last start committed, whose K and error matrices are reported.
  run.last_model = std::move(st.model);
}
