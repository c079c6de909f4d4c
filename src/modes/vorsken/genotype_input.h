#pragma once
// The reading that the modes working on unphased genotypes share: the one
// genotype input (PED/MAP, BED/BIM/FAM, GEN/SAMPLE or VCF) with an optional
// sex file, the reference panel and the genetic map, in that order, with
// the checks that a panel still holds samples and sites before anything
// reads its first or last site.
//
// Owns the readers it fills; the mode keeps the object for as long as it
// needs the panels (the genotype panel's catalogue is handed on, see
// genotype_reader). Main thread only; failures end the run (read step of
// a mode).

#include <memory>
#include <string>
#include <vector>

#include "input/genotype_reader.h"
#include "input/gmap_reader.h"
#include "input/reference_reader.h"

class file_guard;
class filter_reader;
class vorsken;

struct genotype_input_settings {
	// One prefix or the full list of names, as given; empty when absent.
	std::vector<std::string> bed, ped, gen;
	std::string vcf;                    // empty when absent
	std::string missing_code = "0";     // PED/MAP
	double threshold = 0.9;             // GEN calls
	bool keep_probabilities = false;    // GEN probabilities kept in the panel
	std::string sex;                    // sex file; empty when absent
	std::vector<std::string> ref;       // haplotypes, legend, samples; empty when absent
	std::string map;                    // genetic map; empty when absent
	bool chrX = false;

	// The values of the modes' common input options (--input-bed, -ped,
	// -gen, -vcf, --missing-code, --input-thr, --input-sex, --input-ref,
	// --input-map, --chrX), read once the command line is parsed.
	static genotype_input_settings fromOptions(const vorsken& mode);

	// Exactly one of --input-bed, --input-ped, --input-gen, --input-vcf;
	// and a --missing-code of one printable character, the one option that
	// qualifies how an input is read.
	static void checkOneInput(const vorsken& mode);
	// The files of the genotype input, each readable, into the guard, and
	// the reports that the checks of the genotypes write.
	static void guardGenotypeFiles(const vorsken& mode, file_guard& guard);
};

class genotype_input {
public:
	const genotype_input_settings settings;
	genotype_reader panel;
	std::unique_ptr<reference_reader> reference;  // after readReference; empty without a panel file
	gmap_reader map;

	genotype_input(filter_reader& filter, const genotype_input_settings& settings);
	genotype_input(const genotype_input&) = delete;
	genotype_input& operator=(const genotype_input&) = delete;

	// The genotype input and the sex file; stops with "No sample to " +
	// task or "No site to " + task and the cause (the input held none, or
	// which lists removed them) when nothing is left, and warns about list
	// entries that matched nothing.
	void readGenotypes(const std::string& task);
	// The reference panel, aligned on the genotype panel's sites; warns
	// about group list entries that matched no reference sample.
	void readReference();
	// Centimorgan positions of the genotype panel's sites, and their range
	// in the log; a warning when the map's span holds none of the sites.
	void readMap();

private:
	filter_reader& filter;

	// Warns when no site of the panel lies within the span of the map,
	// naming both spans. After the interpolation.
	void warnUncovered() const;
};
