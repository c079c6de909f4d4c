/*
 * Runs the vkscore command: parse turns the arguments into score_options, and run_vkscore reads
 * the phased haplotypes. It can then check them against a VCF's genotypes and, when true
 * haplotypes are given, score switch error and GEN concordance against them. Readable summaries go
 * to out first, followed by key-value lines; whenever the truth is given, switch_error is printed
 * last. Any score_error or bad_alloc thrown inside becomes exit status 2, while inconsistent
 * genotypes or a switch error over the bound give 1.
 */
#include "vkscore_cli.h"

#include "gen_concordance.h"
#include "haplotype_table.h"
#include "score_error.h"
#include "switch_score.h"
#include "vcf_genotypes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>

namespace vkscore {

namespace {

// A path left empty means the option was not given, and parse and run_vkscore decide which checks
// to run from that emptiness alone.
struct score_options {
	std::string truth_haps, truth_sample, phased_haps, phased_sample, genotypes, per_sample, gen, gen_sample;
	// Left unset, no bound is checked and the switch error never changes the exit status.
	std::optional<double> max_switch_error;
	double gen_threshold = 0.9;
};

std::string usage() {
	return
		"vkscore: switch error of phased haplotypes against the truth, and the\n"
		"check that phased haplotypes reproduce their input genotypes.\n\n"
		"Usage: vkscore [--truth PREFIX] --phased PREFIX [options]\n"
		"  --truth PREFIX          true haplotypes PREFIX.haps[.gz] and PREFIX.sample\n"
		"  --truth-haps F, --truth-sample F     the same, named one by one\n"
		"  --phased PREFIX         phased haplotypes PREFIX.haps[.gz] and PREFIX.sample\n"
		"  --phased-haps F, --phased-sample F   the same, named one by one\n"
		"  --check-genotypes VCF   every non-missing genotype must be reproduced\n"
		"  --per-sample FILE       per-sample table to FILE, '-' for standard output:\n"
		"                          sample hets switches switch_error discordant same_order\n"
		"                          (same_order: heterozygous sites whose first phased\n"
		"                          haplotype matches the first true one, e.g. paternal)\n"
		"  --max-switch-error X    exit 1 when the switch error is above X\n"
		"  --gen PREFIX            genotype concordance against the truth, overall and\n"
		"                          at the genotypes PREFIX.gen leaves uncalled\n"
		"  --gen-threshold X       calling threshold of those genotypes [0.9]\n\n"
		"The last line is 'switch_error R' (R 'NA' without two heterozygous sites),\n"
		"or 'genotype_inconsistencies N' when only genotypes are checked.\n"
		"Exit status: 0 fine, 1 inconsistent or above the bound, 2 bad input.\n";
}

// PREFIX.ext, or PREFIX.ext.gz when only that exists.
std::string with_extension(const std::string& prefix, const std::string& ext) {
	const std::string plain = prefix + ext;
	// When neither file exists the plain name is returned, so the later reader is handed the name
	// without .gz.
	if (!std::filesystem::exists(plain) && std::filesystem::exists(plain + ".gz")) return plain + ".gz";
	return plain;
}

// Every option except --help takes exactly one value, so the loop consumes name and value pairs. A
// later option overwrites the same field, e.g. --truth A then --truth-haps B keeps A's sample file
// with B's haps. --help returns at once, before the checks after the loop, but a bad argument
// before it has already thrown.
score_options parse(const std::vector<std::string>& args, bool& help) {
	score_options o;
	help = false;
	for (size_t i = 0; i < args.size(); ++i) {
		const std::string& a = args[i];
		if (a == "--help" || a == "-h") {
			help = true;
			return o;
		}
		// rfind at position 0 tests for a leading "--", so a bare word such as a file name is
		// rejected.
		if (a.rfind("--", 0) != 0) throw score_error("unexpected argument '" + a + "'");
		if (i + 1 >= args.size()) throw score_error("option " + a + " needs a value");
		const std::string& v = args[++i];
		if (a == "--truth") {
			o.truth_haps = with_extension(v, ".haps");
			o.truth_sample = with_extension(v, ".sample");
		} else if (a == "--phased") {
			o.phased_haps = with_extension(v, ".haps");
			o.phased_sample = with_extension(v, ".sample");
		} else if (a == "--truth-haps") o.truth_haps = v;
		else if (a == "--truth-sample") o.truth_sample = v;
		else if (a == "--phased-haps") o.phased_haps = v;
		else if (a == "--phased-sample") o.phased_sample = v;
		else if (a == "--check-genotypes") o.genotypes = v;
		else if (a == "--per-sample") o.per_sample = v;
		else if (a == "--gen") {
			o.gen = with_extension(v, ".gen");
			o.gen_sample = with_extension(v, ".sample");
		} else if (a == "--gen-threshold") {
			double x = 0;
			const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
			// from_chars must consume the whole value, so "0.5x" stops early and fails. The
			// negated range test also rejects NaN, which satisfies neither comparison.
			if (ec != std::errc() || p != v.data() + v.size() || !(x > 0 && x <= 1)) throw score_error("option --gen-threshold: expected a number above 0 and at most 1, got '" + v + "'");
			o.gen_threshold = x;
		} else if (a == "--max-switch-error") {
			double x = 0;
			const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
			// The negated test rejects negatives and NaN, while "inf" parses and passes.
			if (ec != std::errc() || p != v.data() + v.size() || !(x >= 0)) throw score_error("option --max-switch-error: expected a non-negative number, got '" + v + "'");
			o.max_switch_error = x;
		} else throw score_error("unknown option '" + a + "'");
	}
	// These checks run after every option is read, so the order of options on the command line
	// does not matter.
	if (o.phased_haps.empty() || o.phased_sample.empty()) throw score_error("the phased haplotypes are needed: --phased PREFIX or --phased-haps and --phased-sample");
	// Exactly one of the two true-haplotype files given is an error; both or neither pass.
	if (o.truth_haps.empty() != o.truth_sample.empty()) throw score_error("the true haplotypes need both --truth-haps and --truth-sample");
	// With only the phased files there would be nothing to score.
	if (o.truth_haps.empty() && o.genotypes.empty()) throw score_error("nothing to do: give --truth, --check-genotypes or both");
	if (!o.gen.empty() && o.truth_haps.empty()) throw score_error("--gen needs the true haplotypes: --truth PREFIX");
	return o;
}

// Formats x with the given number of decimals, e.g. fixed(0.0123456, 4) gives "0.0123"; the
// callers here ask for 4 or 6.
std::string fixed(double x, int precision) {
	char buf[64];
	std::snprintf(buf, sizeof buf, "%.*f", precision, x);
	return buf;
}

// A negative rate() prints as NA in the switch_error column.
void write_per_sample(const switch_report& r, std::ostream& os) {
	os << "sample hets switches switch_error discordant same_order\n";
	for (const sample_score& s : r.samples)
		os << s.id << ' ' << s.hets << ' ' << s.switches << ' ' << (s.rate() < 0 ? std::string("NA") : fixed(s.rate(), 6)) << ' ' << s.discordant << ' ' << s.same_order << '\n';
}

// Heterozygous and discordant totals cover every scored sample, but min, median, max and the worst
// list use only samples whose rate() is non-negative.
void print_summary(const switch_report& r, std::ostream& out) {
	int64_t hets = 0, discordant = 0;
	std::vector<const sample_score*> rated;
	for (const sample_score& s : r.samples) {
		hets += s.hets;
		discordant += s.discordant;
		if (s.rate() >= 0) rated.push_back(&s);
	}
	out << "  samples scored        " << r.samples.size() << " of " << r.truth_samples << "\n";
	out << "  sites matched         " << r.matched_sites << " of " << r.truth_sites << "\n";
	out << "  heterozygous sites    " << hets << "\n";
	out << "  switches              " << r.switches() << "\n";
	out << "  discordant genotypes  " << discordant << "\n";
	// Without any rated sample the two error lines are left out.
	if (rated.empty()) return;
	// Ascending by rate; stable, so equal rates keep their sample order.
	std::stable_sort(rated.begin(), rated.end(), [](auto* a, auto* b) { return a->rate() < b->rate(); });
	// The median is rated[size / 2], the upper middle for an even count, e.g. four rated samples
	// give index 2, the third smallest.
	out << "  per-sample error      min " << fixed(rated.front()->rate(), 4) << "  median " << fixed(rated[rated.size() / 2]->rate(), 4)
		<< "  max " << fixed(rated.back()->rate(), 4) << "\n";
	out << "  worst samples        ";
	// Up to three samples taken from the end of the ascending order, so the highest rate is
	// printed first.
	for (size_t k = 0; k < std::min<size_t>(3, rated.size()); ++k) {
		const sample_score* s = rated[rated.size() - 1 - k];
		out << ' ' << s->id << " (" << fixed(s->rate(), 4) << ")";
	}
	out << "\n";
}

}

int run_vkscore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
	try {
		bool help = false;
		const score_options o = parse(args, help);
		if (help) {
			out << usage();
			return 0;
		}
		// The phased haplotypes are read first since both the genotype check and the switch
		// scoring use them.
		const haplotype_table phased = read_haplotype_table(o.phased_haps, o.phased_sample);
		int status = 0;
		std::optional<consistency_report> consistency;
		// The VCF is checked before the truth is read, but its results are printed after the
		// switch summary.
		if (!o.genotypes.empty()) consistency = check_genotypes(read_vcf_genotypes(o.genotypes), phased);
		std::optional<switch_report> switches;
		std::optional<concordance_report> concordance;
		if (!o.truth_haps.empty()) {
			const haplotype_table truth = read_haplotype_table(o.truth_haps, o.truth_sample);
			// Concordance is computed before switch scoring but printed after the summary and any
			// consistency lines.
			if (!o.gen.empty()) concordance = score_concordance(read_gen_calls(o.gen, o.gen_sample, o.gen_threshold), truth, phased);
			switches = score_switches(truth, phased);
			out << "vkscore: " << o.phased_haps << " against " << o.truth_haps << "\n";
			print_summary(*switches, out);
			if (!o.per_sample.empty()) {
				// With "-" the table goes to out, between the summary and the key-value lines.
				if (o.per_sample == "-") write_per_sample(*switches, out);
				else {
					std::ofstream f(o.per_sample);
					write_per_sample(*switches, f);
					// Closing before testing the stream catches failures of the final flush; a
					// file that could not be opened also leaves f failed.
					f.close();
					if (!f) throw score_error(o.per_sample + ": cannot write");
				}
			}
		}
		// Each example of an inconsistency goes to err and the counts to out; the absent counts
		// are printed only when non-zero.
		if (consistency) {
			for (const std::string& e : consistency->examples) err << "vkscore: inconsistent: " << e << "\n";
			out << "genotypes_checked " << consistency->checked << "\n";
			if (consistency->absent_samples) out << "samples_absent " << consistency->absent_samples << "\n";
			if (consistency->absent_sites) out << "sites_absent " << consistency->absent_sites << "\n";
			out << "genotype_inconsistencies " << consistency->inconsistent << "\n";
			if (!consistency->ok()) status = 1;
		}
		if (concordance) {
			// A negative rate from concordance_report::rate prints as NA.
			auto rate = [](int64_t right, int64_t total) {
				const double r = concordance_report::rate(right, total);
				return r < 0 ? std::string("NA") : fixed(r, 6);
			};
			out << "genotypes_compared " << concordance->compared << "\n";
			out << "genotype_concordance " << rate(concordance->concordant, concordance->compared) << "\n";
			out << "genotypes_uncalled " << concordance->uncalled << "\n";
			out << "uncalled_concordance " << rate(concordance->uncalled_concordant, concordance->uncalled) << "\n";
		}
		if (switches) {
			const double rate = switches->rate();
			out << "switch_error " << (rate < 0 ? std::string("NA") : fixed(rate, 6)) << "\n";
			// With a bound set, an NA rate also fails, because the negated test is true whenever
			// rate is negative, as with fewer than two heterozygous sites.
			if (o.max_switch_error && !(rate >= 0 && rate <= *o.max_switch_error)) {
				err << "vkscore: switch error " << (rate < 0 ? std::string("NA") : fixed(rate, 6)) << " is above the bound " << *o.max_switch_error << "\n";
				status = 1;
			}
		}
		return status;
	} catch (const score_error& e) {
		err << "vkscore: error: " << e.what() << "\n";
		return 2;
	} catch (const std::bad_alloc&) {
		err << "vkscore: error: out of memory\n";
		return 2;
	}
}

}
