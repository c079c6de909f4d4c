/*
 * Turns the vksim arguments into sim_options and checks them before a cohort is made.
 * parse_sim_options walks the arguments once and hands each valued option to a setter from a name
 * table, where parse_count, parse_real and parse_formats reject malformed values. validate is a
 * separate pass over the finished options: parsing refuses bad syntax and negative numbers, while
 * validate refuses out-of-range sizes and combinations that cannot work. sim_usage returns the
 * help text printed for --help.
 */
#include "sim_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace vksim {

namespace {

// The whole string must be a plain decimal. from_chars takes no leading '+' or blank, stops at the
// first other character (caught by the end check) and reports out of range beyond int64, so "",
// "12x", "-3" and "99999999999999999999" all throw.
int64_t parse_count(const std::string& name, const std::string& v) {
	int64_t x = 0;
	const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
	if (ec != std::errc() || p != v.data() + v.size() || x < 0)
		throw sim_error("option --" + name + ": expected a non-negative integer, got '" + v + "'");
	return x;
}

// The same rule holds for reals. from_chars also accepts "inf" and "nan", which isfinite turns
// away, while "1e-3" passes.
double parse_real(const std::string& name, const std::string& v) {
	double x = 0;
	const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
	if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(x) || x < 0)
		throw sim_error("option --" + name + ": expected a non-negative number, got '" + v + "'");
	return x;
}

// For example, "vcf,ped" gives f = "vcf" (from 0, comma 3), then f = "ped" (from 4, comma 7 =
// size), then from = 8 ends the loop. Duplicates collapse in the set.
std::set<std::string> parse_formats(const std::string& name, const std::string& v, bool pir_allowed = false) {
	std::set<std::string> out;
	size_t from = 0;
	// The test uses "<=" so the piece after the last comma is still checked. Empty pieces name no
	// format, so "", "vcf," and "vcf,,bed" throw.
	while (from <= v.size()) {
		const size_t comma = std::min(v.find(',', from), v.size());
		const std::string f = v.substr(from, comma - from);
		// "pir" is not in all_formats, so it is accepted only through --gzip; --formats=pir
		// throws.
		if (std::find(all_formats.begin(), all_formats.end(), f) == all_formats.end() && !(pir_allowed && f == "pir"))
			throw sim_error("option --" + name + ": unknown format '" + f + "'");
		out.insert(f);
		from = comma + 1;
	}
	return out;
}

}

sim_options parse_sim_options(const std::vector<std::string>& args, bool& help) {
	sim_options o;
	help = false;
	using setter = std::function<void(const std::string&, const std::string&)>;
	// The setters capture o by reference and overwrite their field, so a repeated option keeps its
	// last value, and a second --formats replaces the first list rather than adding to it.
	const std::map<std::string, setter> valued = {
		{"samples", [&](auto& n, auto& v) { o.samples = parse_count(n, v); }},
		{"sites", [&](auto& n, auto& v) { o.sites = parse_count(n, v); }},
		{"length-bp", [&](auto& n, auto& v) { o.length_bp = parse_count(n, v); }},
		{"founders", [&](auto& n, auto& v) { o.founders = parse_count(n, v); }},
		{"trios", [&](auto& n, auto& v) { o.trios = parse_count(n, v); }},
		{"duos", [&](auto& n, auto& v) { o.duos = parse_count(n, v); }},
		{"ref-samples", [&](auto& n, auto& v) { o.ref_samples = parse_count(n, v); }},
		{"missing", [&](auto& n, auto& v) { o.missing = parse_real(n, v); }},
		{"error", [&](auto& n, auto& v) { o.error = parse_real(n, v); }},
		{"mutation", [&](auto& n, auto& v) { o.mutation = parse_real(n, v); }},
		{"generations", [&](auto& n, auto& v) { o.generations = parse_real(n, v); }},
		{"rate", [&](auto& n, auto& v) { o.rate = parse_real(n, v); }},
		{"seed", [&](auto& n, auto& v) { o.seed = static_cast<uint64_t>(parse_count(n, v)); }},
		{"out", [&](auto&, auto& v) { o.out = v; }},
		{"chr", [&](auto&, auto& v) { o.chr = v; }},
		{"formats", [&](auto& n, auto& v) { o.formats = parse_formats(n, v); }},
		{"gzip", [&](auto& n, auto& v) { o.gzip = parse_formats(n, v, true); }},
		{"pir-span", [&](auto& n, auto& v) { o.pir_span = parse_count(n, v); }},
		{"pir-read", [&](auto& n, auto& v) { o.pir_read = parse_count(n, v); }},
		{"pir-depth", [&](auto& n, auto& v) { o.pir_depth = parse_real(n, v); }},
		{"pir-quality", [&](auto& n, auto& v) { o.pir_quality = parse_count(n, v); }},
		{"pir-error", [&](auto& n, auto& v) { o.pir_error = parse_real(n, v); }},
	};
	for (size_t i = 0; i < args.size(); ++i) {
		const std::string& a = args[i];
		// Help returns at once. Options before it are applied and the rest are never read, so a
		// bad option after --help is not reported.
		if (a == "--help" || a == "-h") {
			help = true;
			return o;
		}
		// The flags --chrX and --pir take no value. "--pir=1" is split at '=' and looked up in the
		// table, where "pir" is unknown and throws.
		if (a == "--chrX") {
			o.chrX = true;
			continue;
		}
		if (a == "--pir") {
			o.pir = true;
			continue;
		}
		// Reached by any argument without a leading "--" that was not consumed as the value of the
		// option before it.
		if (a.rfind("--", 0) != 0) throw sim_error("unexpected argument '" + a + "'");
		std::string name = a.substr(2), value;
		const size_t eq = name.find('=');
		const bool inline_value = eq != std::string::npos;
		if (inline_value) {
			value = name.substr(eq + 1);
			name.resize(eq);
		}
		const auto it = valued.find(name);
		if (it == valued.end()) throw sim_error("unknown option '--" + name + "'");
		// The next argument is taken as the value as it stands, even when it begins with "--".
		if (!inline_value) {
			if (i + 1 >= args.size()) throw sim_error("option --" + name + " needs a value");
			value = args[++i];
		}
		it->second(name, value);
	}
	return o;
}

void validate(const sim_options& o) {
	// Caps far above any useful cohort keep the arithmetic below in range.
	auto cap = [](const char* name, double value, double limit) {
		if (value > limit) throw sim_error(std::string(name) + " must be at most " + std::to_string(static_cast<int64_t>(limit)));
	};
	cap("--samples", static_cast<double>(o.samples), 1e8);
	cap("--ref-samples", static_cast<double>(o.ref_samples), 1e8);
	cap("--trios", static_cast<double>(o.trios), 1e8);
	cap("--duos", static_cast<double>(o.duos), 1e8);
	cap("--founders", static_cast<double>(o.founders), 1e6);
	cap("--generations", o.generations, 1e6);
	cap("--rate", o.rate, 1e4);
	// The lower bounds come after the caps, which already ran on every count used by unrelated()
	// below.
	if (o.samples < 1) throw sim_error("--samples must be at least 1");
	if (o.sites < 1) throw sim_error("--sites must be at least 1");
	if (o.founders < 2) throw sim_error("--founders must be at least 2");
	// Readers hold positions as 32-bit signed numbers.
	if (o.length_bp > INT32_MAX - 1) throw sim_error("--length-bp must be at most " + std::to_string(INT32_MAX - 1));
	if (o.sites > o.length_bp) throw sim_error("--sites (" + std::to_string(o.sites) + ") cannot exceed --length-bp (" + std::to_string(o.length_bp) + "): positions are distinct");
	// For example, samples 10 with trios 3 and duos 1 gives unrelated 10 - 9 - 2 = -1, so it
	// throws.
	if (o.trios > o.samples || o.duos > o.samples || o.unrelated() < 0)
		throw sim_error("--trios and --duos take 3 and 2 samples each: " + std::to_string(o.trios) + " trios and " + std::to_string(o.duos) + " duos need more than --samples " + std::to_string(o.samples));
	// Negative rates were already refused by parse_real; here only values of 1 and above are
	// refused.
	if (o.missing >= 1.0) throw sim_error("--missing must be below 1");
	if (o.error >= 1.0) throw sim_error("--error must be below 1");
	if (o.mutation >= 1.0) throw sim_error("--mutation must be below 1");
	// The mate and span sizes are checked even without --pir.
	if (o.pir_read < 1 || o.pir_span < o.pir_read) throw sim_error("--pir-read must be at least 1 and at most --pir-span");
	cap("--pir-span", static_cast<double>(o.pir_span), 1e7);
	cap("--pir-depth", o.pir_depth, 1e4);
	cap("--pir-quality", static_cast<double>(o.pir_quality), 1e3);
	if (o.pir_error >= 1.0) throw sim_error("--pir-error must be below 1");
	// With the defaults, 10 × 5000000 / (2 × 100) = 250000 pairs per sample, × 100 samples =
	// 2.5e7, far below the limit. The same pair count is computed by write_pir.
	if (o.pir && o.pir_depth * static_cast<double>(o.length_bp) / (2.0 * static_cast<double>(o.pir_read)) * static_cast<double>(o.samples) > 1e10)
		throw sim_error("--pir-depth x --length-bp / (2 x --pir-read) x --samples gives more than 1e10 read pairs");
	if (o.out.empty()) throw sim_error("--out must not be empty");
	// chromosome() replaces an empty --chr with "1" or "X". The name goes into files whose columns
	// are separated by spaces.
	if (o.chromosome().find_first_of(" \t\r\n") != std::string::npos) throw sim_error("--chr must not contain blanks");
	// Haplotypes of cohort, hidden duo parents and panel are held in memory,
	// one byte per allele; refuse sizes that cannot be meant.
	const double bytes = 2.0 * static_cast<double>(o.samples + o.duos + o.ref_samples) * static_cast<double>(o.sites);
	if (bytes > 8.0e9) throw sim_error("the cohort would need more than 8 GB (samples x sites too large)");
	// With the defaults, 1.2 cM/Mb × 5000000 bp / 1e8 = 0.06 Morgans, and × 100 generations gives
	// 6 switches per haplotype.
	const double morgans = o.rate * static_cast<double>(o.length_bp) / 1e8;
	if (o.generations * morgans > 1e6) throw sim_error("--generations x map length gives more than a million founder switches per haplotype");
}

// The bracketed defaults and the format list are plain text, so changing a default in sim_options
// or in all_formats needs the matching edit here.
std::string sim_usage() {
	return
		"vksim: simulates a cohort with linkage (founder mosaics with recombination\n"
		"and mutation), pedigrees and a reference panel, in every genotype format.\n\n"
		"Usage: vksim [options]\n"
		"  --samples N        individuals of the cohort, families included [100]\n"
		"  --sites N          bi-allelic sites [1000]\n"
		"  --length-bp N      chromosome length; positions in [1, N] [5000000]\n"
		"  --founders N       founder haplotypes [20]\n"
		"  --trios N          father-mother-child trios among the samples [0]\n"
		"  --duos N           parent-child duos among the samples [0]\n"
		"  --ref-samples N    samples of the reference panel (0: none) [20]\n"
		"  --missing R        rate of missing genotypes [0]\n"
		"  --error R          rate of genotyping errors [0]\n"
		"  --mutation R       per-site mutation rate of copied haplotypes [0.001]\n"
		"  --generations G    founder switches per Morgan [100]\n"
		"  --rate R           mean recombination rate in cM/Mb [1.2]\n"
		"  --chr NAME         chromosome name [1, or X with --chrX]\n"
		"  --chrX             males carry one X, written homozygous\n"
		"  --seed N           random seed [1]\n"
		"  --out PREFIX       output prefix [vksim]\n"
		"  --formats LIST     comma-separated subset of vcf,ped,bed,gen,ref,map,truth,sex [all]\n"
		"  --gzip LIST        formats written gzip-compressed, '.gz' added (pir too) [none]\n"
		"  --pir              also phase-informative reads from the true haplotypes\n"
		"  --pir-span N       bp of a read pair, first to last base [500]\n"
		"  --pir-read N       bp of each mate [100]\n"
		"  --pir-depth R      mean read pairs over a base [10]\n"
		"  --pir-quality N    base quality written [30]\n"
		"  --pir-error R      per-base rate of reading the other allele [0.001]\n\n"
		"Files: PREFIX.vcf; .ped .map; .bed .bim .fam; .gen .sample; .ref.haplotypes\n"
		".ref.legend .ref.samples; .gmap (genetic map); .true.haps .true.sample;\n"
		".sex (with --chrX); .pir (with --pir). Children's true first haplotype is\n"
		"the paternal one.\n";
}

}
