/*
 * Turns the command line into a KvSettings and refuses settings that later steps cannot use.
 * kvSettings runs kvParseCommandLine and then kvCheckSettings, in that order. Each option is one
 * argument with its value glued on, so "-C50" sets C to 50. parseOption dispatches on the letter
 * after the dash, and the -e, -K, -P and -X families dispatch again on the next letter. Bad values
 * stop the run through kvStop, naming the option. Help and unknown options print the usage, which
 * throws KvExit with code 8. kvCheckChosenK repeats the K-dependent checks once a chosen K is
 * known.
 */
#include "kv_settings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kv_common.h"
#include "kv_escan.h"
#include "kv_assoc.h"
#include "kv_subpop.h"

namespace {

// These bounds are defaults and also markers: integerOf treats either extreme as "no limit" and
// leaves it out of the refusal message.
constexpr int64_t kIntMin = INT32_MIN, kIntMax = INT32_MAX;
constexpr int64_t kLongMax = INT64_MAX;

// The value glued to option `arg` (starting at `value`): the whole text an
// integer within [low, high], or the option is refused naming itself and
// what it sets.
int64_t integerOf(const char* arg, const char* value, int64_t low, int64_t high, const char* what) {
  int64_t v = 0;
  // kvParseInt accepts only the whole text as an integer within [low, high], so "12x" or an
  // out-of-range value falls through to the refusal.
  if (kvParseInt(value, low, high, v)) return v;
  // Only bounds other than the extremes are named. For example, low 0 with high kIntMax gives ",
  // at least 0", and low 1 with high 5 gives " from 1 to 5". With both bounds at their extremes no
  // range is shown.
  const bool lowest = low == kIntMin || low == INT64_MIN, highest = high == kIntMax || high == kLongMax;
  std::string range;
  if (!lowest && highest) range = kvFormat(", at least %ld", static_cast<long>(low));
  else if (!lowest || !highest) range = kvFormat(" from %ld to %ld", static_cast<long>(low), static_cast<long>(high));
  kvStop(1, "%s: %s must be an integer%s\n", arg, what, range.c_str());
}
int intOf(const char* arg, const char* value, const char* what, int64_t low = kIntMin, int64_t high = kIntMax) {
  // With the default bounds the value already fits in int, so the narrowing cast keeps it
  // unchanged.
  return static_cast<int>(integerOf(arg, value, low, high, what));
}
// A real: the whole text a finite number within [low, high].
double realOf(const char* arg, const char* value, const char* what, double high = HUGE_VAL) {
  double v = 0;
  // The range is symmetric, [-high, high]. With the default HUGE_VAL, any finite value passes.
  if (!kvParseReal(value, -high, high, v)) kvStop(1, "%s: %s must be a finite number\n", arg, what);
  return v;
}
// A single-precision setting: finite once rounded, too.
float floatOf(const char* arg, const char* value, const char* what) {
  // Bounding by FLT_MAX keeps the value finite after it is rounded to float.
  return static_cast<float>(realOf(arg, value, what, FLT_MAX));
}

// How the clusters are set, for the messages of the settings that depend
// on K.
std::string kRangeOfK(const KvSettings& s) {
  // -111 and -9 are the two K modes, scheduled K and chosen K, and each carries its own range in
  // the message.
  if (s.K == -111) return kvFormat(" (-K-111: every start from K = %d to %d)", s.KL, s.KU);
  if (s.K == -9) return kvFormat(" (K is chosen from %d to %d)", s.KL, s.KU);
  return "";
}

void badOption(const char* argument) {
  // kvUsage throws after printing, so no option after a bad one is read.
  std::fprintf(stderr, "Bad option %s\n", argument);
  kvUsage();
}

// The -e family: every member turns the error model on.
void parseErrorOption(KvSettings& s, const char* a) {
  // The first member of the family switches the model on with code 15 and the scan off; members
  // after it only change what they name. A bare "-e", or one with an unknown letter, still turns
  // the model on.
  if (s.error_code < 0) {
    s.error_code = 15;
    s.lr_scan = 0;
  }
  // The family's option letters are a[1] and a[2], so a glued value starts at a + 3 (for example
  // "-ee3" gives 3).
  const char* v = a + 3;
  switch (a[2]) {
    case 'd': s.error_lderr_file = true; break;
    case 'e': s.min_it_emod = intOf(a, v, "the first iteration of the error model", 0); break;
    case 'h': s.error_report_threshold = realOf(a, v, "the error-report threshold"); break;
    case 'i': s.error_scan_setting = integerOf(a, v, INT64_MIN, kLongMax, "the error-scan setting"); break;
    case 'l': s.lr_scan = 1; break;
    case 'm':
      // The -em sub-letter picks the error code; an unknown letter keeps the code set so far.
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
    case 'n': s.elr_itermin = intOf(a, v, "the fewest site re-fit iterations"); break;
    case 'o': s.lr_scan = 0; break;
    case 'p': s.error_probs_file = true; break;
    case 'r': s.error_tpm_columns = true; break;
    case 's':
      // "-es" with no file text stores an empty errsite_file, yet still sets the flag.
      s.have_file_errsites = 1;
      s.errsite_file = v;
      break;
    case 't': s.f_errscan_total = floatOf(a, v, "the error-scan total"); break;
    case 'u': s.elr_itermax = intOf(a, v, "the site re-fit iterations"); break;
    case 'x': s.f_errscan_max = floatOf(a, v, "the error-scan maximum"); break;
    default: break;
  }
}

// -K<n> and the settings of the K choice.
void parseKOption(KvSettings& s, const char* a) {
  // The sub-letters are taken in either case. Any other character, such as a digit or '-', falls
  // to the default case, which reads K from a + 2. So "-K10" gives K = 10, and "-K-9" gives K =
  // -9.
  const char* v = a + 3;
  switch (a[2]) {
    case 'U': case 'u': s.KU = intOf(a, v, "the upper limit of K"); break;
    case 'L': case 'l': s.KL = intOf(a, v, "the lower limit of K"); break;
    case 'I': case 'i': s.KI = intOf(a, v, "the step between candidates of K"); break;
    case 'M': case 'm': s.KM = integerOf(a, v, INT64_MIN, kLongMax, "the window of the K choice"); break;
    case 'P': case 'p': {
      // Every observed genotype masked leaves nothing to compare.
      const double p = realOf(a, v, "the masking probability");
      // The test runs on the float that is kept. A double just below 1 that rounds to 1.0f is
      // refused, as is NaN, because both comparisons fail.
      if (!(p >= 0 && static_cast<float>(p) < 1.0f))
        kvStop(1, "%s: the masking probability must be at least 0 and below 1\n", a);
      s.KP = static_cast<float>(p);
      break;
    }
    case 'S': case 's': s.KS = intOf(a, v, "the number of masking patterns"); break;
    case 'T': case 't': s.KT = intOf(a, v, "the number of EM runs per candidate"); break;
    default: s.K = intOf(a, a + 2, "the number of clusters"); break;
  }
}

// The -P family of extra outputs.
void parsePOption(KvSettings& s, const char* a) {
  switch (a[2]) {
    case 'a': s.print_allgtprobs = true; break;
    case 'k':
      if (a[3] == 'k') {
        // The cluster is read counted from 1 and stored counted from 0. The lowest accepted bound,
        // one above the minimum, keeps the subtraction from overflowing. "-Pkk3", for example,
        // stores 2.
        s.prn1cluster = intOf(a, a + 4, "the cluster (counted from 1)", kIntMin + 1) - 1;
        s.pkk_given = true;
      } else if (a[3] == 'm') {
        // The same rule holds for the locus in 64 bits; a third letter other than 'k' or 'm'
        // leaves the settings unchanged.
        s.prn1locus = integerOf(a, a + 4, INT64_MIN + 1, kLongMax, "the locus (counted from 1)") - 1;
        s.pkm_given = true;
      }
      break;
    case 'm': s.i_printgtprobs = 1; break;
    case 'p': s.print_params = true; break;
    case 't': s.print_transpose = 1; break;
    case 'z':
      if (a[3] == 'a') s.print_allzprobs = true;
      else if (a[3] == 'b') s.i_zprob_start = integerOf(a, a + 4, 1, kLongMax, "the first locus (counted from 1)") - 1;
      else if (a[3] == 'e') s.i_zprob_end = integerOf(a, a + 4, 1, kLongMax, "the last locus (counted from 1)") - 1;
      else if (a[3] == 'p') s.imputation_W = true;
      else if (a[3] == 's') s.print_phasedz = 1;
      break;
    default: break;
  }
}

// The -X family.
void parseXOption(KvSettings& s, const char* a) {
  const char* v = a + 3;
  switch (a[2]) {
    case '1': s.pseudo_a0 = realOf(a, v, "the error-model prior"); break;
    case '2': s.pseudo_b0 = realOf(a, v, "the error-model prior"); break;
    case '3': s.pseudo_a1 = realOf(a, v, "the error-model prior"); break;
    case '4': s.pseudo_b1 = realOf(a, v, "the error-model prior"); break;
    case 'E': s.read_eparams = true; break;
    case 'c': s.assoc_permutations = intOf(a, v, "the number of permutations"); break;
    case 'f':
      s.assoc_loci_file = v;
      s.assoc_loci_given = true;
      break;
    case 'l': s.assoc_pair_tables = true; break;
    case 'h': s.homozygosity = true; break;
    case 'u':
      s.summary_labels = true;
      s.summary_file = v;
      break;
    case 'm': s.mnar = 1; break;
    // parconst re-estimates the error matrices alone; without the error
    // model there is nothing for it to estimate.
    case 'n': s.parconst = 1; break;
    case 'r': s.seeds_from_file = true; break;
    case 'S': case 's': s.d_mxmems = realOf(a, v, "the memory setting"); break;
    case 't': s.theta01 = 1; break;
    // Input kind 'l' makes kvCheckSettings set H and error_code to -9 before any other check.
    case 'x': s.input_kind = 'l'; break;
    case 'z':
      // Only the 'i' sub-letter reads a value, from a + 4; the others are switches.
      if (a[3] == 'i') s.summary_step = intOf(a, a + 4, "the step between summarised loci");
      else if (a[3] == 'a') s.group_averages = true;
      else if (a[3] == 'n') s.summary_freqs_off = true;
      else if (a[3] == 'p') s.group_distances = true;
      break;
    default: break;
  }
}

// One option; its letters and glued value are all in `a`.
void parseOption(KvSettings& s, const char* a) {
  const char* v = a + 2;
  switch (a[1]) {
    case 'a':
      // The character after "-a" is stored as it is: for a bare "-a" it is the terminating zero.
      s.c_association_options = a[2];
      s.association = true;
      s.association_flag = true;
      break;
    case 'b':
      s.hap_file = v;
      s.known_haps = true;
      break;
    case 'B': s.haps_from_genotypes = true; break;
    case 'c':
      s.phenotype_file = v;
      s.phenotype_discrete = true;
      s.association = true;
      break;
    case 'C': s.C = intOf(a, v, "the number of EM iterations", 0); break;
    case 'd':
      // Any -d member turns deletions on and puts delclust at 0. The interval ends and the cluster
      // count are read from a + 3.
      s.deletions = 1;
      s.delclust = 0;
      if (a[2] == 'l') s.delsnpl = integerOf(a, a + 3, 0, kLongMax, "the locus of the deletion (counted from 0)");
      else if (a[2] == 'r') s.delsnpr = integerOf(a, a + 3, 0, kLongMax, "the last deleted locus (counted from 0)");
      else if (a[2] == 'k') s.ndelclust = intOf(a, a + 3, "the number of deletion clusters");
      break;
    case 'e': parseErrorOption(s, a); break;
    case 'E': s.E = intOf(a, v, "the locus of -E"); break;
    case 'f': s.f = floatOf(a, v, "the frequency threshold"); break;
    case 'F':
      s.i_esthapfreqs = 1;
      s.F = intOf(a, v, "the number of sampled haplotypes", 0);
      break;
    case 'g':
      s.imputation = -9;
      s.imputation_on = false;
      break;
    case 'G': s.G = intOf(a, v, "the number of imputations", 0); break;
    case 'h':
      std::fprintf(stderr, "-h is help option\n");
      std::fprintf(stderr, "  more detailed help in subsequent versions\n");
      std::fprintf(stderr, "  for more information see documentation\n\n");
      // kvUsage always throws, so control never falls through into the -H case below.
      kvUsage();
    case 'H': s.H = intOf(a, v, "the number of sampled configurations"); break;
    case 'i': s.indiv_guess = true; break;
    case 'I': s.c_inputprefix = v; break;
    case 'j': s.j = realOf(a, v, "the jump probability"); break;
    case 'K': parseKOption(s, a); break;
    case 'm': s.f2stgmth = floatOf(a, v, "the missingness threshold"); break;
    case 'M': s.M = intOf(a, v, "the model code"); break;
    case 'n': s.i_noidline = 1; break;
    case 'o': s.c_outputprefix = v; break;
    case 'O': s.em_O = true; break;
    case 'p': s.print_params = true; break;
    case 'P': parsePOption(s, a); break;
    case 'q': s.genothresh = floatOf(a, v, "the confidence threshold"); break;
    case 'r': s.r = realOf(a, v, "the jump rate"); break;
    case 's':
      // This is the total number of haplotype pairs wanted. kvCheckSettings later turns it into a
      // per-start count (kvSamplesPerStart), and 0 keeps the default of H per start.
      s.noutsamples = intOf(a, v, "the number of haplotype samples", 0);
      s.sample_haps = true;
      break;
    // A seed beyond 32 bits would silently lose its high bits.
    case 'S':
      // The range is symmetric, ±INT32_MAX, so INT32_MIN is refused too. A failed parse must not
      // leave the clock seed standing unnoticed, so it stops the run.
      if (!kvParseInt(v, -kIntMax, kIntMax, s.S))
        kvStop(1, "%s: the seed must be an integer from %ld to %ld\n", a, static_cast<long>(-kIntMax),
               static_cast<long>(kIntMax));
      break;
    case 't': s.secst_it = intOf(a, v, "the iterations of the second EM stage", 0); break;
    case 'T': s.T = intOf(a, v, "the number of random starts"); break;
    case 'u':
      s.subpop_file = v;
      s.subpop_labels = true;
      break;
    case 'U': s.U = intOf(a, v, "the number of simulated haplotypes"); break;
    case 'w': s.switch_files = true; break;
    case 'W': s.imputation_W = true; break;
    case 'X': parseXOption(s, a); break;
    case 'y':
      s.i_pheno_continuous = 1;
      s.phenotype_file = v;
      s.association = true;
      s.association_flag = true;
      break;
    case 'z': s.i_01input = 1; break;
    case 'Z':
      s.i_simplifyoutput = 1;
      if (a[2] == '0') s.plain_matrix = true;
      break;
    // An unrecognised letter prints the argument and the usage, then exits through kvUsage.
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
  // The usage ends the run with exit code 8, whether reached through -h or a bad option.
  throw KvExit{8, ""};
}

KvSettings kvParseCommandLine(int argc, char** argv, int64_t clock_seed) {
  KvSettings s;
  for (int i = 0; i < argc; ++i) {
    // Every argument, argv[0] included, is followed by one space, so the text ends in a space.
    s.command_line += argv[i];
    s.command_line += ' ';
  }
  s.clock_seed = clock_seed;
  // The clock seed stands until -S replaces it. It is printed before the options are parsed, so
  // the printed seed is always the clock one.
  s.S = clock_seed;
  std::fprintf(stderr, "seed = %ld\n", static_cast<long>(clock_seed));
  int i = 1;
  // Options are read only while arguments begin with '-'. The first argument that does not is
  // taken as the genotype file, and i then holds its index.
  if (argc > 1 && argv[1][0] == '-') {
    for (; i < argc; ++i) {
      if (argv[i][0] != '-') break;
      parseOption(s, argv[i]);
    }
  }
  if (i < argc) s.genotype_file = argv[i];
  // Options end at the genotype file: what follows it is not read.
  for (int after = i + 1; after < argc; ++after)
    std::fprintf(stderr, "warning: argument %s after the genotype file %s is ignored\n",
                 kvShowBytes(argv[after]).c_str(), kvShowBytes(argv[i]).c_str());
  // An empty name here (no file given, or none after the options) falls back to the built-in
  // default. -b and -u with no glued name do the same below.
  if (s.genotype_file.empty()) s.genotype_file = c_inpfile_def;
  if (s.known_haps && s.hap_file.empty()) s.hap_file = c_hapinpfile_def;
  if (s.subpop_labels && s.subpop_file.empty()) s.subpop_file = c_subpopfile_def;
  return s;
}

void kvModelFlags(int M, int start, int T, int& jump_rate_flag, int& constant_alpha_flag) {
  switch (M) {
    // Models 2, 3 and 4 fix the two flags for every start.
    case 2: jump_rate_flag = 0; constant_alpha_flag = 1; break;
    case 3: jump_rate_flag = 1; constant_alpha_flag = 0; break;
    case 4: jump_rate_flag = 0; constant_alpha_flag = 0; break;
    case 41:
      // Model 41 fits the first half of the starts with both flags off and the second half with
      // both on. With T = 20, starts 10 to 19 use them, and with T = 1 the single start does.
      jump_rate_flag = start >= T / 2 ? 1 : 0;
      constant_alpha_flag = jump_rate_flag;
      break;
    case 42:
      jump_rate_flag = 0;
      // Model 42 never uses the jump rate and keeps alpha constant only in the second half of the
      // starts.
      constant_alpha_flag = start >= T / 2 ? 1 : 0;
      break;
    // Every other model code, including 1, uses both.
    default: jump_rate_flag = 1; constant_alpha_flag = 1; break;
  }
}

int kvSamplesPerStart(int n, int H, int T) {
  // The total is H * T, worked out in 64 bits so that it cannot overflow. An n between 1 and that
  // total replaces it.
  int64_t total = static_cast<int64_t>(H) * T;
  if (n > 0 && n < total) total = n;
  // With no starts there is nothing to divide by, so the total is only clamped into int.
  if (T <= 0) return static_cast<int>(std::max<int64_t>(std::min<int64_t>(total, INT32_MAX), INT32_MIN));
  // This is a ceiling division that never goes past H. For example, n = 50, H = 100, T = 20 gives
  // 50 / 20 = 2, remainder 10, so 3. With n = 0 it gives 2000 / 20 = 100.
  return static_cast<int>(total / T + ((total % T) && (total / T) < H ? 1 : 0));
}

bool kvUsesRateModel(int M, int T) {
  // This asks whether any start of the run fits the jump rate, checking each start with the same
  // flags kvModelFlags gives it. For M = 42 the answer is always false.
  for (int s = 0; s < T; ++s) {
    int jump = 0, alpha = 0;
    kvModelFlags(M, s, T, jump, alpha);
    if (jump == 1) return true;
  }
  return false;
}

void kvCheckSettings(KvSettings& s) {
  if (s.input_kind == 'l') {
    // Input kind 'l' turns off the sampled configurations and the error model before their checks
    // run.
    s.H = -9;
    s.error_code = -9;
  }
  // This check runs in every K mode, including a fixed -K<n>, and it uses the defaults when -KL
  // and -KU are not given.
  if (s.KL == s.KU) {
    std::fprintf(stderr, "Upper and lower limits for K selection are the same.");
    std::fprintf(stderr, "\nPlease choose different values or simply use -K<number>,\n");
    std::fprintf(stderr, " where <number> is the value of K you wish to use.\n");
    throw KvExit{1, ""};
  }
  // The error settings are checked with the model's own code, before -el multiplies it.
  kvCheckErrorSettings(s);
  // -el: the scan's codes are the model's codes times 5.
  if (s.lr_scan >= 1 && s.error_code > 0) s.error_code *= 5;
  kvCheckAssocSettings(s);
  kvCheckSubpopSettings(s);
  if (s.U < 0) kvStop(1, "-U%d: the number of simulated haplotypes must not be negative\n", s.U);

  // Ranges the later steps divide by or size their tables by.
  if (s.T < 1 || s.T > kMaxStarts)
    kvStop(1, "-T%d: the number of random starts must be between 1 and %d\n", s.T, kMaxStarts);
  // Scheduled K runs at least one start for each K from KL to KU. With KL = 10 and KU = 20, for
  // example, T must be at least 11.
  if (s.K == -111) {
    if (s.T > kMaxScheduledStarts)
      kvStop(1, "-T%d: at most %d random starts with -K-111\n", s.T, kMaxScheduledStarts);
    if (s.KU < s.KL) kvStop(1, "-KU%d: below -KL%d\n", s.KU, s.KL);
    if (s.KL < 1) kvStop(1, "-KL%d: the number of clusters must be at least 1\n", s.KL);
    if (s.T < s.KU - s.KL + 1)
      kvStop(1, "-T%d: -K-111 needs at least KU - KL + 1 = %d random starts\n", s.T, s.KU - s.KL + 1);
  } else if (s.K == -9) {
    // Choosing K: the candidate loop needs a step, the error rates a count.
    if (s.KU < s.KL) kvStop(1, "-KU%d: below -KL%d\n", s.KU, s.KL);
    if (s.KL < 1) kvStop(1, "-KL%d: the number of clusters must be at least 1\n", s.KL);
    if (s.KI < 1) kvStop(1, "-KI%d: the step between candidates must be at least 1\n", s.KI);
    if (s.KS < 1) kvStop(1, "-KS%d: at least one masking pattern is needed\n", s.KS);
    if (s.KT < 1) kvStop(1, "-KT%d: at least one EM run per candidate is needed\n", s.KT);
    if (s.KM < 1) kvStop(1, "-KM%ld: the window must hold at least one locus\n", static_cast<long>(s.KM));
  } else if (s.K < 1) {
    kvStop(1, "-K%d: the number of clusters must be at least 1 (or -9, -111)\n", s.K);
  }
  // NaN is refused by name, because NaN < 0 is false.
  if (s.r < 0 || std::isnan(s.r)) kvStop(1, "-r%g: the jump rate must not be negative\n", s.r);
  // The test is written as a negation, so NaN fails it.
  if (!(s.j >= 0 && s.j < 1)) kvStop(1, "-j%g: the jump probability must be in [0, 1)\n", s.j);
  if (s.deletions && s.ndelclust != 1)
    kvStop(1, "-dk%d: the model has exactly one deletion cluster\n", s.ndelclust);
  if (s.deletions && s.delsnpl >= 0 && s.delsnpr >= 0 && s.delsnpr < s.delsnpl)
    kvStop(1, "-dr%ld: the deleted interval ends before its start -dl%ld\n", static_cast<long>(s.delsnpr),
           static_cast<long>(s.delsnpl));
  // With K chosen, the largest candidate must allow them here; the chosen K
  // is checked once it is known (kvCheckChosenK).
  const int largest_K = s.K == -111 ? s.KL : s.K == -9 ? s.KU : s.K;
  if (s.deletions && largest_K < 2)
    kvStop(1, "-d: the deletion model needs at least 2 clusters%s\n", kRangeOfK(s).c_str());
  // prn1cluster is 0-based, so this admits only the values that -Pkk1 to -Pkk<largest_K> store.
  if (s.pkk_given && (s.prn1cluster < 0 || s.prn1cluster >= largest_K))
    kvStop(1, "-Pkk%d: the cluster must be between 1 and %d%s\n", s.prn1cluster + 1, largest_K,
           kRangeOfK(s).c_str());
  if (s.known_haps && s.haps_from_genotypes)
    kvStop(1, "-B: cannot be combined with -b (both give the known haplotypes)\n");

  // Samples per start for -s.
  s.nsimhaps_old = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(s.H) * s.T, INT32_MIN, INT32_MAX));
  s.noutsamples = kvSamplesPerStart(s.noutsamples, s.H, s.T);
  // These two are always off, whatever the options set.
  s.i_empiricalbayes = 0;
  s.i_scan_btw_markers = 0;
}

void kvCheckChosenK(const KvSettings& s, int K) {
  // The chosen K is checked against the same rules. prn1cluster was already checked against the
  // lower bound in kvCheckSettings, so only the upper bound is left.
  if (s.deletions && K < 2)
    kvStop(1, "-d: the deletion model needs at least 2 clusters (K = %d was chosen)\n", K);
  if (s.pkk_given && s.prn1cluster >= K)
    kvStop(1, "-Pkk%d: the cluster must be between 1 and %d (K = %d was chosen)\n", s.prn1cluster + 1, K, K);
}

KvSettings kvSettings(int argc, char** argv, int64_t clock_seed) {
  // Every option is parsed before any check runs, so the checks see the final value of each
  // setting whatever the order of the options.
  KvSettings s = kvParseCommandLine(argc, argv, clock_seed);
  kvCheckSettings(s);
  return s;
}
