/*
 * Accumulates, for each start, the posterior probabilities of every missing genotype and every
 * missing known-haplotype allele, then turns the averaged sums into codes. kvImputationInit sizes
 * flat arrays. Their entry order, individual then locus with observed entries skipped, is the
 * order in which vImpute_missing_mpm_recom adds to them and iImpute_gtfor_indi and iImpute_haps
 * read them back. kvAddImputation sums starts, and kvImputationAverage divides by their number.
 * The diploid pass can also write per-individual cluster files from the same forward-backward
 * tables.
 */
#include "kv_impute.h"

#include <cstdio>

#include "kv_common.h"
#include "kv_input.h"

void kvImputationInit(KvImputation& imp, const KvData& data) {
  int64_t genotypes = 0, alleles = 0;
  for (const std::string& codes : data.codes)
    for (char c : codes) genotypes += iCountmissing_gt(c) > 0;
  for (const std::string& hap : data.haps)
    for (char c : hap) alleles += c != '0' && c != '1';
  imp.p0.assign(genotypes, 0.0);
  imp.p1.assign(genotypes, 0.0);
  imp.p2.assign(genotypes, 0.0);
  imp.hap1.assign(alleles, 0.0);
}

namespace {

void writeClusterFiles(const KvModel& model, const KvTables& t, const KvClusterFiles& files, int64_t i,
                       std::vector<double>& post) {
  const int K = model.K;
  const std::string number = kvFormat("_%ld", static_cast<long>(i + 1));
  if (files.all_pairs) {
    KvOutFile out(files.prefix + "_allzprobs.txt" + number, "a");
    // The header lists every unordered pair in order, e.g. K=2 gives "(1,1) (1,2) (2,2)"; only the
    // last pair, where k1 = K-1, ends the line.
    for (int k1 = 0; k1 < K; ++k1)
      for (int k2 = k1; k2 < K; ++k2) out.printf(k1 == K - 1 ? "(%d,%d)\n" : "(%d,%d) ", k1 + 1, k2 + 1);
    for (int64_t m = 0; m < model.L; ++m) {
      kvPairPosteriors(t, K, m, post.data());
      for (size_t p = 0; p < post.size(); ++p) out.printf(p + 1 < post.size() ? "%lf " : "%lf\n", post[p]);
    }
    out.close();
  }
  if (files.memberships) {
    KvOutFile out(files.prefix + "_E-Cluster-memberships.txt" + number, "w");
    // The expected copies of cluster k are 2*P(k,k) plus P(k,j) for each j != k. With K=2 and
    // P(1,1)=0.5, P(1,2)=0.3, P(2,2)=0.2, this gives 1.3 and 0.7.
    for (int64_t m = files.first; m <= files.last; ++m) {
      kvPairPosteriors(t, K, m, post.data());
      for (int k = 0; k < K; ++k) {
        double copies = 0;
        for (int j = 0; j < K; ++j) {
          const double w = post[model.pair_index[k * K + j]];
          copies += j == k ? 2 * w : w;
        }
        out.printf(" %.5f", copies);
      }
      out.put('\n');
    }
    out.close();
  }
}

}  // namespace

void vImpute_missing_mpm_recom(const KvModel& model, const KvData& data, KvTables& t, KvImputation& imp,
                               int error_code, const KvClusterFiles* files) {
  const int K = model.K, P = model.pairs();
  const int64_t L = model.L;
  std::vector<double> post(P);
  // entry advances only at missing genotypes, in the same order kvImputationInit counted them.
  int64_t entry = 0;
  for (int64_t i = 0; i < data.N; ++i) {
    KvPassInput in = kvDiploidInput(model, data, i);
    in.error_code = error_code;
    Run_fwd_back(model, in, t);
    if (files) writeClusterFiles(model, t, *files, i, post);
    for (int64_t m = 0; m < L; ++m) {
      const char code = data.codes[i][m];
      const int missing = iCountmissing_gt(code);
      if (missing == 0) continue;
      const double* theta = &model.theta[static_cast<size_t>(m) * K];
      kvPairPosteriors(t, K, m, post.data());
      double g[3];
      // g holds the probabilities of genotypes "0", "h" and "2" under this locus's cluster-pair
      // posteriors.
      for (int x = 0; x < 3; ++x) g[x] = d_Pdata_snp("0h2"[x], K, post.data(), theta, -1, nullptr);
      // With one allele missing, code '7' rules out genotype "0", and every other one-missing code
      // rules out "2".
      if (missing == 1) {
        if (code == '7') g[0] = 0;
        else g[2] = 0;
      }
      if (in.kind == 'l')
        for (int x = 0; x < 3; ++x) g[x] *= in.likes[3 * m + x];
      const double total = g[0] + g[1] + g[2];
      if (g[0] == 0 && g[1] == 0 && g[2] == 0) {
        // Nothing to add: 0/0 would make the averaged probabilities NaN.
        kvMessage(stderr, "problem in vImpute...: index_maxprob < 0 :");
        kvMessage(stderr, " ind %ld, snp %ld (1-indexed): %.3f %.3f %.3f\n", static_cast<long>(i + 1),
                  static_cast<long>(m + 1), g[0], g[1], g[2]);
      } else {
        imp.p0[entry] += g[0] / total;
        imp.p1[entry] += g[1] / total;
        imp.p2[entry] += g[2] / total;
      }
      // entry advances even when nothing was added, so later entries stay aligned with their
      // genotypes.
      ++entry;
    }
  }
  int64_t allele = 0;
  std::vector<double> q(K);
  for (int64_t h = 0; h < data.M; ++h) {
    KvPassInput in = kvHaplotypeInput(model, data, h);
    vFill_bw_fwdhap(model, in, t);
    vFill_bw_backhap(model, in, t);
    for (int64_t m = 0; m < L; ++m) {
      const char c = data.haps[h][m];
      if (c == '0' || c == '1') continue;
      // hf rows hold K+1 values per locus and hb rows K, hence the two strides.
      const double* Hf = &t.hf[static_cast<size_t>(m) * (K + 1)];
      const double* Hb = &t.hb[static_cast<size_t>(m) * K];
      const double* theta = &model.theta[static_cast<size_t>(m) * K];
      vComputePrZgivH(q.data(), Hf, Hb, K);
      double P1 = 0, P0 = 0;
      for (int k = 0; k < K; ++k) {
        // The deletion cluster carries no allele.
        if (theta[k] < 0) continue;
        P1 += q[k] * theta[k];
        P0 += q[k] * (1 - theta[k]);
      }
      // Only clusters that carry an allele enter the ratio: P1 = 0.3 and P0 = 0.1 add 0.75.
      imp.hap1[allele++] += P1 / (P0 + P1);
    }
  }
}

void kvImputationAverage(KvImputation& imp, int starts) {
  for (auto* v : {&imp.p0, &imp.p1, &imp.p2, &imp.hap1})
    for (double& x : *v) x /= starts;
}

// Ties keep the earlier code, because only a strictly larger probability replaces it. Example:
// P0=0.2, P1=0.5, P2=0.3 gives 'h' with best 0.5, and a genothresh of 0.9 marks it.
int64_t iImpute_gtfor_indi(int64_t i, int64_t L, std::string& codes, const KvImputation& imp, int64_t next,
                           float genothresh, std::string& notconfgeno) {
  for (int64_t m = 0; m < L; ++m) {
    if (iCountmissing_gt(codes[m]) == 0) continue;
    const double P0 = imp.p0[next], P1 = imp.p1[next], P2 = imp.p2[next];
    ++next;
    double best = P0;
    char choice = '0';
    // When P0 is at or below -0.09, no code is chosen unless P1 or P2 exceeds -0.09; otherwise '0'
    // is written after the message.
    if (P0 <= -0.09) {
      best = -0.09;
      choice = 0;
    }
    if (P1 > best) best = P1, choice = 'h';
    if (P2 > best) best = P2, choice = '2';
    // notconfgeno is indexed as individual i times L plus locus m.
    if (best < static_cast<double>(genothresh) && !notconfgeno.empty()) notconfgeno[i * L + m] = '1';
    if (!choice) {
      kvMessage(stderr, "index_maxprob err\n");
      choice = '0';
    }
    codes[m] = choice;
  }
  return next;
}

int64_t iImpute_haps(std::vector<std::string>& haps, int64_t L, const std::vector<double>& hap1) {
  int64_t filled = 0;
  for (std::string& hap : haps)
    for (int64_t m = 0; m < L; ++m) {
      char& c = hap[m];
      if (c == '0' || c == '1') continue;
      // hap1 is read in the order it was accumulated, haplotype then locus, over missing letters
      // only.
      c = hap1[filled++] > 0.5 ? '1' : '0';
    }
  return filled;
}

// Only loci where the reference is observed are compared; imputed must be at least as long as
// reference.
void vCompare_OrigImp(int64_t& differences, int64_t& compared, const std::string& reference,
                      const std::string& imputed) {
  differences = compared = 0;
  for (size_t m = 0; m < reference.size(); ++m) {
    if (iCountmissing_gt(reference[m]) > 0) continue;
    ++compared;
    differences += imputed[m] != reference[m];
  }
}

// run must be sized as st is, by kvImputationInit on the same data.
void kvAddImputation(KvImputation& run, const KvImputation& st) {
  for (size_t j = 0; j < st.p0.size(); ++j) {
    run.p0[j] += st.p0[j];
    run.p1[j] += st.p1[j];
    run.p2[j] += st.p2[j];
  }
  for (size_t j = 0; j < st.hap1.size(); ++j) run.hap1[j] += st.hap1[j];
}
