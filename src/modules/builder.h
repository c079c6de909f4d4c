#pragma once
// Turns the genotype panel into genotype graphs: one new graph per job
// record of the data checker (haploid, unrelated, duo with the parent's
// genotypes, trio with both parents'), built on for_each_job. The graph of
// record k is element k of the result whatever the number of threads; the
// caller owns the graphs (and moves them on to the haplotype set). Each
// job reads only the panel and its own record.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/genotype_reader.h"
#include "objects/genotype_graph.h"

// A record of unknown type, without one of its keys or naming a sample
// outside the panel fails (myException).
std::vector<std::unique_ptr<genotype_graph>> build_graphs(const genotype_reader& reader,
                                                          const std::vector<std::map<std::string, int>>& jobs, int threads);
