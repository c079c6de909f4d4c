// Allele coding helpers offered beside the reading of kelvane's inputs: the
// recoding of letter rows to 0/1 and back, the search for loci with a third
// letter, and the numeric allele form (0, 1, and 15 for a missing allele).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Letter rows to 0/1 with the loci's letters (letters[2m], letters[2m + 1]):
// allele 0's letter becomes "0", allele 1's "1", "?" stays. Any other
// character stops the run: "unrecognized character in haplotype %ld at %ld\n"
// (vHaps_to_01, one haplotype per row), "unrecognized character in individual
// %ld at %ld\n" (vData_to_01, two rows per diploid), counted from 1.
void vHaps_to_01(std::vector<std::string>& rows, const std::string& letters);
void vData_to_01(std::vector<std::string>& rows, const std::string& letters);
// The reverse, for printing: "0" and "1" to the loci's letters, "?" kept;
// any other character stops with "unrecognized character in hap %ld at %ld: %c\n".
void vPrepare_data_toprint(std::vector<std::string>& rows, const std::string& letters);

// Whether genotypes (a1, a2) and (b1, b2) in numeric form can be the same
// genotype: some order of the second matches the first, a missing allele
// matching any.
bool iGts_consistent(int a1, int a2, int b1, int b2);
// Whether locus m of the letter rows holds more than two letters ("?" is no
// letter); the first two found, in row order, go into letters[0..1] ("?" when
// absent).
bool istriallelic(const std::vector<std::string>& rows, int64_t m, char* letters);
// istriallelic for every locus: each locus with a third letter is reported
// ("more than 2 characters (SNP alleles) at ", "site %d \n", counted from 1,
// on standard error); letters gets every locus's two letters. Returns 0 when
// any locus has a third letter, else 1.
int iCheck_for_triallelicsnps(const std::vector<std::string>& rows, int64_t L, std::string& letters);

// The missing value of the numeric allele form.
inline bool iIs_missing_charval(int x) { return x == 15; }
// Missing alleles of a genotype in numeric form.
inline int iCountmissing_xil(int x1, int x2) { return iIs_missing_charval(x1) + iIs_missing_charval(x2); }
