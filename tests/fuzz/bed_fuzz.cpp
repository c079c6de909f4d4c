// libFuzzer target: a BED/BIM/FAM triple, from the two text lists to the
// blocks of the binary file, whose sizes follow from the lists. The input
// is cut in three: a first byte gives the length of the BIM text, a second
// that of the FAM text (each cut to what is there), and the BED file is the
// rest. A refused input throws myException; anything else that stops the
// process (a crash, a sanitizer report, an exit) is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_file.h"
#include "input/filter_reader.h"
#include "input/genotype_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2) return 0;
	const size_t bim = std::min<size_t>(data[0], size - 2), fam = std::min<size_t>(data[1], size - 2 - bim);
	const uint8_t* const text = data + 2;
	const std::string& bimFile = fuzz::spill(text, bim, ".bim");
	const std::string& famFile = fuzz::spill(text + bim, fam, ".fam");
	const std::string& bedFile = fuzz::spill(text + bim + fam, size - 2 - bim - fam, ".bed");
	filter_reader filter;
	filter.initialise(0, 1000000000);
	genotype_reader panel(filter, false);
	try {
		panel.readGenotypeBed(bedFile, bimFile, famFile);
	} catch (const myException&) {
	}
	return 0;
}
