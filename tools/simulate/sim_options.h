#pragma once
// Settings of one simulation, read from the vksim command line.

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vksim {

// A bad option or a file that cannot be written; the command line prints
// the message and exits 1.
class sim_error : public std::runtime_error {
public:
	using std::runtime_error::runtime_error;
};

// Output groups, each a set of files (see the help text).
inline const std::vector<std::string> all_formats = {"vcf", "ped", "bed", "gen", "ref", "map", "truth", "sex"};

struct sim_options {
	int64_t samples = 100;          // individuals of the cohort, families included
	int64_t sites = 1000;
	int64_t length_bp = 5000000;    // sites lie in [1, length_bp]
	int64_t founders = 20;          // founder haplotypes the cohort is a mosaic of
	int64_t trios = 0;              // each takes 3 of the samples (father, mother, child)
	int64_t duos = 0;               // each takes 2 (one parent, child)
	int64_t ref_samples = 20;       // extra unrelated samples of the reference panel
	double missing = 0.0;           // per genotype
	double error = 0.0;             // per typed genotype: replaced by another genotype
	double mutation = 0.001;        // per site and copied haplotype
	double generations = 100.0;     // founder switches per Morgan along a copied haplotype
	double rate = 1.2;              // mean recombination rate, cM per Mb
	uint64_t seed = 1;
	std::string out = "vksim";
	std::string chr;                // empty: "X" with chrX, else "1"
	bool chrX = false;              // males carry one X (written homozygous)
	std::set<std::string> formats;  // empty: every format
	std::set<std::string> gzip;     // formats written with gzip (".gz" added); "pir" too
	// Phase-informative reads (PREFIX.pir), only when asked: read pairs drawn
	// from the true haplotypes, listed when they show two or more of the
	// sample's heterozygous sites.
	bool pir = false;
	int64_t pir_span = 500;         // bp from the first base of a pair to its last
	int64_t pir_read = 100;         // bp of each mate
	double pir_depth = 10.0;        // mean read pairs covering a base
	int64_t pir_quality = 30;       // quality written for every base
	double pir_error = 0.001;       // per base: the other allele is read

	bool wants(const std::string& format) const { return formats.empty() || formats.count(format) > 0; }
	bool gzipped(const std::string& format) const { return gzip.count(format) > 0; }
	std::string chromosome() const { return !chr.empty() ? chr : (chrX ? "X" : "1"); }
	int64_t unrelated() const { return samples - 3 * trios - 2 * duos; }
};

// Parses argv[1..]; throws sim_error on a bad option or value. Sets `help`
// instead of reading further when --help is given.
[[nodiscard]] sim_options parse_sim_options(const std::vector<std::string>& args, bool& help);
// Throws sim_error when the settings cannot make a cohort.
void validate(const sim_options& o);
std::string sim_usage();

}
