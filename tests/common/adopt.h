#pragma once
// Graphs that a test builds by hand, handed over to their owner: the
// plain pointers stay usable to look at them while the owner lives.

#include <memory>
#include <vector>

#include "objects/genotype_graph.h"

inline std::vector<std::unique_ptr<genotype_graph>> adopt(const std::vector<genotype_graph*>& graphs) {
	std::vector<std::unique_ptr<genotype_graph>> owned;
	owned.reserve(graphs.size());
	for (genotype_graph* g : graphs) owned.emplace_back(g);
	return owned;
}
