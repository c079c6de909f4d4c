#include "kv_choosek.h"

#include <algorithm>
#include <cstdio>

#include "kv_common.h"
#include "kv_em.h"
#include "kv_impute.h"
#include "kv_input.h"
#include "kv_model.h"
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
    if (d.kind[i] == 'l')
      w.likes.insert(w.likes.end(), d.likes.begin() + 3 * (d.L * i + start),
                     d.likes.begin() + 3 * (d.L * i + start + W));
    else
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

}  // namespace

int iChooseK(KvRandom& rng, KvChooseK& s, const KvData& data) {
  const int64_t W = std::min(data.L, s.width);
  int64_t dips = 0, haps = 0;
  for (char c : data.round1dips) dips += c == '1';
  for (char c : data.round1haps) haps += c == '1';
  std::fprintf(stderr, "no. dips to analyze: %d, n. haps: %d\n", static_cast<int>(dips), static_cast<int>(haps));

  std::vector<int> candidates;
  for (int K = s.KL; K <= s.KU; K += s.step) candidates.push_back(K);
  const size_t settings = s.alpha_settings.size();
  std::vector<int64_t> candidate_errors(candidates.size(), 0), setting_errors(settings, 0);
  int64_t masked = 0;

  for (int pattern = 0; pattern < s.KS; ++pattern) {
    const int64_t start = static_cast<int64_t>(rng.drand48() * (data.L - W));
    std::fprintf(stderr, "\n  chose %ld for next start index\n", static_cast<long>(start));
    std::fprintf(stderr, "  creating new small dataset for testing (masking data)...\n");
    const KvData reference = windowOf(data, start, W);
    KvData hidden = reference;
    for (auto& codes : hidden.codes)
      for (char& c : codes)
        if (observed(c) && rng.drand48() < static_cast<double>(s.KP)) c = '?', ++masked;
    for (auto& hap : hidden.haps)
      for (char& c : hap)
        if (c != '?' && rng.drand48() < static_cast<double>(s.KP)) c = '?', ++masked;

    for (size_t a = 0; a < settings; ++a)
      for (size_t c = 0; c < candidates.size(); ++c) {
        const int K = candidates[c];
        std::fprintf(stderr, "... evaluating K = %d, on missing data pattern %d\n", K, pattern);
        KvData work = hidden;
        KvModel model;
        kvModelInit(model, W, K, work.G, work.pos);
        KvTables tables;
        kvTablesInit(tables, W, K);
        KvImputation imputation;
        kvImputationInit(imputation, work);
        for (int run = 0; run < s.KT; ++run) {
          if (s.KT > 1) std::fprintf(stderr, " Run %d of EM (choosing K)\n", run);
          for (double& t : model.theta) {
            t = rng.drand48();
            if (t < 0.01) t = 0.01;
            if (t > 0.99) t = 0.99;
          }
          std::fill(model.alpha.begin(), model.alpha.end(), 1.0 / K);
          vInitialize_jumpparams(model, s.jump_rate_flag, 0.0005, 1e-5);
          KvEMSettings em;
          em.maxit = s.C;
          em.tolerance = 1e-9;
          em.jump_rate_flag = s.jump_rate_flag;
          em.constant_alpha_flag = s.alpha_settings[a];
          em.E = -9;
          em.stage = 'n';
          em.r_by_group = work.G > 0;
          int iter = 0;
          dEM(model, work, tables, em, work.round1dips, work.round1haps, iter);
          vImpute_missing_mpm_recom(model, work, tables, imputation);
        }
        kvImputationAverage(imputation, s.KT);
        std::string no_marks;
        int64_t next = 0;
        for (int64_t i = 0; i < work.N; ++i)
          next = iImpute_gtfor_indi(i, W, work.codes[i], imputation, next, -0.3f, no_marks);
        iImpute_haps(work.haps, W, imputation.hap1);
        int64_t errors = 0;
        for (int64_t i = 0; i < work.N; ++i) {
          int64_t differences = 0, compared = 0;
          vCompare_OrigImp(differences, compared, reference.codes[i], work.codes[i]);
          errors += differences;
        }
        for (int64_t h = 0; h < work.M; ++h) {
          int64_t differences = 0, compared = 0;
          vCompare_OrigImp(differences, compared, reference.haps[h], work.haps[h]);
          errors += differences;
        }
        candidate_errors[c] += errors;
        setting_errors[a] += errors;
      }
  }
  KvOutFile out(s.file, s.mode);
  std::fprintf(stderr, "Selection of K results:\n");
  std::fprintf(stderr, "K\tno.errors\tno.masked\terror.rate\n");
  out.printf("K\tno.errors\tno.masked\terror.rate\n");
  int chosen = s.KL;
  auto rate = [&](int64_t errors) {
    return masked > 0 ? kvFormat("%lf", static_cast<double>(errors) / masked) : std::string("NA");
  };
  if (settings == 1) {
    int64_t fewest = -1;
    for (size_t c = 0; c < candidates.size(); ++c) {
      const std::string line = kvFormat("%d\t%ld\t%ld\t%s\n", candidates[c], static_cast<long>(candidate_errors[c]),
                                        static_cast<long>(masked), rate(candidate_errors[c]).c_str());
      out.write(line);
      std::fputs(line.c_str(), stderr);
      if (masked > 0 && (fewest < 0 || candidate_errors[c] < fewest)) {
        fewest = candidate_errors[c];
        chosen = candidates[c];
      }
    }
    if (masked == 0)
      std::fprintf(stderr, "no genotype could be masked for choosing K (too few observed genotypes or -KP too "
                           "small): K = %d is kept\n", s.KL);
  } else {
    for (size_t a = 0; a < settings; ++a) {
      const std::string line = kvFormat("%d\t%ld\t%s", s.KL, static_cast<long>(setting_errors[a]),
                                        rate(setting_errors[a]).c_str()) +
                               kvFormat("   (alpha constant = %d)\n", s.alpha_settings[a]);
      out.write(line);
      std::fputs(line.c_str(), stderr);
    }
    s.chosen_alpha = setting_errors[0] < setting_errors[1] ? s.alpha_settings[0] : s.alpha_settings[1];
    for (size_t a = 0; a < settings; ++a)
      std::fprintf(stderr, "alpha constant = %d, n. errors = %ld,  rate = %f\n", s.alpha_settings[a],
                   static_cast<long>(setting_errors[a]),
                   masked > 0 ? static_cast<double>(static_cast<float>(setting_errors[a]) / masked) : 0.0);
  }
  out.close();
  return chosen;
}
