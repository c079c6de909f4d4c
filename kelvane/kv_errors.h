// kelvane's genotype-error model: per locus a matrix of P(observed code | true
// genotype), 7 rows (observed "0", "h", "2", "?", "8", "7", other) of 3
// columns (true 0, "h", 2), stored [L][7][3]. Its starting matrices by
// error-model code and its M-step from the E-step's expected error counts.
#pragma once

#include <cstdint>
#include <vector>

// Prior pseudo-counts and the optional list of loci whose matrices are
// estimated; owned by the run sequence, reset at every start.
struct KvErrorPrior {
  double pseudo_a = 0, pseudo_b = 0;
  double pseudo_a_delta = 0, pseudo_b_delta = 0;
  bool have_file_errsites = false;
  std::vector<int64_t> errsites;  // loci counted from 0, ascending, no repeats
  int mnar = 0;                   // -Xm: row 3 (missing) estimated too
};

// The model's code for a run's code: the scan codes that -el gives map back
// to the code of their M-step (75 and 750 to 15, 60 and 600 to 12, 70 to 14,
// 55 and 550 to 1); any other code is used unchanged.
int kvStartErrorCode(int run_code);

// Whether the run's code asks for the per-site likelihood-ratio scan.
bool kvIsScanCode(int run_code);

// Matrix row of an integer genotype code ("0" 0, "h" 1, "2" 2, "?" 30, "8" 15,
// "7" 16); anything else gives the spare row 6.
int iGetxgTpmCol(int code);

// Starting matrices of every locus (sizes `errmat` to L x 21). A locus index
// E (0 <= E < L) with a symmetric-start code stops the run, status 1.
void vInitialise_errorprobs(int code, std::vector<double>& errmat, int64_t L, int E);

// M-step of the matrices from the error counts N ([L][7][3]) with the E-step
// code. A ratio whose denominator is not above 1e-7 leaves the entries it
// would set as they were (a locus with no typed genotype keeps its matrix).
void vEstimateFidelityMatrix(std::vector<double>& errmat, const std::vector<double>& N, int64_t L, int code, int E,
                             KvErrorPrior& prior);

// Adds one individual's true-genotype posteriors ([L][3]) to the counts by
// its observed codes; a code outside the alphabet stops the run, status 1.
void vCreateFidelityMatrix(const char* codes, const double* posteriors, std::vector<double>& N, int64_t L);
