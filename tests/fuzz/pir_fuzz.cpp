// libFuzzer target: the sample blocks of a read (PIR) file, from the block
// reader to the placement of heterozygotes that the reads drive. The site
// map is fixed: 40 map lines over a catalogue of 32 sites (every fifth line
// matches no site), so that the bytes are blocks only. A refused input
// throws myException; anything else that stops the process (a crash, a
// sanitizer report, an exit) is a finding, and so is a kept read that
// breaks the reader's promises (a site outside the catalogue, fewer than
// two entries, a value that is no probability).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/snp_set.h"
#include "fuzz_file.h"
#include "models/sequencer.h"
#include "objects/chaplotype.h"
#include "utils/ifile.h"

namespace {

constexpr int n_sites = 32, n_map = 40;

struct fixed_map {
	snp_set sites;
	std::vector<int> site_map;   // [map line] catalogue site or -1
	std::vector<pir_site> resolved;
	chaplotype h0 = chaplotype(n_sites), h1 = chaplotype(n_sites);
	std::vector<float> codes;    // [site] -1 to place, -3 anchor, else nothing

	fixed_map() {
		const char* const a0[] = {"A", "C", "G", "AT"};
		const char* const a1[] = {"G", "T", "A", "A"};
		for (int s = 0; s < n_sites; s++) sites.put(std::make_unique<snp>("1", 100 * (s + 1), a0[s % 4], a1[s % 4], snp_format::vcf));
		sites.indexing();
		for (int m = 0, s = 0; m < n_map; m++) site_map.push_back(m % 5 == 4 ? -1 : s++);
		resolved = sequencer::resolve(sites, site_map);
		for (int s = 0; s < n_sites; s++) {
			h0.set(s, s % 3 == 0);
			h1.set(s, s % 2 == 0);
			codes.push_back(s % 4 == 1 ? -1.0f : -3.0f);
		}
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static fixed_map M;
	const std::string& name = fuzz::spill(data, size, ".pir");
	ifile file;
	if (!file.open(name)) return 0;
	int64_t line = 0;
	pir_block block;
	try {
		while (sequencer::readBlock(file, line, block)) {
			sequencer reads(&M.sites, M.site_map);
			reads.resolved = &M.resolved;
			std::string sample;
			int listed = 0, kept = 0;
			reads.parseBlock(block, sample, listed, kept);
			if (kept != static_cast<int>(reads.reads.size()) || listed < 0) __builtin_trap();
			for (const pir_read& r : reads.reads) {
				if (r.size() < 2) __builtin_trap();
				for (const pir_entry& e : r)
					if (e.site < 0 || e.site >= n_sites || !(e.value >= 0.0f && e.value <= 1.0f)) __builtin_trap();
			}
			chaplotype h0 = M.h0, h1 = M.h1;
			std::vector<float> codes = M.codes;
			int n_het = 0, n_covered = 0, n_to_phase = 0, n_phased = 0;
			reads.pileupPIRs(h0, h1, n_het, n_covered);
			reads.processPIRs(h0, h1, n_to_phase, n_phased, codes);
			if (n_covered > n_het || n_phased > n_to_phase) __builtin_trap();
		}
	} catch (const myException&) {
	}
	file.close();
	return 0;
}
