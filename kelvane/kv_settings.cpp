#include "kv_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kv_common.h"
#include "kv_escan.h"
#include "kv_assoc.h"
#include "kv_subpop.h"

namespace {

int toInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }
int64_t toLong(const char* text) { return static_cast<int64_t>(std::strtol(text, nullptr, 10)); }
double toReal(const char* text) { return std::strtod(text, nullptr); }

void badOption(const char* argument) {
  std::fprintf(stderr, "Bad option %s\n", argument);
  kvUsage();
}

// One option; its letters and glued value are all in `a`.
void parseOption(KvSettings& s, const char* a) {
  const std::string arg(a);
  switch (a[1]) {
    case 'a':
      s.c_association_options = a[2];
      s.association = true;
      s.association_flag = true;
      break;
    case 'b':
      s.hap_file = a + 2;
      s.known_haps = true;
      break;
    case 'B': s.haps_from_genotypes = true; break;
    case 'c':
      s.phenotype_file = a + 2;
      s.phenotype_discrete = true;
      s.association = true;
      break;
    case 'C': s.C = toInt(a + 2); break;
    case 'd':
      s.deletions = 1;
      s.delclust = 0;
      if (a[2] == 'l') s.delsnpl = toLong(a + 3);
      else if (a[2] == 'r') s.delsnpr = toLong(a + 3);
      else if (a[2] == 'k') s.ndelclust = toInt(a + 3);
      break;
    case 'e':
      // The error-model options: every one of them turns the model on.
      if (s.error_code < 0) {
        s.error_code = 15;
        s.lr_scan = 0;
      }
      switch (a[2]) {
        case 'd': s.error_lderr_file = true; break;
        case 'e': s.min_it_emod = toInt(a + 3); break;
        case 'h': s.error_report_threshold = toReal(a + 3); break;
        case 'i': s.error_scan_setting = toLong(a + 3); break;
        case 'l': s.lr_scan = 1; break;
        case 'm':
          switch (a[3]) {
            case '1': s.error_code = 7; break;
            case '4': s.error_code = 15; break;
            case 'a': s.error_code = 14; break;
            case 'b': s.error_code = 12; break;
            case 'c': s.error_code = 17; break;
            case 'f': s.error_code = 8; break;
            case 's': s.error_code = 1; break;
            default: break;
          }
          break;
        case 'n': s.elr_itermin = toInt(a + 3); break;
        case 'o': s.lr_scan = 0; break;
        case 'p': s.error_probs_file = true; break;
        case 'r': s.error_tpm_columns = true; break;
        case 's':
          s.have_file_errsites = 1;
          s.errsite_file = a + 3;
          break;
        case 't': s.f_errscan_total = static_cast<float>(toReal(a + 3)); break;
        case 'u': s.elr_itermax = toInt(a + 3); break;
        case 'x': s.f_errscan_max = static_cast<float>(toReal(a + 3)); break;
        default: break;
      }
      break;
    case 'E': s.E = toInt(a + 2); break;
    case 'f': s.f = static_cast<float>(toReal(a + 2)); break;
    case 'F':
      s.i_esthapfreqs = 1;
      s.F = toInt(a + 2);
      break;
    case 'g':
      s.imputation = -9;
      s.imputation_on = false;
      break;
    case 'G': s.G = toInt(a + 2); break;
    case 'h':
      std::fprintf(stderr, "-h is help option\n");
      std::fprintf(stderr, "  more detailed help in subsequent versions\n");
      std::fprintf(stderr, "  for more information see documentation\n\n");
      kvUsage();
    case 'H': s.H = toInt(a + 2); break;
    case 'i': s.indiv_guess = true; break;
    case 'I': s.c_inputprefix = a + 2; break;
    case 'j': s.j = toReal(a + 2); break;
    case 'K':
      switch (a[2]) {
        case 'U': case 'u': s.KU = toInt(a + 3); break;
        case 'L': case 'l': s.KL = toInt(a + 3); break;
        case 'I': case 'i': s.KI = toInt(a + 3); break;
        case 'M': case 'm': s.KM = toLong(a + 3); break;
        case 'P': case 'p': s.KP = static_cast<float>(toReal(a + 3)); break;
        case 'S': case 's': s.KS = toInt(a + 3); break;
        case 'T': case 't': s.KT = toInt(a + 3); break;
        default: s.K = toInt(a + 2); break;
      }
      break;
    case 'm': s.f2stgmth = static_cast<float>(toReal(a + 2)); break;
    case 'M': s.M = toInt(a + 2); break;
    case 'n': s.i_noidline = 1; break;
    case 'o': s.c_outputprefix = a + 2; break;
    case 'O': s.em_O = true; break;
    case 'p': s.print_params = true; break;
    case 'P':
      switch (a[2]) {
        case 'a': s.print_allgtprobs = true; break;
        case 'k':
          if (a[3] == 'k') {
            s.prn1cluster = toInt(a + 4) - 1;
            s.pkk_given = true;
          } else if (a[3] == 'm') {
            s.prn1locus = toLong(a + 4) - 1;
            s.pkm_given = true;
          }
          break;
        case 'm': s.i_printgtprobs = 1; break;
        case 'p': s.print_params = true; break;
        case 't': s.print_transpose = 1; break;
        case 'z':
          if (a[3] == 'a') s.print_allzprobs = true;
          else if (a[3] == 'b') s.i_zprob_start = toLong(a + 4) - 1;
          else if (a[3] == 'e') s.i_zprob_end = toLong(a + 4) - 1;
          else if (a[3] == 'p') s.imputation_W = true;
          else if (a[3] == 's') s.print_phasedz = 1;
          break;
        default: break;
      }
      break;
    case 'q': s.genothresh = static_cast<float>(toReal(a + 2)); break;
    case 'r': s.r = toReal(a + 2); break;
    case 's':
      s.noutsamples = toInt(a + 2);
      s.sample_haps = true;
      break;
    case 'S': s.S = toInt(a + 2); break;
    case 't': s.secst_it = toInt(a + 2); break;
    case 'T': s.T = toInt(a + 2); break;
    case 'u':
      s.subpop_file = a + 2;
      s.subpop_labels = true;
      break;
    case 'U':
      s.U = toInt(a + 2);
      break;
    case 'w': s.switch_files = true; break;
    case 'W': s.imputation_W = true; break;
    case 'X':
      switch (a[2]) {
        case '1': s.pseudo_a0 = toReal(a + 3); break;
        case '2': s.pseudo_b0 = toReal(a + 3); break;
        case '3': s.pseudo_a1 = toReal(a + 3); break;
        case '4': s.pseudo_b1 = toReal(a + 3); break;
        case 'E': s.read_eparams = true; break;
        case 'c': s.assoc_permutations = toInt(a + 3); break;
        case 'f':
          s.assoc_loci_file = a + 3;
          s.assoc_loci_given = true;
          break;
        case 'l': s.assoc_pair_tables = true; break;
        case 'h': s.homozygosity = true; break;
        case 'u':
          s.summary_labels = true;
          s.summary_file = a + 3;
          break;
        case 'm': s.mnar = 1; break;
        // parconst re-estimates the error matrices alone; without the error
        // model there is nothing for it to estimate.
        case 'n': s.parconst = 1; break;
        case 'r': s.seeds_from_file = true; break;
        case 'S': case 's': s.d_mxmems = toReal(a + 3); break;
        case 't': s.theta01 = 1; break;
        case 'x': s.input_kind = 'l'; break;
        case 'z':
          if (a[3] == 'i') s.summary_step = toInt(a + 4);
          else if (a[3] == 'a') s.group_averages = true;
          else if (a[3] == 'n') s.summary_freqs_off = true;
          else if (a[3] == 'p') s.group_distances = true;
          break;
        default: break;
      }
      break;
    case 'y':
      s.i_pheno_continuous = 1;
      s.phenotype_file = a + 2;
      s.association = true;
      s.association_flag = true;
      break;
    case 'z': s.i_01input = 1; break;
    case 'Z':
      s.i_simplifyoutput = 1;
      if (a[2] == '0') s.plain_matrix = true;
      break;
    default: badOption(a);
  }
}

}  // namespace

void kvUsage() {
  std::fprintf(stderr, "\nUsage is ./%s [options] <input-file>\n\n", cprogram_name);
  std::fprintf(stderr, "Options (with defaults)\n");
  std::fprintf(stderr, "  -n\t\t alternate input format: no \"id\" line\n");
  std::fprintf(stderr, "  -o<text>\t prefix for output files (\"kelvane\")\n");
  std::fprintf(stderr, "  -F<number>\t Estimate pop. haplotype frequencies by sampling <number>\n");
  std::fprintf(stderr, "\t\t\thaplotypes from \"posterior\" distribution (%d)\n", 5000);
  std::fprintf(stderr, "  -T<number>\t No. of random starts (%d)\n", 20);
  std::fprintf(stderr, "  -C<number>\t Max. no. EM iterations per start (%d)\n", 35);
  std::fprintf(stderr, "  -s\t\t sample haplotypes, given data\n");
  std::fprintf(stderr, "  -U<number>\t sim. <number> haps, unconditional on any data\n");
  std::fprintf(stderr, "  -Z\t\t Simplify output\n");
  std::fprintf(stderr, "  -K<number>\t No. clusters (%d) (takes precedence over K-selection options below)\n", 10);
  std::fprintf(stderr, "     -KU<no.>\t   upper limit for K-selection (%d)\n", 20);
  std::fprintf(stderr, "     -KL<no.>\t   lower limit for K-selection (%d)\n", 10);
  std::fprintf(stderr, "     -Ki<no.>\t   interval for K between -KL -KU for K-selection (%d)\n", 10);
  std::fprintf(stderr, "  -H<number>\t No. haplotypes sampled from each EM start (%d)\n", 100);
  std::fprintf(stderr, "  -i\t\t estimate individual error (may require substantial memory)\n");
  std::fprintf(stderr, "  -S<number>\t Seed (\"default\" from time function)\n");
  std::fprintf(stderr, "  -g\t\t turn off estimation of missing genotypes\n");
  std::fprintf(stderr, "  -Pp\t\t print parameter estimates\n");
  std::fprintf(stderr, "  -b<filename>\t read known haplotypes from <filename>\n");
  std::fprintf(stderr, "\t   (\"kelvane_haplotypes.inp\" assumed if only -b given)\n");
  std::fprintf(stderr, "  -u<filename>\t get subpopulation labels from <filename>\n");
  std::fprintf(stderr, "\t   (\"kelvane_subpoplabels.inp\" assumed if only -u given)\n");
  std::fprintf(stderr, "  -w\t\t print estimated \"switch\" probabilities\n");
  std::fprintf(stderr, "  -Pm\t\t print estimated probabilities for each missing genotype\n");
  std::fprintf(stderr, "\n* if no input file is supplied, will look for \"kelvane.inp\"\n");
  std::fprintf(stderr, "kelvane %s,\n%s\n\n", c_version, c_versiondate);
  std::fprintf(stderr, "For more information, see documentation\n");
  std::fprintf(stderr, "Questions and bug reports: see the README of the vorsken toolkit\n\n");
  throw KvExit{8, false, ""};
}

KvSettings kvParseCommandLine(int argc, char** argv, int64_t clock_seed) {
  KvSettings s;
  for (int i = 0; i < argc; ++i) {
    s.command_line += argv[i];
    s.command_line += ' ';
  }
  s.clock_seed = clock_seed;
  s.S = clock_seed;
  std::fprintf(stderr, "seed = %ld\n", static_cast<long>(clock_seed));
  int i = 1;
  if (argc > 1 && argv[1][0] == '-') {
    for (; i < argc; ++i) {
      if (argv[i][0] != '-') break;
      parseOption(s, argv[i]);
    }
  }
  if (i < argc) s.genotype_file = argv[i];
  if (s.genotype_file.empty()) s.genotype_file = c_inpfile_def;
  if (s.known_haps && s.hap_file.empty()) s.hap_file = c_hapinpfile_def;
  if (s.subpop_labels && s.subpop_file.empty()) s.subpop_file = c_subpopfile_def;
  return s;
}

void kvModelFlags(int M, int start, int T, int& jump_rate_flag, int& constant_alpha_flag) {
  switch (M) {
    case 2: jump_rate_flag = 0; constant_alpha_flag = 1; break;
    case 3: jump_rate_flag = 1; constant_alpha_flag = 0; break;
    case 4: jump_rate_flag = 0; constant_alpha_flag = 0; break;
    case 41:
      jump_rate_flag = start >= T / 2 ? 1 : 0;
      constant_alpha_flag = jump_rate_flag;
      break;
    case 42:
      jump_rate_flag = 0;
      constant_alpha_flag = start >= T / 2 ? 1 : 0;
      break;
    default: jump_rate_flag = 1; constant_alpha_flag = 1; break;
  }
}

int kvSamplesPerStart(int n, int H, int T) {
  int total = H * T;
  if (n > 0 && n < total) total = n;
  if (T <= 0) return total;
  return total / T + ((total % T) && (total / T) < H ? 1 : 0);
}

bool kvUsesRateModel(int M, int T) {
  for (int s = 0; s < T; ++s) {
    int jump = 0, alpha = 0;
    kvModelFlags(M, s, T, jump, alpha);
    if (jump == 1) return true;
  }
  return false;
}

void kvCheckSettings(KvSettings& s) {
  if (s.input_kind == 'l') {
    s.H = -9;
    s.error_code = -9;
  }
  if (s.KL == s.KU) {
    std::fprintf(stderr, "Upper and lower limits for K selection are the same.");
    std::fprintf(stderr, "\nPlease choose different values or simply use -K<number>,\n");
    std::fprintf(stderr, " where <number> is the value of K you wish to use.\n");
    throw KvExit{1, false, ""};
  }
  kvCheckErrorSettings(s);
  // -el: the scan's codes are the model's codes times 5.
  if (s.lr_scan >= 1 && s.error_code > 0) s.error_code *= 5;
  kvCheckAssocSettings(s);
  kvCheckSubpopSettings(s);
  if (s.U < 0) kvStop(1, false, "-U%d: the number of simulated haplotypes must not be negative\n", s.U);

  // Ranges the later steps divide by or size their tables by.
  if (s.T < 1 || s.T > kMaxStarts)
    kvStop(1, false, "-T%d: the number of random starts must be between 1 and %d\n", s.T, kMaxStarts);
  if (s.K == -111) {
    if (s.T > kMaxScheduledStarts)
      kvStop(1, false, "-T%d: at most %d random starts with -K-111\n", s.T, kMaxScheduledStarts);
    if (s.KU < s.KL) kvStop(1, false, "-KU%d: below -KL%d\n", s.KU, s.KL);
    if (s.KL < 1) kvStop(1, false, "-KL%d: the number of clusters must be at least 1\n", s.KL);
    if (s.T < s.KU - s.KL + 1)
      kvStop(1, false, "-T%d: -K-111 needs at least KU - KL + 1 = %d random starts\n", s.T, s.KU - s.KL + 1);
  } else if (s.K == -9) {
    // Choosing K: the candidate loop needs a step, the error rates a count.
    if (s.KU < s.KL) kvStop(1, false, "-KU%d: below -KL%d\n", s.KU, s.KL);
    if (s.KL < 1) kvStop(1, false, "-KL%d: the number of clusters must be at least 1\n", s.KL);
    if (s.KI < 1) kvStop(1, false, "-KI%d: the step between candidates must be at least 1\n", s.KI);
    if (s.KS < 1) kvStop(1, false, "-KS%d: at least one masking pattern is needed\n", s.KS);
    if (s.KT < 1) kvStop(1, false, "-KT%d: at least one EM run per candidate is needed\n", s.KT);
    if (s.KM < 1) kvStop(1, false, "-KM%ld: the window must hold at least one locus\n", static_cast<long>(s.KM));
  } else if (s.K < 1) {
    kvStop(1, false, "-K%d: the number of clusters must be at least 1 (or -9, -111)\n", s.K);
  }
  if (s.r < 0 || std::isnan(s.r)) kvStop(1, false, "-r%g: the jump rate must not be negative\n", s.r);
  if (!(s.j >= 0 && s.j < 1)) kvStop(1, false, "-j%g: the jump probability must be in [0, 1)\n", s.j);
  if (s.deletions) {
    if (s.ndelclust != 1) kvStop(1, false, "-dk%d: the model has exactly one deletion cluster\n", s.ndelclust);
    int smallest_K = s.K == -111 ? s.KL : s.K;
    if (smallest_K < 2) kvStop(1, false, "-d: the deletion model needs at least 2 clusters\n");
  }
  if (s.pkk_given) {
    int smallest_K = s.K == -111 ? s.KL : s.K;
    if (s.prn1cluster < 0 || s.prn1cluster >= smallest_K)
      kvStop(1, false, "-Pkk%d: the cluster must be between 1 and %d\n", s.prn1cluster + 1, smallest_K);
  }
  // The sampler draws paths with the usual transitions, not those of the
  // deleted interval.
  if (s.deletions && s.H >= 0 && s.input_kind != 'l')
    kvStop(1, false, "-d with haplotype sampling (-H%d): not built yet (use -H-1)\n", s.H);
  if (s.deletions && s.i_esthapfreqs) kvStop(1, false, "-d with the haplotype-frequency table (-F): not built yet\n");
  if (s.known_haps && s.haps_from_genotypes)
    kvStop(1, false, "-B: cannot be combined with -b (both give the known haplotypes)\n");

  // Samples per start for -s.
  s.nsimhaps_old = s.H * s.T;
  s.noutsamples = kvSamplesPerStart(s.noutsamples, s.H, s.T);
  s.i_empiricalbayes = 0;
  s.i_scan_btw_markers = 0;
}

KvSettings kvSettings(int argc, char** argv, int64_t clock_seed) {
  KvSettings s = kvParseCommandLine(argc, argv, clock_seed);
  kvCheckSettings(s);
  return s;
}
