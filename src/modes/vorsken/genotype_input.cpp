/*
 * Reads the common genotype options into genotype_input_settings, refuses a run without exactly
 * one genotype input or with a bad --missing-code, and names the input files to the file guard;
 * genotype_input then reads the genotypes and sex file, the reference panel and the genetic map.
 * readGenotypes has to come first: readReference hands on panel.S and readMap dereferences it and
 * reads its first and last sites, which the requireSites check has ensured exist. The settings are
 * copied into the object, while the filter_reader is held by reference and shared by all three
 * steps.
 */
#include "modes/vorsken/genotype_input.h"

#include <algorithm>
#include <cstdint>

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_options.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

using Strings = std::vector<std::string>;

}

// Each field is set only when its option is present; otherwise it keeps the struct's default, such
// as missing_code "0" and threshold 0.9. keep_probabilities is not read from any option here.
genotype_input_settings genotype_input_settings::fromOptions(const vorsken& mode) {
	const auto& o = mode.option_values;
	genotype_input_settings s;
	if (o.count("input-bed")) s.bed = o["input-bed"].as<Strings>();
	if (o.count("input-ped")) s.ped = o["input-ped"].as<Strings>();
	if (o.count("input-gen")) s.gen = o["input-gen"].as<Strings>();
	if (o.count("input-vcf")) s.vcf = o["input-vcf"].as<std::string>();
	if (o.count("missing-code")) s.missing_code = o["missing-code"].as<std::string>();
	if (o.count("input-thr")) s.threshold = o["input-thr"].as<double>();
	if (o.count("input-sex")) s.sex = o["input-sex"].as<std::string>();
	if (o.count("input-ref")) s.ref = o["input-ref"].as<Strings>();
	if (o.count("input-map")) s.map = o["input-map"].as<std::string>();
	s.chrX = o.count("chrX") > 0;
	return s;
}

void genotype_input_settings::checkOneInput(const vorsken& mode) {
	int n_inputs = 0;
	// Each count is 0 or 1, so the sum is the number of input options given; for example,
	// --input-bed with --input-vcf gives 2 and the second message.
	for (const char* o : {"input-bed", "input-ped", "input-gen", "input-vcf"}) n_inputs += static_cast<int>(mode.option_values.count(o));
	if (n_inputs == 0) LOG.error("You must specify at least one unphased input file with --input-bed, --input-ped, --input-gen or --input-vcf");
	if (n_inputs > 1) LOG.error("You must specify no more than one unphased input file with --input-bed, --input-ped, --input-gen or --input-vcf");
	// The code is compared with each allele field of the PED file: empty or
	// longer, it would never match, and every "0" would be read as an allele.
	if (mode.option_values.count("missing-code")) {
		const std::string code = mode.option_values["missing-code"].as<std::string>();
		// A value of "0" passes (one byte above ' '), while " ", "NA" and the byte 0x7F fail.
		// Since the byte is compared as unsigned, any single byte above 0x7F also passes.
		const bool character = code.size() == 1 && static_cast<unsigned char>(code[0]) > ' ' && code[0] != 0x7F;
		if (!character)
			LOG.error("--missing-code must be a single character, the missing data character of PED/MAP files: [" + sutils::printable(code) + "] is not one");
	}
}

void genotype_input_settings::guardGenotypeFiles(const vorsken& mode, file_guard& guard) {
	// With prefix_allowed, one value "data" stands for data.bed, data.bim and data.fam, in the
	// same order readGenotypes builds them.
	guard.inputFiles(mode, "input-bed", {".bed", ".bim", ".fam"}, true, "Incorrect number of arguments given to --input-bed (it must be 3 files)");
	guard.inputFiles(mode, "input-ped", {".ped", ".map"}, true, "Incorrect number of arguments given to --input-ped (it must be 2 files)");
	guard.inputFiles(mode, "input-gen", {".gen", ".sample"}, true, "Incorrect number of arguments given to --input-gen (it must be 2 files)");
	guard.inputFile(mode, "input-vcf");
	// The genotypes are checked, and the checks write their reports.
	guard.addReports();
}

genotype_input::genotype_input(filter_reader& filter_, const genotype_input_settings& settings_)
	: settings(settings_), panel(filter_, settings_.chrX), filter(filter_) {}

void genotype_input::readGenotypes(const std::string& task) {
	const genotype_input_settings& s = settings;
	if (!s.bed.empty()) {
		// A single value is a prefix; otherwise the guard has already checked that three names
		// were given, so indices 0 to 2 exist.
		if (s.bed.size() == 1) panel.readGenotypeBed(s.bed[0] + ".bed", s.bed[0] + ".bim", s.bed[0] + ".fam");
		else panel.readGenotypeBed(s.bed[0], s.bed[1], s.bed[2]);
	}
	if (!s.ped.empty()) {
		if (s.ped.size() == 1) panel.readGenotypePed(s.ped[0] + ".ped", s.ped[0] + ".map", s.missing_code);
		else panel.readGenotypePed(s.ped[0], s.ped[1], s.missing_code);
	}
	if (!s.gen.empty()) {
		if (s.gen.size() == 1) panel.readGenotypeTarsel(s.gen[0] + ".gen", s.gen[0] + ".sample", s.threshold, s.keep_probabilities);
		else panel.readGenotypeTarsel(s.gen[0], s.gen[1], s.threshold, s.keep_probabilities);
	}
	if (!s.vcf.empty()) panel.readGenotypeVcf(s.vcf);
	if (!s.sex.empty()) panel.readSex(s.sex);

	// The reference panel is aligned on these sites and the map reads the
	// first and the last of them: neither may be left with none.
	filter.requireSamples(task, panel.IDs.size(), panel.samples_seen, panel.sample_source);
	// A null site set counts as 0 sites, so requireSites refuses the run instead of a later
	// dereference failing.
	filter.requireSites(task, panel.S ? static_cast<size_t>(panel.S->size()) : 0, panel.sites_seen, panel.site_source);
	filter.warnUnmatched(panel.sample_source, panel.site_source);
}

void genotype_input::readReference() {
	// The reader is built even without --input-ref; only the reading is skipped, so later steps
	// can still rely on it existing. It is aligned on the genotype panel's sites.
	reference = std::make_unique<reference_reader>(filter, panel.S.get());
	reference->chrX = settings.chrX;
	// The three entries of --input-ref are read as haplotypes, legend and samples; the third also
	// labels the group warning below.
	if (!settings.ref.empty()) reference->readReferenceTarsel(settings.ref[0], settings.ref[1], settings.ref[2]);
	filter.warnUnmatchedGroups(settings.ref.empty() ? std::string("the reference panel (none given)") : "[" + settings.ref[2] + "]");
}

void genotype_input::readMap() {
	// Without --input-map the sites keep whatever centiMorgan values they already hold, and
	// nothing is logged.
	if (settings.map.empty()) return;
	snp_set& sites = *panel.S;
	map.readGeneticMapFile(settings.map);
	// Sites that match a map position are set first; interpolateCentiMorgan then fills the rest,
	// and both counts are logged as "#set=… / #interpolated=…".
	const int n_set = sites.setCentiMorgan(map.vec_pos, map.vec_cm);
	const int n_interpolated = sites.interpolateCentiMorgan(map.vec_pos, map.vec_cm, "[" + settings.map + "]");
	LOG.println("  * #set=" + sutils::int2str(n_set) + " / #interpolated=" + sutils::int2str(n_interpolated));
	warnUncovered();
	// Index 0 and size()-1 are the first and last in catalogue order. Both exist because
	// readGenotypes has refused an empty panel.
	const snp* first = sites.getByIndex(0);
	const snp* last = sites.getByIndex(sites.size() - 1);
	LOG.print("  * Physical map [" + sutils::double2str(first->bp * 1e-6, 2) + " Mb -> " + sutils::double2str(last->bp * 1e-6, 2) + " Mb]");
	LOG.println(" / Genetic map [" + sutils::double2str(first->cm, 2) + " cM -> " + sutils::double2str(last->cm, 2) + " cM]");
}

void genotype_input::warnUncovered() const {
	// The interpolation has checked that the map holds two distinct
	// positions; a map of another chromosome or build still gives every
	// site a value, drawn from its overall slope alone.
	const snp_set& sites = *panel.S;
	// The map's first and last entries are taken as its span.
	const int32_t from = map.vec_pos.front(), to = map.vec_pos.back();
	int32_t first = sites.getByIndex(0)->bp, last = first;
	for (int s = 0; s < sites.size(); s++) {
		const int32_t bp = sites.getByIndex(s)->bp;
		// One site inside the span is enough to skip the warning. For a map spanning 1000 to 5000
		// and sites at 7000 and 6000, the loop runs to its end with first 6000 and last 7000.
		if (from <= bp && bp <= to) return;
		// Min and max, rather than the first and last index, give the sites' true range even when
		// catalogue order differs from position order.
		first = std::min(first, bp);
		last = std::max(last, bp);
	}
	LOG.warning("The genetic map [" + settings.map + "] covers none of the sites: it spans positions " + sutils::int2str(from) + " to " +
	            sutils::int2str(to) + ", the " + sutils::int2str(sites.size()) + " sites of " + panel.site_source + " lie from " + sutils::int2str(first) +
	            " to " + sutils::int2str(last) + "; their centiMorgan positions are extrapolated from the map's overall slope");
}
