/*
 * Counts the haplotypes drawn from each start's fitted model and writes them, per group, as a
 * frequency table. kvFreqsInit sizes one count map and one drawn total for group 0 and for each
 * subpopulation. kvDrawFreqHaplotypes then runs the forward pass for each diploid and draws
 * per_start pairs, adding both strings to the group's map and 2 to its total. kvAddFreqs folds one
 * start's store into the run's. kvWriteFreqs ranks each group's rows through kvFreqRows and stops
 * at the threshold. Init must come first, since counts and drawn are indexed by group without
 * checks.
 */
#include "kv_freqs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kv_common.h"
#include "kv_input.h"
#include "kv_memory.h"
#include "kv_sample.h"

int kvFreqsPerRun(int F, int T) {
  // Example: F=100, T=3 gives 100 - 1 = 99; F=2, T=3 becomes 5000, giving 5000 - 2 = 4998.
  if (F < T) F = 5000;
  return F - F % T;
}

void kvFreqsInit(KvFreqStore& store, const KvData& data, int F, int T) {
  // The run total is a multiple of T, so this division is exact: 99 / 3 gives 33 pairs per diploid
  // and start.
  store.per_start = kvFreqsPerRun(F, T) / T;
  store.counts.assign(data.G + 1, {});
  store.drawn.assign(data.G + 1, 0);
}

void kvDrawFreqHaplotypes(KvRandom& rng, KvFreqStore& store, const KvModel& model, const KvData& data, KvTables& tables,
                          int error_code, bool zero_one) {
  kvMessage(stderr, "... sampling %ld haplotypes per individual from the sample \n",
            static_cast<long>(store.per_start));
  KvPairDraw draw;
  std::string hap1, hap2;
  // Group 0 takes every diploid, and group g takes only those labelled g, so a labelled diploid is
  // drawn twice: once under group 0 and once under its own group.
  for (int g = 0; g <= data.G; ++g)
    for (int64_t i = 0; i < data.N; ++i) {
      const int group = data.labels.empty() ? 0 : data.labels[i];
      if (g > 0 && group != g) continue;
      KvPassInput in = kvDiploidInput(model, data, i);
      // In the group-0 pass, the weights and jumps of group 0 replace whatever kvDiploidInput set
      // for this diploid.
      if (g == 0) {
        in.alpha = model.alpha_of(0);
        in.jump = model.jump_of(0);
      }
      in.error_code = error_code;
      // The tables are filled once per diploid and group; every one of the per_start draws below
      // reuses them.
      vFill_bw_fwd(model, in, tables);
      auto& counts = store.counts[g];
      for (int64_t f = 0; f < store.per_start; ++f) {
        SampleHgivGi(rng, hap1, hap2, model, in, tables, data.letters, zero_one, draw);
        ++counts[hap1];
        ++counts[hap2];
        store.drawn[g] += 2;
      }
    }
}

static_assert(sizeof(std::pair<std::string_view, int64_t>) <= kKvFreqRowBytes);

std::vector<std::pair<std::string_view, int64_t>> kvFreqRows(const std::unordered_map<std::string, int64_t>& counts) {
  // Views of the counted strings, sized once: no copy of a string, no
  // buffer of a stable sort (the strings are distinct, so the order is
  // total).
  std::vector<std::pair<std::string_view, int64_t>> rows;
  rows.reserve(counts.size());
  for (const auto& [hap, count] : counts) rows.emplace_back(hap, count);
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  return rows;
}

void kvWriteFreqs(const KvFreqStore& store, const KvData& data, float threshold, const std::string& name) {
  KvOutFile out(name, "w");
  std::fprintf(stderr, "... estimating sample haplotype frequencies...\n");
  // The heading is 17 letters, padded to the width of an L-letter haplotype: L=20 adds 3 spaces,
  // and L <= 17 adds none.
  const std::string heading =
      "sampled.haplotype" + std::string(data.L > 17 ? data.L - 17 : 0, ' ') + "\tEst.freq\tS.E.\n";
  for (int g = 0; g <= data.G; ++g) {
    // N is the number of haplotypes drawn for the group, 2 * per_start for each of its diploids.
    const int64_t N = store.drawn[g];
    if (g == 0) {
      std::fprintf(stderr, "writing population haplotype estimates: ");
      std::fprintf(stderr, "%s\n", kvShownName(name).c_str());
      out.printf("> estimated sample haplotype frequencies for entire sample\n");
    } else {
      // A subpopulation without diploids has nothing drawn: no block.
      if (N == 0) continue;
      for (int64_t i = 0; i < data.N; ++i)
        if (data.labels[i] == g) {
          out.printf("> estimated sample haplotype frequencies for \"subpopulation\" %d\n", data.labels_original[i]);
          break;
        }
    }
    out.write(heading);
    for (const auto& [hap, count] : kvFreqRows(store.counts[g])) {
      const double f = static_cast<double>(count) / N;
      // Rows come by decreasing count, so the first row not above the threshold ends the block; a
      // frequency equal to the threshold is not listed.
      if (!(f > static_cast<double>(threshold))) break;
      out.write(hap);
      // The standard error is sqrt(f(1-f)/N): f=0.25, N=400 gives sqrt(0.1875)/20, about 0.0217.
      out.printf("\t%lf\t%lf\n", f, std::sqrt(f * (1 - f)) / std::sqrt(static_cast<double>(N)));
    }
  }
  out.close();
}

// run must already hold at least as many groups as st; haplotypes new to run are inserted with
// st's count.
void kvAddFreqs(KvFreqStore& run, const KvFreqStore& st) {
  for (size_t g = 0; g < st.counts.size(); ++g) {
    for (const auto& [hap, count] : st.counts[g]) run.counts[g][hap] += count;
    run.drawn[g] += st.drawn[g];
  }
}
