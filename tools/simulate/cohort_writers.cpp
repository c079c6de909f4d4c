/*
 * Writes every file format the options ask for by calling the per-format writers with paths built
 * from o.out and a suffix, adding .gz where that format is gzipped. The name lambda records each
 * path as it is built, so the returned list follows the order the formats are handled here, one
 * path per line.
 */
#include "cohort_writers.h"

#include "cohort.h"
#include "sim_options.h"

namespace vksim {

std::string write_cohort(const cohort& c, const sim_options& o) {
	std::string written;
	auto name = [&](const std::string& format, const std::string& suffix) {
		const std::string path = o.out + suffix + (o.gzipped(format) ? ".gz" : "");
		written += path + "\n";
		return path;
	};
	if (o.wants("vcf")) write_vcf(c, name("vcf", ".vcf"), o.gzipped("vcf"));
	if (o.wants("ped")) {
		const std::string ped = name("ped", ".ped"), map = name("ped", ".map");
		write_ped_map(c, ped, map, o.gzipped("ped"));
	}
	if (o.wants("bed")) {
		const std::string bed = name("bed", ".bed"), bim = name("bed", ".bim"), fam = name("bed", ".fam");
		write_bed(c, bed, bim, fam, o.gzipped("bed"));
	}
	if (o.wants("gen")) {
		const std::string gen = name("gen", ".gen"), sample = name("gen", ".sample");
		write_gen(c, gen, sample, o.gzipped("gen"));
	}
	// The reference files are skipped when the cohort has no reference panel, even if asked for.
	if (o.wants("ref") && !c.reference.empty()) {
		const std::string haps = name("ref", ".ref.haplotypes"), legend = name("ref", ".ref.legend"), samples = name("ref", ".ref.samples");
		write_reference(c, haps, legend, samples, o.gzipped("ref"));
	}
	if (o.wants("map")) write_genetic_map(c.map, name("map", ".gmap"), o.gzipped("map"));
	if (o.wants("truth")) {
		const std::string haps = name("truth", ".true.haps"), sample = name("truth", ".true.sample");
		write_true_haps(c, haps, o.gzipped("truth"));
		write_sample(c, sample, o.gzipped("truth"));
	}
	// The sex file is written only for X, where males are haploid.
	if (o.wants("sex") && c.chrX) write_sex(c, name("sex", ".sex"), o.gzipped("sex"));
	// PIR output follows its own flag, not wants.
	if (o.pir) write_pir(c, o, name("pir", ".pir"), o.gzipped("pir"));
	return written;
}

}
