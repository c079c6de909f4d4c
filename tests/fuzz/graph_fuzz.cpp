// libFuzzer target: a binary graph file (versions 2.1 and 2.2). A refused
// input throws myException and leaves nothing behind; a graph that is
// handed over must pass the record checks.

#include <cstddef>
#include <cstdint>

#include "containers/snp_set.h"
#include "fuzz_file.h"
#include "input/graph_reader.h"
#include "objects/genotype_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	const std::string& file = fuzz::spill(data, size, ".graph");
	graph_reader reader;
	try {
		reader.readBinaryGraph(file);
		for (const auto& g : reader.graphs)
			if (!graph_reader::checkGraph(*g, reader.sites->size()).empty()) __builtin_trap();
	} catch (const myException&) {
		if (!reader.graphs.empty()) __builtin_trap();
	}
	return 0;
}
