// kelvane's run settings: every option of the command line, parsed once into
// one record that the later steps read, and const once checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* cprogram_name = "kelvane";
inline constexpr const char* c_version = "0.1.0";
inline constexpr const char* c_versiondate = "December 2026";
inline constexpr const char* c_inpfile_def = "kelvane.inp";
inline constexpr const char* c_hapinpfile_def = "kelvane_haplotypes.inp";
inline constexpr const char* c_subpopfile_def = "kelvane_subpoplabels.inp";
inline constexpr const char* ca_gtcodes = "0h2";
inline constexpr int kMaxStarts = 500;
inline constexpr int kMaxScheduledStarts = 100;

struct KvSettings {
  // The joined command line, every argument followed by one blank.
  std::string command_line;
  int64_t clock_seed = 0;

  // Program-wide settings, by their historic names.
  std::string c_outputprefix = "kelvane";
  std::string c_inputprefix = "kelvane";
  int i_noidline = 0, i_printgtprobs = 0, i_01input = 0, i_simplifyoutput = 0;
  int i_pheno_continuous = 0, i_esthapfreqs = 0;
  int secst_it = 0, noutsamples = 0;
  float genothresh = -0.5f, f2stgmth = 0.4f;
  int deletions = 0, delclust = 0, ndelclust = 1;
  int64_t delsnpl = -9, delsnpr = -9;
  int i_scan_btw_markers = 0, i_empiricalbayes = 0;
  char c_association_options = '9';
  int min_it_emod = 0, elr_itermin = 1, elr_itermax = 3;
  int have_file_errsites = 0;
  std::string errsite_file;                      // -es
  bool error_lderr_file = false;                 // -ed
  bool error_tpm_columns = false;                // -er
  bool error_probs_file = false;                 // -ep
  double error_report_threshold = 1.0;           // -eh
  int64_t error_scan_setting = 100;              // -ei
  float f_errscan_total = 1.0f, f_errscan_max = 0.5f;
  int print_transpose = 0, prn1cluster = -9;
  int64_t prn1locus = 0, i_zprob_start = -9, i_zprob_end = -99;
  int print_phasedz = 0;
  double pseudo_a0 = 0, pseudo_b0 = 0, pseudo_a1 = 0, pseudo_b1 = 0;
  double d_mxmems = 500.0;
  int mnar = 0, parconst = 0, theta01 = 0;
  double d_theta_eps = 0.001;
  int nsimhaps_old = 0;

  // Settings local to the run sequence, by their option letters.
  int T = 20, C = 35, K = -9, KU = 20, KL = 10, KI = 10, KS = 3, KT = 3;
  int64_t KM = 1000;
  float KP = 0.1f;
  int H = 100, F = 5000, G = 100, E = -7, M = 2, U = 0;
  double r = 1e-05, j = 0.0005;
  float f = 0.0005f;
  int64_t S = 0;
  char imputation = 'i';   // -9 after -g
  bool imputation_on = true;
  char input_kind = 'g';   // 'l' with -Xx
  int error_code = -1;
  int lr_scan = -9;
  bool known_haps = false, haps_from_genotypes = false;
  std::string genotype_file, hap_file, subpop_file;
  bool subpop_labels = false;
  bool seeds_from_file = false;
  bool em_O = false, plain_matrix = false, imputation_W = false;
  bool pkk_given = false, pkm_given = false;
  bool print_allgtprobs = false;  // -Pa
  bool print_allzprobs = false;   // -Pza
  bool print_params = false;      // -Pp, -p
  bool read_eparams = false;      // -XE
  bool sample_haps = false;       // -s
  bool indiv_guess = false;       // -i
  bool switch_files = false;      // -w
  // Association tests: -a, -c, -y switch them on; -a and -y also set the
  // flag of the Bayes-factor file.
  bool association = false, association_flag = false;
  bool phenotype_discrete = false;  // -c given
  std::string phenotype_file;       // -c or -y, the last one given
  int assoc_permutations = 0;       // -Xc
  bool assoc_loci_given = false;    // -Xf
  std::string assoc_loci_file;
  bool assoc_pair_tables = false;   // -Xl
  // Cluster-frequency summaries by summary group.
  bool summary_labels = false;    // -Xu
  std::string summary_file;       // -Xu, empty: every individual has the label 1
  bool summary_freqs_off = false; // -Xzn, wherever it stands
  bool homozygosity = false;      // -Xh
  int summary_step = 1;           // -Xzi
  bool group_distances = false;   // -Xzp
  bool group_averages = false;    // -Xza
};

// Parses the command line into settings (step order and messages of the
// historic program). Throws KvExit for a bad option (status 8) or -h.
KvSettings kvParseCommandLine(int argc, char** argv, int64_t clock_seed);

// The steps after parsing: the settings -Xx turns off, the checks (equal K
// limits, the refusals of settings that cannot run, the range checks) and
// the samples per start of -s. Throws KvExit with status 1.
void kvCheckSettings(KvSettings& settings);

// The settings that depend on K, against the K the run chose (K = -9).
void kvCheckChosenK(const KvSettings& settings, int K);

// The run's settings: the command line parsed and checked. The run never
// changes them; what it derives from them is its own state.
KvSettings kvSettings(int argc, char** argv, int64_t clock_seed);

// The jump-rate and constant-alpha flags of model code M at start s of T.
void kvModelFlags(int M, int start, int T, int& jump_rate_flag, int& constant_alpha_flag);

// Haplotype samples per start for -s: H x T samples in all, or n when it is
// positive and smaller, spread over the T starts.
int kvSamplesPerStart(int n, int H, int T);

// Whether any start of the run uses the rate model (jump-rate flag 1).
bool kvUsesRateModel(int M, int T);

[[noreturn]] void kvUsage();
