#include "kv_run.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "kv_assoc.h"
#include "kv_choosek.h"
#include "kv_errors.h"
#include "kv_escan.h"
#include "kv_common.h"
#include "kv_freqs.h"
#include "kv_impute.h"
#include "kv_output.h"
#include "kv_params.h"
#include "kv_random.h"
#include "kv_sample.h"
#include "kv_subpop.h"

std::vector<int> kvKSchedule(const KvSettings& s) {
  std::vector<int> schedule(s.T, s.K);
  if (s.K == -111) {
    const int q = s.T / (s.KU + 1 - s.KL);
    for (int start = 0; start < s.T; ++start) schedule[start] = std::min(s.KL + start / q, s.KU);
  }
  return schedule;
}

std::vector<int64_t> kvStartSeeds(KvRandom& rng, const KvSettings& s) {
  std::vector<int64_t> seeds(kMaxStarts, 0);
  if (s.T < 2) {
    seeds[0] = s.S;
  } else {
    for (auto& seed : seeds) seed = rng.rand();
  }
  if (s.seeds_from_file) {
    std::vector<int> listed = Read_vector_int2("seeds2read.txt", kMaxStarts);
    for (size_t i = 0; i < listed.size(); ++i) seeds[i] = listed[i];
  }
  return seeds;
}

void kvInitialParameters(KvRandom& rng, KvModel& model, const KvSettings& s, int64_t seed, int jump_rate_flag) {
  rng.srand48(seed);
  const int K = model.K;
  std::fill(model.alpha.begin(), model.alpha.end(), 1.0 / K);
  for (auto& t : model.theta) {
    t = rng.drand48();
    if (t < 0.01) t = 0.01;
    if (t > 0.99) t = 0.99;
  }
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

namespace {

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void banner() {
  std::fprintf(stderr, "\nThis is kelvane %s\n\n", c_version);
  std::fprintf(stderr, "Copyright the vorsken toolkit authors.\n");
  std::fprintf(stderr, "Written by the developers of the vorsken toolkit.\n");
  std::fprintf(stderr, "Contact: see the README of the vorsken toolkit.\n");
  std::fprintf(stderr, "Obtain it with the vorsken toolkit sources.\n");
  std::fprintf(stderr, "\n");
}

// Expected copies of cluster c at one locus for every diploid.
void writeClusterDoses(const KvModel& model, const KvData& data, KvTables& tables, int cluster, int64_t locus,
                       const std::string& name) {
  KvOutFile out(name, "w");
  const int K = model.K, P = model.pairs();
  std::vector<double> w(P);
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

// After the last start: the averaged probabilities, the most probable code of
// every missing genotype and allele, and the files that show them.
// After the last start: the averaged imputation probabilities and their
// files, the best-guess phase and the most probable code of every missing
// genotype, and the files that show them.
void writeResults(const KvSettings& s, KvData& data, KvImputation& imputation, KvPhaseTallies& tallies,
                  std::string& notconfgeno, int K) {
  const std::string& prefix = s.c_outputprefix;
  if (s.imputation_on) {
    kvImputationAverage(imputation, s.T);
    if (s.i_printgtprobs)
      vPrint_gtprobs(data.codes, data.N, data.L, imputation.p0.data(), imputation.p1.data(), imputation.p2.data(),
                     prefix + "_missinggt.txt");
    if (s.print_allgtprobs)
      vPrint_gtprobs2(data.codes, data.N, data.L, imputation.p0.data(), imputation.p1.data(), imputation.p2.data(),
                      data.letters, prefix + "_allgtprobs.txt");
  }
  // The individual guess starts again from the input codes.
  std::vector<std::string> input_codes;
  if (s.indiv_guess) input_codes = data.codes;
  const bool sampled = s.H >= 0;
  const double samples = static_cast<double>(s.H) * s.T;
  std::unique_ptr<KvOutFile> miss_switch;
  if (s.switch_files && sampled) {
    kvWriteSwitchProbs(tallies, data.L, prefix + "_switchprobs.txt");
    miss_switch = std::make_unique<KvOutFile>(prefix + "_miss-switch.txt", "w");
  }
  KvSwitchSummary summary;
  int64_t next = 0;
  for (int64_t i = 0; i < data.N; ++i) {
    if (sampled) kvApplyBestMarks(i, data.codes[i], tallies, samples, summary, miss_switch.get());
    if (s.imputation_on) {
      next = iImpute_gtfor_indi(i, data.L, data.codes[i], imputation, next, s.genothresh, notconfgeno);
      if (sampled) vPhase_imputedgenotypes(i, data.codes[i], tallies);
    }
  }
  if (miss_switch) miss_switch->close();

  KvWriteOptions options;
  options.simplify = s.i_simplifyoutput;
  options.zero_one = s.i_01input;
  options.genothresh = s.genothresh;
  options.command_line = &s.command_line;
  if (sampled) {
    const std::string name = prefix + "_hapguess_switch.out";
    vInit_outputfile(name, options, K, s.S, "minimize switch error");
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
                        data.labels, data.idlines, notconfgeno, options);
  }
  if (s.indiv_guess) {
    data.codes = std::move(input_codes);
    next = 0;
    for (int64_t i = 0; i < data.N; ++i) {
      if (sampled) vPhaseData_givSummary(i, data.codes[i], kvMostFrequentConfiguration(i, tallies), tallies);
      if (s.imputation_on) {
        next = iImpute_gtfor_indi(i, data.L, data.codes[i], imputation, next, s.genothresh, notconfgeno);
        if (sampled) vPhase_imputedgenotypes(i, data.codes[i], tallies);
      }
    }
    if (sampled) {
      const std::string name = prefix + "_hapguess_indiv.out";
      vInit_outputfile(name, options, K, s.S, " minimizing individual error");
      vPrn_3D_asMat_2file(data.codes, data.N, data.L, name, "a", data.letters, s.subpop_labels,
                          data.labels_original, data.labels, data.idlines, notconfgeno, options);
    }
  }
  if (!s.imputation_on) return;
  iImpute_haps(data.haps, data.L, imputation.hap1);
  if (!s.i_01input) kvHapsToLetters(data.haps, data.letters);
  if (data.M > 0)
    vPrn_haps_2file(data.haps, data.M, data.L, prefix + "_haplotypes.out", "w", s.subpop_labels,
                    data.labels_original, data.labels, data.idlines, data.N, options);
  if (s.H < 0) {
    const std::string name = prefix + "_genotypes.out";
    std::fprintf(stderr, "writing imputed genotypes: ");
    std::fprintf(stderr, "%s\n", name.c_str());
    vInit_outputfile(name, options, K, s.S, " imputed genotypes");
    if (s.plain_matrix)
      vPrn_2Dcharmatrix_2file(data.codes, data.N, data.L, name);
    else
      vPrn_3D_asMat_2file(data.codes, data.N, data.L, name, "a", data.letters, s.subpop_labels, data.labels_original,
                          data.labels, data.idlines, notconfgeno, options);
  }
}

}  // namespace

void kvRunProgram(int argc, char** argv, int64_t clock_seed) {
  KvSettings s = kvParseCommandLine(argc, argv, clock_seed);
  kvCheckSettings(s);
  KvRandom rng;
  // A negative seed reads earlier estimates back and seeds with its negation.
  rng.srand48(s.S < 0 ? -s.S : s.S);
  rng.srand(static_cast<uint32_t>(s.S < 0 ? -s.S : s.S));

  const std::string f_likelihoods = s.c_outputprefix + "_finallikelihoods";
  const std::string f_origchars = s.c_outputprefix + "_origchars";
  const std::string f_zprobs = s.c_outputprefix + "_E-Cluster-memberships.txt";
  std::vector<std::string> inputs{s.genotype_file};
  if (s.known_haps) inputs.push_back(s.hap_file);
  if (s.subpop_labels) inputs.push_back(s.subpop_file);
  if (s.seeds_from_file) inputs.push_back("seeds2read.txt");
  if (s.summary_labels && !s.summary_file.empty()) inputs.push_back(s.summary_file);
  const bool error_model = s.error_code > 0;
  const std::string f_eparams_in = s.c_inputprefix + "_eparams.txt";
  if (s.read_eparams) inputs.push_back(f_eparams_in);
  const std::string f_origchars_in = s.c_inputprefix + "_origchars";
  if (s.S < 0) {
    const KvParamFiles earlier = kvParamFiles(s.c_inputprefix, false);
    for (const std::string* name : {&earlier.alpha, &earlier.theta, &earlier.r, &f_origchars_in})
      inputs.push_back(*name);
  }
  if (error_model && s.have_file_errsites) inputs.push_back(s.errsite_file.empty() ? c_subpopfile_def : s.errsite_file);
  if (s.association) inputs.push_back(s.phenotype_file);
  if (s.assoc_loci_given) inputs.push_back(s.assoc_loci_file.empty() ? c_subpopfile_def : s.assoc_loci_file);
  const std::string f_genotypes = s.c_outputprefix + "_genotypes.out";
  const std::string f_haplotypes = s.c_outputprefix + "_haplotypes.out";
  const std::string f_missinggt = s.c_outputprefix + "_missinggt.txt";
  const std::string f_allgtprobs = s.c_outputprefix + "_allgtprobs.txt";
  std::vector<std::string> outputs{f_likelihoods, f_origchars};
  if (s.pkk_given) outputs.push_back(f_zprobs);
  if (s.K == -9) outputs.push_back(s.c_outputprefix + "_kselect");
  const std::string f_simulated = s.c_outputprefix + "_hapsfrommodel.out";
  if (s.U > 0) outputs.push_back(f_simulated);
  if (s.H >= 0) outputs.push_back(s.c_outputprefix + "_hapguess_switch.out");
  const std::string f_sampled = s.c_outputprefix + "_sampledHgivG.txt";
  const std::string f_phasedz = s.c_outputprefix + "_phasedz.txt";
  const std::string f_freqs = s.c_outputprefix + "_freqs";
  if (s.sample_haps) outputs.push_back(f_sampled);
  if (s.print_phasedz) outputs.push_back(f_phasedz);
  if (s.i_esthapfreqs) outputs.push_back(f_freqs);
  if (s.H >= 0 && s.indiv_guess) outputs.push_back(s.c_outputprefix + "_hapguess_indiv.out");
  if (s.H >= 0 && s.switch_files) {
    outputs.push_back(s.c_outputprefix + "_switchprobs.txt");
    outputs.push_back(s.c_outputprefix + "_miss-switch.txt");
  }
  const std::string f_lderr = s.c_outputprefix + "_lderr.all";
  const std::string f_errsummary = s.c_outputprefix + "_LD-error_summary.txt";
  if (error_model) outputs.push_back(f_errsummary);
  if (error_model && s.error_lderr_file) outputs.push_back(f_lderr);
  const std::string f_errorprobs = s.c_outputprefix + "_errorprobs.txt";
  if (error_model && s.error_probs_file) outputs.push_back(f_errorprobs);
  const KvParamFiles param_files = kvParamFiles(s.c_outputprefix, error_model);
  if (s.print_params)
    for (const std::string* name : {&param_files.alpha, &param_files.theta, &param_files.r, &param_files.errors})
      if (!name->empty()) outputs.push_back(*name);
  const KvSubpopFiles subpop_files = kvSubpopFiles(s);
  for (const std::string* name : {&subpop_files.freqs, &subpop_files.homozygosity, &subpop_files.pairs, &subpop_files.averages})
    if (!name->empty()) outputs.push_back(*name);
  if (s.imputation_on) {
    outputs.push_back(f_haplotypes);
    if (s.H < 0) outputs.push_back(f_genotypes);
    if (s.i_printgtprobs) outputs.push_back(f_missinggt);
    if (s.print_allgtprobs) outputs.push_back(f_allgtprobs);
  }
  const std::string f_summary = s.c_outputprefix + "_summary.txt";
  const std::string f_bayes = s.c_outputprefix + "_BF.txt";
  const std::string f_lrt_imputation = "logLRT_byimputation.txt";
  if (s.association) outputs.push_back(f_summary);
  if (s.association_flag && s.i_pheno_continuous) outputs.push_back(f_bayes);
  if (s.c_association_options == '1') outputs.push_back(f_lrt_imputation);
  for (const auto& out : outputs)
    for (const auto& in : inputs)
      // The allele letters are read whole before anything is written, and
      // written back unchanged.
      if (sameFile(out, in) && !(out == f_origchars && in == f_origchars_in)) kvStop(1, false, "output file %s is the input file %s\n", out.c_str(), in.c_str());

  if (s.c_association_options == '1') KvOutFile(f_lrt_imputation, "w").close();
  if (s.association) KvOutFile(f_summary, "w").close();
  KvOutFile(f_likelihoods, "w").close();
  std::unique_ptr<KvBlockReader> eparams_in;
  KvParamReaders params_in;
  if (s.S < 0) params_in = kvOpenParamReaders(s.c_inputprefix);
  if (s.read_eparams) eparams_in = std::make_unique<KvBlockReader>(f_eparams_in);
  banner();
  if (s.print_phasedz) KvOutFile(f_phasedz, "w").close();
  KvErrorReport error_report;
  if (error_model && s.error_probs_file)
    kvErrorProbsInit(error_report, f_errorprobs, s.error_report_threshold, s.T);
  if (s.sample_haps) KvOutFile(f_sampled, "w").close();
  if (s.U > 0) KvOutFile(f_simulated, "w").close();

  KvData data;
  kvReadData(s, data);
  KvPhenotypes phenotypes;
  if (s.association) phenotypes = kvReadPhenotypes(s.phenotype_file, data.N, s.i_pheno_continuous);
  std::vector<int64_t> assoc_loci;
  if (s.assoc_loci_given) {
    assoc_loci = kvReadAssocLoci(s.assoc_loci_file, data.L);
  } else {
    for (int64_t m = 0; m < data.L; ++m) assoc_loci.push_back(m);
  }
  KvSummaryGroups summary_groups;
  if (s.summary_labels) kvReadSummaryLabels(s.summary_file, data.N, data.M, summary_groups);
  kvReadSubpopLabels(s, data);
  KvErrorPrior prior;
  if (error_model) {
    if (s.error_code != 40) s.d_theta_eps /= 10;
    prior.mnar = s.mnar;
    prior.have_file_errsites = s.have_file_errsites;
    if (s.have_file_errsites) prior.errsites = kvReadErrorSites(s.errsite_file, data.L);
    kvErrorReportInit(error_report, data.L, s.lr_scan >= 1 ? s.T : 0);
    if (s.error_probs_file && s.T > 1) {
      error_report.p0.assign(static_cast<size_t>(data.N) * data.L, 0.0f);
      error_report.ph.assign(static_cast<size_t>(data.N) * data.L, 0.0f);
    }
  }
  if ((s.pkk_given || s.pkm_given) && (s.prn1locus < 0 || s.prn1locus >= data.L))
    kvStop(1, false, "-Pkm%ld: the locus must be between 1 and %ld\n", static_cast<long>(s.prn1locus + 1),
           static_cast<long>(data.L));
  if (s.i_zprob_start >= 0 && s.i_zprob_end >= 0 && s.i_zprob_start < s.i_zprob_end && s.i_zprob_end >= data.L)
    kvStop(1, false, "-Pze%ld: beyond the last locus %ld\n", static_cast<long>(s.i_zprob_end + 1),
           static_cast<long>(data.L));
  if (kvUsesRateModel(s.M, s.T))
    for (int64_t m = 1; m < data.L; ++m)
      if (data.pos[m] < data.pos[m - 1])
        kvStop(1, false, "%s: the positions decrease at locus %ld (%g after %g); the jump-rate model of -M%d needs them in order\n",
               s.genotype_file.c_str(), static_cast<long>(m + 1), data.pos[m], data.pos[m - 1], s.M);

  int chosen_alpha = -1;
  if (s.K == -9) {
    KvChooseK choice;
    choice.KP = s.KP;
    choice.KU = s.KU;
    choice.KL = s.KL;
    choice.step = std::min(s.KI, s.KU - s.KL);
    choice.KS = s.KS;
    choice.KT = s.KT;
    choice.width = s.KM;
    choice.C = s.C;
    kvModelFlags(s.M, 0, s.T, choice.jump_rate_flag, chosen_alpha);
    choice.file = s.c_outputprefix + "_kselect";
    s.K = iChooseK(rng, choice, data);
    std::fprintf(stderr, "\nK selected: \t\t\t %d\n", s.K);
    choice.KU = choice.KL = s.K;
    choice.step = 1;
    choice.KS = 1;
    choice.width = data.L;
    choice.alpha_settings = {0, 1};
    choice.mode = "a";
    iChooseK(rng, choice, data);
    chosen_alpha = choice.chosen_alpha;
  }
  const std::vector<int> schedule = kvKSchedule(s);
  if (chosen_alpha < 0 && s.K >= 1) {
    std::fprintf(stderr, "\nK selected (by user): \t\t %d\n", s.K);
  } else if (s.K == -111) {
    std::fprintf(stderr, "values of K to be used:\n");
    for (int k : schedule) std::fprintf(stderr, "%d ", k);
    std::fprintf(stderr, "\n");
  }

  std::fprintf(stderr, "seed: \t\t\t %ld\n", static_cast<long>(s.S));
  std::fprintf(stderr, "no. EM starts: \t\t %d\n", s.T);
  std::fprintf(stderr, "EM iterations: \t\t %d\n", s.C);
  std::fprintf(stderr, "no. haps from posterior: %d\n", s.H);
  if (!s.subpop_labels) std::fprintf(stderr, "NOT ");
  std::fprintf(stderr, "using subpopulation labels\n");
  if (error_model) std::fprintf(stderr, "using model for genotype errors\n");
  if (error_model && s.error_code != 40 && kvIsScanCode(s.error_code))
    std::fprintf(stderr, "calculating LRTs for each site: genotyping errors\n");
  if (s.deletions) std::fprintf(stderr, "modelling the presence of deletions\n");
  std::fprintf(stderr, "\n");

  KvModel model;
  KvTables tables;
  const std::vector<int64_t> seeds = kvStartSeeds(rng, s);
  const std::string all_dips(data.N, '1'), all_haps(data.M, '1');
  KvImputation imputation;
  if (s.imputation_on) kvImputationInit(imputation, data);
  KvPhaseTallies tallies;
  tallies.count_configurations = s.indiv_guess;
  if (s.H >= 0) kvPhaseTalliesInit(tallies, data);
  KvFreqStore hap_freqs;
  if (s.i_esthapfreqs) kvFreqsInit(hap_freqs, data, s.F, s.T);
  KvSampleOutputs sample_outputs;
  sample_outputs.imputing = s.imputation_on;
  sample_outputs.noutsamples = s.noutsamples;
  if (s.sample_haps) sample_outputs.sampled_file = f_sampled;
  if (s.print_phasedz) sample_outputs.phasedz_file = f_phasedz;
  sample_outputs.letters = &data.letters;
  sample_outputs.zero_one = s.i_01input;
  KvClusterFiles cluster_files;
  cluster_files.prefix = s.c_outputprefix;
  cluster_files.all_pairs = s.print_allzprobs;
  cluster_files.memberships = s.imputation_W;
  if (s.i_zprob_start < 0 || s.i_zprob_end < 0 || s.i_zprob_start >= s.i_zprob_end) {
    cluster_files.first = 0;
    cluster_files.last = data.L - 1;
  } else {
    cluster_files.first = s.i_zprob_start;
    cluster_files.last = s.i_zprob_end;
  }
  KvAssoc assoc;
  if (s.association) kvAssocInit(rng, assoc, phenotypes.discrete, assoc_loci, s.assoc_permutations);
  std::string notconfgeno;
  if (s.genothresh > 0) notconfgeno.assign((data.N + data.M) * data.L, '0');

  for (int start = 0; start < s.T; ++start) {
    const int K = schedule[start];
    if (model.K != K) {
      kvModelInit(model, data.L, K, data.G, data.pos);
      kvTablesInit(tables, data.L, K);
    }
    if (s.deletions) {
      model.del_cluster = K - 1;
      model.del_left = s.delsnpl;
      model.del_right = s.delsnpr;
    }
    int jump_rate_flag = 0, constant_alpha_flag = 1;
    kvModelFlags(s.M, start, s.T, jump_rate_flag, constant_alpha_flag);
    if (chosen_alpha >= 0) constant_alpha_flag = chosen_alpha;
    std::fprintf(stderr, "\n this is random start no. %d of %d for the EM...\n\n", start + 1, s.T);
    if (s.S < 0) {
      vInitialize_jumpparams(model, jump_rate_flag, s.j, s.r);
      kvReadParams(params_in, model, jump_rate_flag);
    } else {
      kvInitialParameters(rng, model, s, seeds[start], jump_rate_flag);
      std::fprintf(stderr, "seed for this start: %ld\n", static_cast<long>(seeds[start]));
    }
    const int error_code = error_model ? kvStartErrorCode(s.error_code) : s.error_code;
    if (error_model) {
      prior.pseudo_a = s.pseudo_a0;
      prior.pseudo_b = s.pseudo_b0;
      vInitialise_errorprobs(error_code, model.errmat, data.L, s.E);
      if (eparams_in) kvReadErrorMatrices(*eparams_in, model);
    }

    KvEMSettings em;
    em.tolerance = 1e-9;
    em.jump_rate_flag = jump_rate_flag;
    em.constant_alpha_flag = constant_alpha_flag;
    em.E = s.E;
    em.O = s.em_O;
    em.r_by_group = s.subpop_labels;
    em.error_code = error_code;
    em.error_prior = error_model ? &prior : nullptr;
    em.parconst = s.parconst;
    em.stage = 'y';
    em.min_it_emod = s.min_it_emod;
    em.theta01 = s.theta01;
    em.theta_eps = s.d_theta_eps;
    em.delsnpl = s.delsnpl;
    int iter = 0;
    em.maxit = s.C - s.secst_it;
    double ll = dEM(model, data, tables, em, data.round1dips, data.round1haps, iter);
    if (s.secst_it > 0) {
      iter = 0;
      em.maxit = s.secst_it;
      ll = dEM(model, data, tables, em, all_dips, all_haps, iter);
    }

    if (error_model) {
      kvExpectedErrors(model, data, tables, error_report, error_code, s.error_lderr_file, f_lderr, start);
      if (error_code == 40 || error_code == 8) {
        kvExchangeReset(model, error_report);
        s.elr_itermin = s.elr_itermax = 1;
      }
    }
    KvOutFile likelihoods(f_likelihoods, "a");
    likelihoods.printf("%ld\t%f\n", static_cast<long>(seeds[start]), ll);
    likelihoods.close();
    if (ll < 0) std::fprintf(stderr, "final loglikelihood: %f\n", ll);
    std::fprintf(stderr, "iterations: %d\n", iter);

    if (s.print_allzprobs) {
      std::fprintf(stderr, " Writing all pairs of cluster probabilities to disk... this may take a moment.\n");
      for (int64_t i = 1; i <= data.N; ++i) {
        const std::string name = kvFormat("%s_allzprobs.txt_%ld", s.c_outputprefix.c_str(), static_cast<long>(i));
        KvOutFile out(name, start == 0 ? "w" : "a");
        out.printf("> start %d\n", start);
        out.close();
      }
    }
    if (s.print_params) kvWriteParams(param_files, start, model, jump_rate_flag, data.unique_labels);
    if (s.i_esthapfreqs) kvDrawFreqHaplotypes(rng, hap_freqs, model, data, tables, s.error_code, s.i_01input);
    if (!error_report.lr.empty())
      kvErrorScan(model, data, error_report, s.error_code, s.elr_itermax, s.d_theta_eps, start);
    if (s.imputation_on) vImpute_missing_mpm_recom(model, data, tables, imputation, error_code, &cluster_files);
    if (s.H >= 0) {
      std::fprintf(stderr, "\n  simulating %d haplotype configurations for each individual...", s.H);
      sample_outputs.error_code = error_code;
      vInferPhase2(rng, model, data, tables, tallies, s.H, sample_outputs);
      std::fprintf(stderr, " done.\n\n");
    }
    if (s.association) vCC_clusters(model, data, tables, assoc, error_code, start);
    if (s.U > 0) {
      std::printf("simulating %ld haplotypes from model: %s\n", static_cast<long>(s.U), f_simulated.c_str());
      std::vector<std::string> simulated(s.U);
      for (auto& hap : simulated) vSim1hap(rng, hap, model, 0);
      KvWriteOptions plain;
      plain.simplify = true;
      vPrn_haps_2file(simulated, s.U, data.L, f_simulated, "a", false, {}, {}, {}, 0, plain);
    }
    if (s.pkk_given) writeClusterDoses(model, data, tables, s.prn1cluster, s.prn1locus, f_zprobs);
    if (s.summary_labels) {
      KvClusterFreqs freqs;
      Add_sta_clustfreq(freqs, summary_groups, s.summary_step, s.homozygosity, model, data, tables, error_code);
      kvWriteSubpopSummaries(subpop_files, freqs, summary_groups, start);
    }
  }

  KvOutFile origchars(f_origchars, "w");
  for (int64_t m = 0; m < data.L; ++m) origchars.printf("%c%c", data.letters[2 * m], data.letters[2 * m + 1]);
  origchars.put('\n');
  origchars.close();
  if (s.association && !s.i_pheno_continuous) kvWriteAssocSummary(assoc, s.T, f_summary);
  if (error_model) kvWriteAveragedErrorProbs(error_report, data);
  if (s.association_flag && s.i_pheno_continuous)
    kvWriteBayesFactors(static_cast<int>(phenotypes.continuous.size()), data.L, f_bayes);
  if (error_model)
    kvWriteErrorSummary(error_report, data, model, s.error_code, s.error_tpm_columns, s.T, f_errsummary);
  if (s.i_esthapfreqs) kvWriteFreqs(hap_freqs, data, s.f, f_freqs);
  writeResults(s, data, imputation, tallies, notconfgeno, model.K);
}

int kvMain(int argc, char** argv) {
  try {
    kvRunProgram(argc, argv, static_cast<int64_t>(std::time(nullptr)));
  } catch (const KvExit& e) {
    std::fflush(stdout);
    std::fputs(e.message.c_str(), e.to_stdout ? stdout : stderr);
    std::fflush(stdout);
    return e.status;
  } catch (const std::bad_alloc& e) {
    std::fflush(stdout);
    std::printf("malloc err: %s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  std::fflush(stdout);
  if (std::ferror(stdout)) return 1;
  return 0;
}
