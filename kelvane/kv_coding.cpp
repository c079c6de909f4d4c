/*
 * Recodes rows of allele letters to the digits 0 and 1 and back, locus m using the pair
 * letters[2m] and letters[2m + 1], through one shared translate loop; its three callers differ
 * only in direction and in the stop message. The pair string is the one iCheck_for_triallelicsnps
 * fills by scanning every locus. Genotype comparison works on numeric alleles, where 15 marks a
 * missing one.
 */
#include "kv_coding.h"

#include <cstdio>

#include "kv_common.h"

namespace {

// Every character of the rows that is one of the locus's two `from`
// characters becomes the matching `to` character; "?" stays; any other
// stops the run through fault(row, locus from 1, character).
template <typename From, typename To, typename Fault>
void translate(std::vector<std::string>& rows, From from, To to, Fault fault) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t m = 0; m < rows[r].size(); ++m) {
      // A reference, so the row is rewritten in place.
      char& c = rows[r][m];
      if (c == '?') continue;
      if (c == from(m, 0)) c = to(m, 0);
      else if (c == from(m, 1)) c = to(m, 1);
      else fault(static_cast<long>(r), static_cast<long>(m + 1), c);
    }
}

// The locus is ignored: allele 0 gives '0' and allele 1 gives '1'.
char digit(size_t, int allele) { return static_cast<char>('0' + allele); }

}  // namespace

void vHaps_to_01(std::vector<std::string>& rows, const std::string& letters) {
  translate(rows, [&](size_t m, int a) { return letters[2 * m + a]; }, digit, [](long r, long m, char) {
    kvStop(1, "unrecognized character in haplotype %ld at %ld\n", r + 1, m);
  });
}

void vData_to_01(std::vector<std::string>& rows, const std::string& letters) {
  translate(rows, [&](size_t m, int a) { return letters[2 * m + a]; }, digit, [](long r, long m, char) {
    // Two rows per individual, so rows 4 and 5 both report individual 3.
    kvStop(1, "unrecognized character in individual %ld at %ld\n", r / 2 + 1, m);
  });
}

void vPrepare_data_toprint(std::vector<std::string>& rows, const std::string& letters) {
  translate(rows, digit, [&](size_t m, int a) { return letters[2 * m + a]; }, [](long r, long m, char c) {
    kvStop(1, "unrecognized character in hap %ld at %ld: %c\n", r + 1, m, c);
  });
}

bool iGts_consistent(int a1, int a2, int b1, int b2) {
  auto same = [](int x, int y) { return iIs_missing_charval(x) || iIs_missing_charval(y) || x == y; };
  // Either allele order may match: (0,1) against (1,0) passes through the swap, while (0,15)
  // against (1,1) fails both orders.
  return (same(a1, b1) && same(a2, b2)) || (same(a1, b2) && same(a2, b1));
}

bool istriallelic(const std::vector<std::string>& rows, int64_t m, char* letters) {
  letters[0] = letters[1] = '?';
  bool third = false;
  for (const std::string& row : rows) {
    const char c = row[m];
    // Letters start as '?', so a '?' row entry and an already seen letter are both skipped here.
    if (c == '?' || c == letters[0] || c == letters[1]) continue;
    if (letters[0] == '?') letters[0] = c;
    else if (letters[1] == '?') letters[1] = c;
    else third = true;
  }
  return third;
}

int iCheck_for_triallelicsnps(const std::vector<std::string>& rows, int64_t L, std::string& letters) {
  letters.assign(2 * L, '?');
  int fine = 1;
  for (int64_t m = 0; m < L; ++m)
    if (istriallelic(rows, m, &letters[2 * m])) {
      std::fprintf(stderr, "more than 2 characters (SNP alleles) at ");
      std::fprintf(stderr, "site %d \n", static_cast<int>(m + 1));
      // The scan goes on, so every locus with a third letter is reported, not just the first.
      fine = 0;
    }
  return fine;
}
