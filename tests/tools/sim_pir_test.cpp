// vksim --pir: the other outputs stay byte for byte what they were, and the
// read file holds a map of every site and one block per sample whose reads
// show two or more of the sample's heterozygous sites, mostly as the true
// haplotype of the read carries them.

#include "cohort.h"
#include "sim_options.h"
#include "tools_test_helpers.h"
#include "vksim_cli.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace vksim;
using tools_test::fields_of;
using tools_test::lines_of;
using tools_test::read_file;

namespace {

std::vector<std::string> args(const std::string& prefix) {
	return {"--samples", "12", "--sites", "300", "--length-bp", "30000", "--ref-samples", "3", "--seed", "9", "--out", prefix};
}

int run(std::vector<std::string> a) {
	std::ostringstream out, err;
	return run_vksim(a, out, err);
}

}

TEST(SimPir, OtherOutputsUnchangedAndBlocksFromTheTruth) {
	tools_test::scratch_dir dir;
	const std::string plain = dir.path("plain"), reads = dir.path("reads");
	ASSERT_EQ(run(args(plain)), 0);
	std::vector<std::string> a = args(reads);
	a.insert(a.end(), {"--pir", "--gzip", "pir", "--pir-span", "150", "--pir-read", "100", "--pir-error", "0"});
	ASSERT_EQ(run(a), 0);
	for (const char* suffix : {".vcf", ".true.haps", ".gen", ".ped", ".bed", ".ref.haplotypes", ".gmap"})
		EXPECT_EQ(read_file(plain + suffix), read_file(reads + suffix)) << suffix;

	bool help = false;
	const cohort c = simulate_cohort(parse_sim_options(args(reads), help));
	const auto lines = lines_of(read_file(reads + ".pir.gz"));
	ASSERT_EQ(lines[0], "MAP 300");
	for (size_t s = 0; s < c.n_sites(); ++s)
		ASSERT_EQ(lines[1 + s], std::to_string(c.sites[s].position) + " " + c.sites[s].a0 + " " + c.sites[s].a1);
	size_t at = 1 + c.n_sites();
	int overlapping = 0, reads_seen = 0;
	for (size_t p = 0; p < c.people.size(); ++p) {
		const auto head = fields_of(lines.at(at++));
		ASSERT_EQ(head[0], c.people[p].id);
		const int n = std::stoi(head[1]);
		for (int r = 0; r < n; ++r) {
			const auto f = fields_of(lines.at(at++));
			ASSERT_EQ(f.size() % 3, 0u);
			ASSERT_GE(f.size(), 6u);
			std::set<size_t> distinct;
			// With no base errors a read follows one true haplotype.
			bool from0 = true, from1 = true;
			for (size_t t = 0; t < f.size(); t += 3) {
				const size_t s = std::stoul(f[t]);
				ASSERT_NE(c.hap(p, 0, s), c.hap(p, 1, s)) << "only heterozygous sites";
				EXPECT_EQ(f[t + 2], "30");
				const bool a1 = f[t + 1] == c.sites[s].a1;
				from0 = from0 && a1 == (c.hap(p, 0, s) != 0);
				from1 = from1 && a1 == (c.hap(p, 1, s) != 0);
				distinct.insert(s);
			}
			EXPECT_TRUE(from0 || from1);
			overlapping += distinct.size() * 3 < f.size();
			reads_seen++;
		}
	}
	EXPECT_EQ(at, lines.size());
	EXPECT_GT(reads_seen, 100);
	EXPECT_GT(overlapping, 0) << "mates of 100 bp 150 bp apart overlap";
}
