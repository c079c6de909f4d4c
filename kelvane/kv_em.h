// kelvane's EM fit of the cluster model: the E-step's expected counts, the
// M-steps and the iteration loop of one EM run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_errors.h"
#include "kv_lanes.h"
#include "kv_model.h"

struct KvData;

// The workspace of one thread's share of an E-step.
struct KvEStepWork {
  std::vector<double> A1, A2, A3, post, q;  // [K], [K], [K], [P], [K]
  KvEmissionRows emissions;  // the lanes' emissions, made by each E-step
  KvLaneTables lanes;        // the lanes' workspace
};
// Sizes the workspaces of the model's K.
void kvEStepWorkInit(KvEStepWork& work, const KvModel& model);

// Expected counts of one E-step. Owned by the caller; the E-step adds to E2
// (the caller zeroes it) and zeroes num and den itself.
struct KvCounts {
  std::vector<double> E2;   // [G+1][L][K] haplotypes jumping into k on the interval ending at m (at 0: starting in k)
  std::vector<double> num;  // [L][K] expected allele-1 copies carried by cluster k
  std::vector<double> den;  // [L][K] expected allele copies carried by cluster k
  std::vector<double> errors;  // [L][7][3] expected observed code (row) given true genotype, added to
  KvEStepWork work;         // the calling thread's workspace
};
void kvCountsInit(KvCounts& counts, const KvModel& model);

// The E-step of diploid i alone: its passes (into tables), its expected
// counts added to counts (num, den, errors, and E2 of its group); returns its
// log-likelihood. num and den are not cleared.
double kvDiploidEStep(const KvModel& model, const KvData& data, int64_t i, KvTables& tables, KvCounts& counts,
                      int estep_code);

// One E-step over the individuals of the stage ('y': only those flagged '1';
// any other letter: everyone). Returns the log-likelihood of those taking part.
// Threads of kvOrderedJobs that have no job of their own run some of its
// units (kvWithHelpers); the counts get their terms in unit order
// (kv_turns.h) and the log-likelihood is summed in unit order, so every value
// is that of one thread. A fault raised is that of the first unit that
// stops.
double dFill_EZ_recom(const KvModel& model, const KvData& data, KvTables& tables, KvCounts& counts, int estep_code,
                      char stage, const std::string& dip_flags, const std::string& hap_flags);

// The tables of the calling thread when it helps another thread's E-step
// or draws (sized by the helper as it needs them), and their release: a
// thread holds them until it runs a job of its own, so that it never holds
// both.
KvTables& kvHelperTables();
void kvReleaseHelperWork();

// Splits one pair's allele counts between its two clusters.
void getNumDenom(char code, double* rec1, double* rec2, double t1, double t2);
// Adds one diploid's expected allele counts at one locus. `shares`, when
// given, holds kvHetShares of the locus (for genotype codes without the error
// model), which diploids of one locus share.
void fillTheta(char code, const double* theta, double* num, double* den, int estep_code, int K, const double* X,
               const double* post, const double* shares = nullptr);
// The allele-1 share of cluster k1 in a heterozygous pair (k1, k2), for
// every pair in table order.
void kvHetShares(const double* theta, int K, double* shares);

// Settings of one EM run.
struct KvEMSettings {
  int maxit = 35;
  double tolerance = 1e-9;
  int jump_rate_flag = 0, constant_alpha_flag = 1;
  int E = -7;
  bool O = false;
  bool r_by_group = false;
  int error_code = -1;
  char stage = 'y';
  int min_it_emod = 0;
  int theta01 = 0;
  double theta_eps = 0.001;
  int64_t delsnpl = -9;
  // -Xn: only the error matrices are re-estimated.
  int parconst = 0;
  // Prior and site list of the error M-step; null without the error model.
  KvErrorPrior* error_prior = nullptr;
};

// One EM run; `iter` counts its iterations (the caller resets it). Returns
// the log-likelihood of the last E-step; the model holds the parameters of the
// last M-step.
double dEM(KvModel& model, const KvData& data, KvTables& tables, const KvEMSettings& settings,
           const std::string& dip_flags, const std::string& hap_flags, int& iter);

// Initial jump probabilities and rates of every group.
void vInitialize_jumpparams(KvModel& model, int jump_rate_flag, double j, double rate0);

// Initial theta of a start: a draw per locus (outer) and cluster (inner),
// raised to 0.01 and lowered to 0.99.
class KvRandom;
void iInit_theta(KvRandom& rng, double* theta, int64_t L, int K);

// M-steps.
// Theta of one locus: num / den (0 where den is 0) within [theta_eps,
// 1 - theta_eps].
void est_theta_vec(double* theta, const double* num, const double* den, int K, double theta_eps);
// Theta of every locus; with theta01 every value then becomes 0.999 (>= 0.5)
// or 0.001.
void est_theta_matrix(double* theta, const double* num, const double* den, int64_t L, int K, double theta_eps,
                      int theta01);
// Expected recombination events given n (0, 1, 2) jumping haplotypes: x d /
// p (0 when p is 0), doubled for n = 2; n above 2 stops the run.
double dErecomsGivenJumps(int n, double x, double d, double p);
void iEst_Alpha4(KvModel& model, const std::vector<double>& E2, int constant_alpha_flag, int64_t delsnpl);
void iest_R(KvModel& model, const std::vector<double>& E1, const std::vector<int64_t>& n_d,
            const std::vector<int64_t>& n_h, int jump_rate_flag, bool r_by_group);
