#include "kv_choosek.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_impute.h"
#include "kv_input.h"
#include "kv_model.h"
#include "kv_jobs.h"
#include "kv_random.h"

namespace {

// The analysed individuals' loci start .. start + W - 1.
KvData windowOf(const KvData& d, int64_t start, int64_t W) {
  KvData w;
  w.L = W;
  w.pos.assign(d.pos.begin() + start, d.pos.begin() + start + W);
  for (int64_t i = 0; i < d.N; ++i) {
    if (d.round1dips[i] != '1') continue;
    w.codes.push_back(d.codes[i].substr(start, W));
    w.kind.push_back(d.kind[i]);
    // Likelihoods are read for likelihood records only: a window of
    // genotypes holds none.
    if (d.kind[i] == 'l')
      w.likes.insert(w.likes.end(), d.likes.begin() + 3 * (d.L * i + start),
                     d.likes.begin() + 3 * (d.L * i + start + W));
    else if (!d.likes.empty())
      w.likes.insert(w.likes.end(), 3 * W, 1.0);
    w.labels.push_back(d.labels.empty() ? 0 : d.labels[i]);
  }
  w.N = static_cast<int64_t>(w.codes.size());
  std::vector<int> hap_labels;
  for (int64_t h = 0; h < d.M; ++h) {
    if (d.round1haps[h] != '1') continue;
    w.haps.push_back(d.haps[h].substr(start, W));
    hap_labels.push_back(d.labels.empty() ? 0 : d.labels[d.N + h]);
  }
  w.M = static_cast<int64_t>(w.haps.size());
  w.labels.insert(w.labels.end(), hap_labels.begin(), hap_labels.end());
  w.G = d.G;
  w.round1dips.assign(w.N, '1');
  w.round1haps.assign(w.M, '1');
  return w;
}

bool observed(char c) { return c == '0' || c == '1' || c == '2' || c == 'h' || c == 's'; }

// One masking pattern: the window of the analysed individuals, as read and
// with a fraction of its observed genotypes and alleles hidden.
struct Pattern {
  KvData reference, hidden;
};

Pattern drawPattern(KvRandom& rng, const KvChooseK& s, const KvData& data, int64_t W, int64_t& masked) {
  const int64_t start = static_cast<int64_t>(rng.drand48() * (data.L - W));
  kvMessage(stderr, "\n  chose %ld for next start index\n", static_cast<long>(start));
  kvMessage(stderr, "  creating new small dataset for testing (masking data)...\n");
  Pattern p;
  p.reference = windowOf(data, start, W);
  p.hidden = p.reference;
  for (auto& codes : p.hidden.codes)
    for (char& c : codes)
      if (observed(c) && rng.drand48() < static_cast<double>(s.KP)) c = '?', ++masked;
  for (auto& hap : p.hidden.haps)
    for (char& c : hap)
      if (c != '?' && rng.drand48() < static_cast<double>(s.KP)) c = '?', ++masked;
  return p;
}

// One EM fit of the choice (a pattern, a constant-alpha setting, a
// candidate K and a run): its initial theta are the next W x K draws of the
// choice's generator, the rest of the fit draws nothing, so the fits run
// side by side from copies of the generator.
struct Fit {
  int pattern = 0, setting = 0, candidate = 0, run = 0;
  KvRandom rng;
  KvImputation imputation;  // the run's genotype probabilities
  KvMessages messages;
};

void runFit(const KvChooseK& s, const KvData& hidden, int K, Fit& fit) {
  const int64_t W = hidden.L;
  if (fit.run == 0) kvMessage(stderr, "... evaluating K = %d, on missing data pattern %d\n", K, fit.pattern);
  if (s.KT > 1) kvMessage(stderr, " Run %d of EM (choosing K)\n", fit.run);
  // What the thread sized to help other fits goes before the fit's own.
  kvReleaseHelperWork();
  KvModel model;
  kvModelInit(model, W, K, hidden.G, hidden.pos);
  KvTables tables;
  kvTablesInit(tables, W, K);
  iInit_theta(fit.rng, model.theta.data(), W, K);
  std::fill(model.alpha.begin(), model.alpha.end(), 1.0 / K);
  vInitialize_jumpparams(model, s.jump_rate_flag, 0.0005, 1e-5);
  KvEMSettings em;
  em.maxit = s.C;
  em.tolerance = 1e-9;
  em.jump_rate_flag = s.jump_rate_flag;
  em.constant_alpha_flag = s.alpha_settings[fit.setting];
  em.E = -9;
  em.stage = 'n';
  em.r_by_group = hidden.G > 0;
  int iter = 0;
  dEM(model, hidden, tables, em, hidden.round1dips, hidden.round1haps, iter);
  kvImputationInit(fit.imputation, hidden);
  vImpute_missing_mpm_recom(model, hidden, tables, fit.imputation);
}

// The errors of one candidate on one pattern: the hidden genotypes and
// alleles imputed from the averaged probabilities of its runs, against the
// truth.
int64_t countErrors(const Pattern& p, KvImputation& imputation, int runs) {
  kvImputationAverage(imputation, runs);
  KvData work = p.hidden;
  const int64_t W = work.L;
  std::string no_marks;
  int64_t next = 0;
  for (int64_t i = 0; i < work.N; ++i)
    next = iImpute_gtfor_indi(i, W, work.codes[i], imputation, next, -0.3f, no_marks);
  iImpute_haps(work.haps, W, imputation.hap1);
  int64_t errors = 0;
  for (int64_t i = 0; i < work.N; ++i) {
    int64_t differences = 0, compared = 0;
    vCompare_OrigImp(differences, compared, p.reference.codes[i], work.codes[i]);
    errors += differences;
  }
  for (int64_t h = 0; h < work.M; ++h) {
    int64_t differences = 0, compared = 0;
    vCompare_OrigImp(differences, compared, p.reference.haps[h], work.haps[h]);
    errors += differences;
  }
  return errors;
}

// What the fits found: errors per candidate and per constant-alpha setting,
// and the entries masked over all patterns.
struct Tally {
  std::vector<int> candidates;
  std::vector<int64_t> candidate_errors, setting_errors;
  int64_t masked = 0;
};

// The selection table ("_kselect" and standard error) and the choice: the
// first candidate with the fewest errors, or with two settings the second
// unless the first has strictly fewer.
int report(KvChooseK& s, const Tally& t) {
  KvOutFile out(s.file, s.mode);
  std::fprintf(stderr, "Selection of K results:\n");
  std::fprintf(stderr, "K\tno.errors\tno.masked\terror.rate\n");
  out.printf("K\tno.errors\tno.masked\terror.rate\n");
  int chosen = s.KL;
  auto rate = [&](int64_t errors) {
    return t.masked > 0 ? kvFormat("%lf", static_cast<double>(errors) / t.masked) : std::string("NA");
  };
  if (s.alpha_settings.size() == 1) {
    int64_t fewest = -1;
    for (size_t c = 0; c < t.candidates.size(); ++c) {
      const int64_t errors = t.candidate_errors[c];
      const std::string line = kvFormat("%d\t%ld\t%ld\t%s\n", t.candidates[c], static_cast<long>(errors),
                                        static_cast<long>(t.masked), rate(errors).c_str());
      out.write(line);
      std::fputs(line.c_str(), stderr);
      if (t.masked > 0 && (fewest < 0 || errors < fewest)) {
        fewest = errors;
        chosen = t.candidates[c];
      }
    }
    if (t.masked == 0)
      std::fprintf(stderr, "no genotype could be masked for choosing K (too few observed genotypes or -KP too "
                           "small): K = %d is kept\n", s.KL);
  } else {
    for (size_t a = 0; a < s.alpha_settings.size(); ++a) {
      const std::string line = kvFormat("%d\t%ld\t%s", s.KL, static_cast<long>(t.setting_errors[a]),
                                        rate(t.setting_errors[a]).c_str()) +
                               kvFormat("   (alpha constant = %d)\n", s.alpha_settings[a]);
      out.write(line);
      std::fputs(line.c_str(), stderr);
    }
    s.chosen_alpha = t.setting_errors[0] < t.setting_errors[1] ? s.alpha_settings[0] : s.alpha_settings[1];
    for (size_t a = 0; a < s.alpha_settings.size(); ++a)
      std::fprintf(stderr, "alpha constant = %d, n. errors = %ld,  rate = %f\n", s.alpha_settings[a],
                   static_cast<long>(t.setting_errors[a]),
                   t.masked > 0 ? static_cast<double>(static_cast<float>(t.setting_errors[a]) / t.masked) : 0.0);
  }
  out.close();
  return chosen;
}

}  // namespace

int iChooseK(KvRandom& rng, KvChooseK& s, const KvData& data, int threads) {
  const int64_t W = std::min(data.L, s.width);
  int64_t dips = 0, haps = 0;
  for (char c : data.round1dips) dips += c == '1';
  for (char c : data.round1haps) haps += c == '1';
  std::fprintf(stderr, "no. dips to analyze: %d, n. haps: %d\n", static_cast<int>(dips), static_cast<int>(haps));

  Tally t;
  for (int K = s.KL; K <= s.KU; K += s.step) t.candidates.push_back(K);
  const int64_t settings = static_cast<int64_t>(s.alpha_settings.size());
  const int64_t nc = static_cast<int64_t>(t.candidates.size());
  t.candidate_errors.assign(nc, 0);
  t.setting_errors.assign(settings, 0);

  // The fits in the order of one pass: pattern, setting, candidate, run.
  // Only the fits in flight and their patterns are held, in slots of the
  // jobs' ring, so that the memory does not grow with -KS or -KT; a pass
  // goes over as many patterns as its count of fits can number.
  const int64_t per_pattern = settings * nc * s.KT;
  const int64_t slots = kvJobsInFlight(threads);
  std::vector<std::unique_ptr<Pattern>> patterns(slots);
  std::vector<std::unique_ptr<Fit>> jobs(slots);
  KvImputation sums;  // the runs of the current candidate, added in run order
  int64_t first = 0;  // the first pattern of the pass
  auto prepare = [&](int64_t i) {
    std::unique_ptr<Fit>& slot = jobs[i % slots];
    slot = std::make_unique<Fit>();
    Fit& fit = *slot;
    const int64_t in_pattern = i % per_pattern;
    fit.pattern = static_cast<int>(first + i / per_pattern);
    fit.setting = static_cast<int>(in_pattern / (nc * s.KT));
    fit.candidate = static_cast<int>(in_pattern / s.KT % nc);
    fit.run = static_cast<int>(in_pattern % s.KT);
    std::unique_ptr<KvMessageScope> held;
    if (threads > 1) held = std::make_unique<KvMessageScope>(fit.messages);
    if (in_pattern == 0)
      patterns[fit.pattern % slots] = std::make_unique<Pattern>(drawPattern(rng, s, data, W, t.masked));
    fit.rng = rng;
    for (int64_t d = 0; d < W * t.candidates[fit.candidate]; ++d) rng.drand48();
  };
  auto run = [&](int64_t i) {
    Fit& fit = *jobs[i % slots];
    std::unique_ptr<KvMessageScope> held;
    if (threads > 1) held = std::make_unique<KvMessageScope>(fit.messages);
    runFit(s, patterns[fit.pattern % slots]->hidden, t.candidates[fit.candidate], fit);
  };
  auto commit = [&](int64_t i, bool failed) {
    std::unique_ptr<Fit> fit = std::move(jobs[i % slots]);
    if (!fit) return;  // its preparation could not size it
    fit->messages.flush();
    if (failed) return;
    if (fit->run == 0) sums = std::move(fit->imputation);
    else kvAddImputation(sums, fit->imputation);
    if (fit->run + 1 < s.KT) return;
    std::unique_ptr<Pattern>& pattern = patterns[fit->pattern % slots];
    const int64_t errors = countErrors(*pattern, sums, s.KT);
    t.candidate_errors[fit->candidate] += errors;
    t.setting_errors[fit->setting] += errors;
    if ((i + 1) % per_pattern == 0) pattern.reset();
  };
  if (per_pattern == 0)
    for (int p = 0; p < s.KS; ++p) drawPattern(rng, s, data, W, t.masked);  // nothing to fit, the draws all the same
  else
    for (const int64_t per_pass = std::max<int64_t>(1, INT64_MAX / per_pattern); first < s.KS; first += per_pass)
      kvOrderedJobs(std::min<int64_t>(per_pass, s.KS - first) * per_pattern, threads, prepare, run, commit);
  return report(s, t);
}
