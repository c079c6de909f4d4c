// kelvane's E-step for several diploids side by side. The sums of one
// diploid's passes are chains of additions in table order, each waiting for
// the last; a few diploids in the lanes of one vector run their chains beside
// one another. Every lane makes the operations of the one-diploid passes and
// counts (kv_model, kv_estep) in their order, so its values are theirs to the
// last bit, and the counts are added lane after lane, in the diploids'
// order. The lanes serve genotype input without the error model and without
// the deletion cluster; the one-diploid passes serve everything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv_model.h"
#include "kv_turns.h"

struct KvData;
struct KvCounts;

// The pair emissions of one locus for each genotype code ("0", "2", "h",
// "7", "8", and any other code, which emits 1), as kvPairEmissions makes
// them for genotype input without the error model. Diploids with the same
// code at a locus share the row; a row is made when a lane first asks for
// it at its locus (the table of every locus would not stay in the caches).
struct KvEmissionRows {
  const KvModel* model = nullptr;
  int P = 0;
  std::string codes[6];      // [6][L]: code c at every locus
  std::vector<double> rows;  // [6][P]
  int64_t made[6] = {-1, -1, -1, -1, -1, -1};  // the locus of each row
  static int slot(char code) {
    switch (code) {
      case '0': return 0;
      case '2': return 1;
      case 'h': return 2;
      case '7': return 3;
      case '8': return 4;
      default: return 5;
    }
  }
  const double* row(int64_t m, char code);
};
// Readies the rows for an E-step of the model (none made yet).
void kvEmissionRowsFill(KvEmissionRows& rows, const KvModel& model);

// Whether the lanes serve an E-step of this model with this E-step code.
bool kvLanesServe(const KvModel& model, int estep_code);

// The diploids one lane pass takes: 4 where the processor has 256-bit
// vectors (AVX2), else 2. The values do not depend on it.
int kvLaneWidth();

// Workspace of the lane passes, sized on first use: the lanes' forward rows
// and row sums, lane by lane within each entry.
struct KvLaneTables {
  std::vector<double> phi;      // [L][P+1][lanes]
  std::vector<double> rowsums;  // [L][K][lanes]
  std::vector<int> exps;        // [L][lanes]
  std::vector<double> work;     // rows of [P] and [K] entries x lanes
  std::vector<double> shares;   // [P] heterozygote shares of the locus (kvHetShares)
  // The loci whose counts wait for their turn (kv_turns.h), a ring of loci:
  std::vector<double> kept_post;   // [ring][lanes][P] each lane's pair posteriors
  std::vector<double> kept_jumps;  // [ring][K][lanes] each lane's jumps into each cluster
};

// Where a lane pass stopped: the pass ("diploid forward" or "diploid
// backward"), the lane, the locus (from 0) and the total that cannot go on.
struct KvLaneFault {
  const char* pass = nullptr;
  int lane = -1;
  int64_t locus = 0;
  double total = 0;
};

// The E-step of diploids ids[0 .. lanes - 1] (genotype input, kvLanesServe):
// their forward passes, then their backward passes with the expected counts
// of each locus (allele counts into counts.num and counts.den, jumps into
// counts.E2 of each diploid's group), lane after lane, added downward from
// the last locus when `turn` lets them (kv_turns.h). A locus whose turn has
// not come is kept, and the pass goes on; the kept loci are added as soon as
// their turn comes, the pass waiting only when about a megabyte of them is
// kept, and at its end. ll[w] gets lane w's log-likelihood. Returns false
// when a pass cannot go on (fault says where); the counts may then hold part
// of the lanes' values.
bool kvLaneEStep(const KvModel& model, const KvData& data, const int64_t* ids, int lanes, KvEmissionRows& rows,
                 KvLaneTables& tables, KvCounts& counts, double* ll, KvLaneFault& fault,
                 KvCountTurn turn = KvCountTurn());
