// One call of the window copying model per repetition, for instruction
// counts: segment_count K MIN_NODES MAX_NODES [REPEATS [digest]]. Prints the
// number of (site x node x state) updates of one call; with "digest" it
// then runs one plain and one masked call more and prints a digest of
// their tables, so builds can be compared bit for bit. Run under callgrind
// with collection limited to haplotype_segment::expectation (callgrind.sh).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "bench_fixtures.h"
#include "models/haplotype_segment.h"

int main(int argc, char** argv) {
	if (argc < 4) {
		std::fprintf(stderr, "usage: segment_count K MIN_NODES MAX_NODES [REPEATS [digest]]\n");
		return 1;
	}
	const int K = std::atoi(argv[1]), minNodes = std::atoi(argv[2]), maxNodes = std::atoi(argv[3]);
	const int repeats = argc > 4 ? std::atoi(argv[4]) : 1;
	const bool digesting = argc > 5 && std::strcmp(argv[5], "digest") == 0;
	if (K < 1 || minNodes < 1 || maxNodes > 8 || minNodes > maxNodes || repeats < 1) {
		std::fprintf(stderr, "segment_count: K >= 1, 1 <= MIN_NODES <= MAX_NODES <= 8, REPEATS >= 1\n");
		return 1;
	}
	benchfix::segment_case c = benchfix::makeSegmentCase(10000, minNodes, maxNodes, K, 42);
	haplotype_segment_workspace workspace;
	// FNV-1a over the bytes of every cell of the last table, plain then
	// masked: builds that must agree bit for bit print the same digest.
	uint64_t digest = 1469598103934665603ull;
	for (int r = 0; r < repeats; r++) {
		haplotype_segment model(c.haplotypes, c.cond, c.segment_first, c.segment_last, c.snp_first, c.snp_last, workspace);
		model.expectation(c.graph.get(), c.P, c.out);
	}
	for (const bool masked : {false, true}) {
		if (!digesting) break;
		haplotype_segment model(c.haplotypes, c.cond, c.segment_first, c.segment_last, c.snp_first, c.snp_last, workspace);
		if (masked) model.expectation(c.graph.get(), c.P, c.mask, c.out);
		else model.expectation(c.graph.get(), c.P, c.out);
		for (const auto& layer : c.out)
			for (const auto& row : layer)
				for (const double x : row) {
					unsigned char bytes[sizeof x];
					std::memcpy(bytes, &x, sizeof x);
					for (const unsigned char b : bytes) digest = (digest ^ b) * 1099511628211ull;
				}
	}
	std::printf("updates %.0f repeats %d", c.updates, repeats);
	if (digesting) std::printf(" digest %016llx", static_cast<unsigned long long>(digest));
	std::printf("\n");
	return 0;
}
