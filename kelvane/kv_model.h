// kelvane's cluster model: K clusters along the loci, a haplotype jumps on the
// interval ending at locus m with probability r[m] and lands in cluster k with
// weight alpha[m][k]; in cluster k it carries allele 1 with probability
// theta[m][k]. A diploid is two independent haplotypes; its hidden state is
// the ordered pair of their clusters, stored once per unordered pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KvRandom;

// Parameters of one fitted model. Owned by the run sequence; the EM updates
// them in place.
struct KvModel {
  int64_t L = 0;
  int K = 0;
  int G = 0;                      // subpopulation groups 1..G, group 0 for all
  std::vector<double> theta;      // [L][K], -0.5 marks the deletion cluster
  std::vector<double> alpha;      // [G+1][L][K]
  std::vector<double> jump;       // [G+1][L], r; jump[g][0] = 1 is never a jump
  std::vector<double> rate;       // [G+1][L]
  std::vector<double> pos;        // [L]
  std::vector<int> pair_index;    // [K][K], symmetric, unordered pairs row by row
  // Deletion model (-d): cluster del_cluster (K-1) is the deletion cluster;
  // on the loci m with del_left < m <= del_right a haplotype in it stays.
  int del_cluster = -1;
  int64_t del_left = -9, del_right = -9;
  // Genotype-error matrices with the error model: per locus 7 rows (observed
  // code "0", "h", "2", "?", "8", "7", and a spare) of 3 columns (true
  // genotype 0, "h", 2): the probability of the observation given the truth.
  std::vector<double> errmat;     // [L][7][3]

  int pairs() const { return K * (K + 1) / 2; }
  const double* alpha_of(int g) const { return &alpha[static_cast<size_t>(g) * L * K]; }
  double* alpha_of(int g) { return &alpha[static_cast<size_t>(g) * L * K]; }
  const double* jump_of(int g) const { return &jump[static_cast<size_t>(g) * L]; }
  double* jump_of(int g) { return &jump[static_cast<size_t>(g) * L]; }
  bool deleted_interval(int64_t m) const {
    return del_cluster >= 0 && m >= 1 && m > del_left && m <= del_right;
  }
};

// Sizes the model for L loci, K clusters and G groups and builds the pair
// index table (alpha 1/K, r 1, theta 0.5 until the start draws them).
void kvModelInit(KvModel& model, int64_t L, int K, int G, const std::vector<double>& pos);
void vFill_pairindex(std::vector<int>& pair_index, int K);

// One individual's input to a pass.
struct KvPassInput {
  const char* codes = nullptr;    // [L] genotype codes, or haplotype alleles
  char kind = 'g';                // 'g' genotypes, 'l' likelihood triples
  const double* likes = nullptr;  // [L][3] with kind 'l'
  const double* alpha = nullptr;  // [L][K] of its alpha group
  const double* jump = nullptr;   // [L] of its r group
  int64_t number = 0;             // individual (or haplotype) from 1, for messages
  int error_code = -1;            // > 0: emissions through the model's error matrices
};

// The forward and backward tables of the last individual passed; allocated
// once, overwritten by every pass.
struct KvTables {
  int64_t L = 0;
  int K = 0, P = 0;
  std::vector<double> phi;        // [L][P+1] scaled forward, entry P the total over ordered pairs
  std::vector<int> phi_exp;       // [L] true forward = stored x 10^-exp
  std::vector<double> beta;       // [L][P] backward, each row summing to 1 over ordered pairs
  std::vector<double> logcum;     // [L] true backward = stored x exp(logcum)
  std::vector<double> gtpost;     // [L][3] posteriors of the true genotype (likelihood input, error model)
  std::vector<double> phi_err;    // [L][3][P+1] forward weight of each true genotype, entry P their sum
  std::vector<double> hf;         // [L][K+1] haplotype forward, entry K the total
  std::vector<int> hf_exp;        // [L]
  std::vector<double> hb;         // [L][K] haplotype backward
  std::vector<int> hb_exp;        // [L]
  std::vector<double> emis;       // [L][P] emissions of the last diploid forward pass, reused by
                                  // its backward pass and its expected counts
  std::vector<double> rowsums;    // [L][K] row sums W of each forward row (kvForwardRowSums), for
                                  // the next locus and the expected counts
  uint64_t pass = 0;              // the last diploid forward pass's number, unique in the process:
                                  // tells samplers that the table changed
  std::vector<double> W, S, eb, masked;  // workspaces [K], [K], [P], [P]
};

void kvTablesInit(KvTables& tables, int64_t L, int K);

// Emission of genotype code `code` by a cluster pair with allele-1
// probabilities t1, t2; a negative t marks the deletion cluster, which
// carries no allele.
double dP_gim(char code, double t1, double t2);
// Emission of likelihood triple `like`.
double dP_obslike(const double* like, double t1, double t2);
// Probability of allele x (0 or 1; any other value is missing) in a cluster
// with allele-1 probability t: 1 - t, t, or 1. The deletion cluster (t < 0)
// carries no allele.
inline double dBern(int x, double t) {
  if (t < 0) return 1.0;
  return x == 1 ? t : x == 0 ? 1.0 - t : 1.0;
}
// Emission of one known-haplotype allele ("0", "1", anything else missing).
inline double dBernchar(char c, double t) { return dBern(c == '1' ? 1 : c == '0' ? 0 : 15, t); }

// Alleles in numeric form: 0, 1, and 15 for a missing allele.
// Probability of allele x1 on the first haplotype and x2 on the second
// (anything but 1 counts as allele 0).
double dPr_2indep_bern_ord(int x1, int x2, double t1, double t2);
// Probability of the unordered genotype of alleles x1, x2 (0 or 1).
double dPr_2indep_bern(int x1, int x2, double t1, double t2);
// Probability of the genotype of x1, x2 by their sum: 0, 1, 2 as "0", "h",
// "2"; 15 (allele 0 and a missing one) 1 - (t1 + t2) / 2; 16 (allele 1 and a
// missing one) (t1 + t2) / 2; 30 (both missing) 1; any other sum is reported
// ("unknown genotype: %d !!!") and gives 1.
double dP_xil_givprog_unord(int x1, int x2, double t1, double t2);
// The alleles in the order given: no allele missing, the product of their
// probabilities, doubled when they differ; one missing, the observed allele's
// probability under its own cluster; both missing, 1.
double dP_xil_givprog_ordered(int x1, int x2, double t1, double t2);
// Emission of genotype code `code` by the pair of clusters with allele-1
// probabilities t1, t2, through the locus's error-matrix rows (`errors`,
// 7 x 3, read when error_code > 0).
double kvEmission(char code, double t1, double t2, int error_code, const double* errors);
// The probability of the locus's code given the pair weights w[P]: the sum
// over the pairs in table order of w[p] times the pair's emission.
double d_Pdata_snp(char code, int K, const double* w, const double* theta, int error_code, const double* errors);
// Probability of moving from unordered pair (k1, k2) to unordered pair
// (j1, j2) when each haplotype stays with 1 - rho or jumps and lands with the
// weight of the new cluster (a_j1, a_j2).
double dPr_pair2pair(int k1, int k2, int j1, int j2, double a_j1, double a_j2, double rho);
// Probability of a jump between positions x1 and x2 at `rate` per unit:
// 1 - exp(-rate |x2 - x1|), 0 when the rate is not positive.
double dPr_recom(double x1, double x2, double rate);
// Posterior of every unordered pair at one locus from the locus's forward
// row F and backward row B: out[p] = c(k1,k2) F(p) B(p), c 2 for k1 != k2,
// normalised over the P pairs. Returns P.
int vFill_Ppair_givx(const double* F, int K, double* out, const double* B);
// The same; returns the sum before normalising.
double kvPairPosteriorSum(const double* F, const double* B, int K, double* out);
// out[k] = a[k] b[k], normalised over the K clusters.
void vComputePrZgivH(double* out, const double* a, const double* b, int K);

// W[k] = the sum over all j of the forward row's value of pair (k, j).
void kvForwardRowSums(const double* row, int K, double* W);
// A pass whose probability total is 0, negative or not finite can be
// neither rescaled nor continued (the rescaling loops would never end and a
// NaN would reach every output): the run stops, naming the pass ("diploid
// forward"), the individual or haplotype and the locus (from 0).
[[noreturn]] void kvPassFault(const char* pass, const char* who, int64_t number, int64_t m, double total);

// Keeps a forward row's total (row[P]) within [1e-4, 1e4] in steps of 1000,
// counting the steps in the exponent. With the error model the row's
// true-genotype weights (err, 3 arrays of P + 1) follow each step up while
// any of their totals is below 0.01.
void kvRescaleForward(double* row, int P, int& exponent, double* err);

// Row of the error matrix for an observed genotype code; any other code
// stops the run.
int kvErrorRow(char code);

// Emissions of every pair at locus m into out[P].
void kvPairEmissions(const KvModel& model, const KvPassInput& in, int64_t m, double* out);

// One diploid forward row at a time, for passes that keep only some rows:
// the row of locus 0, and the row of locus m >= 1 from that of m - 1 (prev,
// with its exponent). `e` holds the locus's pair emissions; `err`, when not
// null, gets the locus's true-genotype weights (3 arrays of P + 1); W is a
// workspace of K doubles. Each returns the new row's exponent.
int kvForwardFirst(const KvModel& model, const KvPassInput& in, const double* e, double* row, double* err);
int kvForwardAdvance(const KvModel& model, const KvPassInput& in, int64_t m, const double* prev, int prev_exp,
                     const double* e, double* row, double* err, double* W);
// One diploid backward step: the row of locus m - 1 (Bprev, normalised over
// ordered pairs) from the row B of locus m with log-normaliser `logcum` and
// the emissions e of locus m; returns the log-normaliser of m - 1. eb
// ([P]) and S ([K]) are workspaces.
double kvBackwardStep(const KvModel& model, const KvPassInput& in, int64_t m, const double* e, const double* B,
                      double logcum, double* Bprev, double* eb, double* S);

// Diploid forward pass (fills phi and phi_exp).
void vFill_bw_fwd(const KvModel& model, const KvPassInput& in, KvTables& tables);
// Diploid backward pass (fills beta, logcum and, with likelihood input, the
// genotype posteriors); the forward pass of the same individual must be done.
void iFill_baumwelch_back(const KvModel& model, const KvPassInput& in, KvTables& tables);
inline void Run_fwd_back(const KvModel& model, const KvPassInput& in, KvTables& tables) {
  vFill_bw_fwd(model, in, tables);
  iFill_baumwelch_back(model, in, tables);
}
// Known-haplotype passes.
void vFill_bw_fwdhap(const KvModel& model, const KvPassInput& in, KvTables& tables);
void vFill_bw_backhap(const KvModel& model, const KvPassInput& in, KvTables& tables);

// Log-likelihood of the last diploid (or haplotype) forward pass.
double kvDiploidLogLike(const KvTables& tables);
double kvHaplotypeLogLike(const KvTables& tables);

// The run's data as the passes see it.
struct KvData;
KvPassInput kvDiploidInput(const KvModel& model, const KvData& data, int64_t i);
KvPassInput kvHaplotypeInput(const KvModel& model, const KvData& data, int64_t h);

// Log-likelihood of all diploids and known haplotypes.
double dlPG(const KvModel& model, const KvData& data, KvTables& tables, int error_code = -1);

// Per-individual stored tables, for the likelihood from a forward row of one
// locus and the backward row of the same locus.
struct KvStoredPass {
  std::vector<double> phi;     // [L][P+1]
  std::vector<int> phi_exp;    // [L]
  std::vector<double> beta;    // [L][P]
  std::vector<double> logcum;  // [L]
};
KvStoredPass kvStorePass(const KvTables& tables);
// Sum over individuals of ln(sum over ordered pairs of F_m B_m) + logcum[m] -
// exp[m] ln 10, at locus m of each; equals dlPG's diploid part at every m.
double calc_like_giv_bw(const std::vector<KvStoredPass>& stored, int K, int64_t m);

// Posterior of every unordered cluster pair at locus m after a diploid's
// forward and backward passes: forward x backward, doubled for k1 != k2,
// normalised over the pairs; into w[P].
void kvPairPosteriors(const KvTables& tables, int K, int64_t m, double* w);

// Probability that one haplotype in cluster `from` at locus m - 1 is in
// cluster `to` at locus m, with rho and a the jump probability and weights of
// locus m: it stays with 1 - rho, or jumps and lands with a[to]. On the
// deleted interval the deletion cluster is entered only by staying in it (as
// the passes enter it).
inline double kvMove(const KvModel& model, int64_t m, double rho, const double* a, int from, int to) {
  if (to == model.del_cluster && model.deleted_interval(m)) return from == to ? 1.0 : 0.0;
  return (from == to ? 1 - rho : 0.0) + rho * a[to];
}

// Transition weight from unordered pair (k1, k2) to unordered pair (j1, j2)
// given the single moves p11 = P(k1 -> j1), p12 = P(k1 -> j2), p21 =
// P(k2 -> j1), p22 = P(k2 -> j2): over the ordered forms of the target, for
// one ordered form of the source.
inline double kvPairToPair(int k1, int k2, int j1, int j2, double p11, double p12, double p21, double p22) {
  if (j1 == j2) return p11 * p21;
  if (k1 == k2) return 2 * p11 * p12;
  return p11 * p22 + p21 * p12;
}

// One haplotype simulated from the model with the weights and jumps of one
// group: cluster at locus 0 from alpha, then a jump with probability r[m]
// lands in a cluster drawn from alpha[m]; the allele is '1' with probability
// theta. Returns the last allele.
char vSim1hap(KvRandom& rng, std::string& hap, const KvModel& model, int group);

// One double per lane: the scalar form of kvPairClusterSums.
struct KvScalarLane {
  using V = double;
};

// The sums over the pairs of each cluster that the jump counts need, from
// one locus's pair weights v (row k1 of the upper triangle, its diagonal
// first), the previous row sums W, the weights a and the previous total T:
// A1[k] pair weight times the partner's row sum, A2[k] times the partner's
// weight, A3[k] the diagonal's 2 v a T. L::V is a double or a vector of
// doubles (the E-step's lanes); one order of additions for both, so they
// give the same sums to the last bit.
template <class L>
[[gnu::always_inline]] inline void kvPairClusterSums(const typename L::V* v, const typename L::V* W,
                                                     const typename L::V* a, typename L::V T, int K,
                                                     typename L::V* A1, typename L::V* A2, typename L::V* A3) {
  using E = typename L::V;
  for (int k = 0; k < K; ++k) A1[k] = A2[k] = A3[k] = E{};
  for (int k1 = 0, p0 = 0; k1 < K; p0 += K - k1, ++k1) {
    const E a1 = a[k1], W1 = W[k1];
    A1[k1] += v[p0] * W1;
    A3[k1] = 2.0 * v[p0] * a1 * T;
    const int n = K - 1 - k1;
    const E* __restrict vr = v + p0 + 1;
    const E* __restrict Wr = W + k1 + 1;
    const E* __restrict ar = a + k1 + 1;
    E* __restrict A1c = A1 + k1 + 1;
    E* __restrict A2c = A2 + k1 + 1;
    E own1 = A1[k1], own2 = A2[k1];
    for (int j = 0; j < n; ++j) {
      own1 += vr[j] * Wr[j];
      own2 += vr[j] * ar[j];
      A1c[j] += vr[j] * W1;
      A2c[j] += vr[j] * a1;
    }
    A1[k1] = own1;
    A2[k1] = own2;
  }
}
