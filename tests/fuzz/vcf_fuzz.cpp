// libFuzzer target: a VCF genotype file, from the line splitting to the GT
// decoder. A refused input throws myException; anything else that stops
// the process (a crash, a sanitizer report, an exit) is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_file.h"
#include "input/filter_reader.h"
#include "input/genotype_reader.h"
#include "input/vcf_genotype.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Every value the decoder is given is a genotype or refused.
	const uint8_t bits = decodeGT(std::string_view(reinterpret_cast<const char*>(data), size < 8 ? size : 8));
	if (bits != NOT_A_GENOTYPE && bits > 4) __builtin_trap();
	const std::string& file = fuzz::spill(data, size, ".vcf");
	filter_reader filter;
	filter.initialise(0, 1000000000);
	genotype_reader panel(filter, false);
	try {
		panel.readGenotypeVcf(file);
	} catch (const myException&) {
	}
	return 0;
}
