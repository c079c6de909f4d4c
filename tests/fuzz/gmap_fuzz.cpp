// libFuzzer target: a genetic map file. A refused input throws myException;
// what is read must be in order and finite.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "input/gmap_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	const std::string& file = fuzz::spill(data, size, ".gmap");
	gmap_reader map;
	try {
		map.readGeneticMapFile(file);
	} catch (const myException&) {
		return 0;
	}
	for (size_t k = 0; k < map.vec_cm.size(); k++) {
		if (!std::isfinite(map.vec_cm[k])) __builtin_trap();
		if (k > 0 && (map.vec_pos[k] < map.vec_pos[k - 1] || map.vec_cm[k] < map.vec_cm[k - 1])) __builtin_trap();
	}
	return 0;
}
