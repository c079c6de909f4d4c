#pragma once
// Writers of a simulated cohort, one per file layout. Each writes its files
// completely or throws sim_error (and leaves no partial file).

#include <string>

namespace vksim {

struct cohort;
struct genetic_map;
struct sim_options;

// Sample-file header of the cohort (GEN and truth SAMPLE files): the
// pedigree columns are named so the pedigree correction finds them.
inline constexpr const char* sample_header = "ID_1 ID_2 missing father mother sex";
inline constexpr const char* sample_types = "0 0 0 D D D";

// "##fileformat", contig and GT lines, "#CHROM" with every sample; GT
// unphased ("0/0", "0/1", "1/1", "./."), tab-separated.
void write_vcf(const cohort& c, const std::string& path, bool gzip);
// PED (FID IID father mother sex phenotype, then the two allele letters per
// site, "0 0" missing) and MAP (chr id cM bp).
void write_ped_map(const cohort& c, const std::string& ped, const std::string& map, bool gzip);
// BED (0x6C 0x1B 0x01, SNP-major, 2 bits per sample: 00 hom a0, 01
// missing, 10 het, 11 hom a1, low bits first), BIM (chr id cM bp a0 a1)
// and FAM (the first six PED columns).
void write_bed(const cohort& c, const std::string& bed, const std::string& bim, const std::string& fam, bool gzip);
// GEN (chr id bp a0 a1, then three hard probabilities per sample, "0 0 0"
// missing) and its SAMPLE file.
void write_gen(const cohort& c, const std::string& gen, const std::string& sample, bool gzip);
// SAMPLE file: header, types, then "FID IID 0 father mother sex".
void write_sample(const cohort& c, const std::string& path, bool gzip);
// True haplotypes: HAPS (chr id bp a0 a1, then two 0/1 columns per sample).
void write_true_haps(const cohort& c, const std::string& haps, bool gzip);
// Reference panel: haplotypes (two values per sample, one blank between),
// legend ("id position a0 a1" header) and samples ("sample population group
// sex" header).
void write_reference(const cohort& c, const std::string& haplotypes, const std::string& legend, const std::string& samples, bool gzip);
// Three columns with a header: position, rate (cM/Mb), genetic position (cM).
void write_genetic_map(const genetic_map& m, const std::string& path, bool gzip);
// Sex file: sample id and code (1 male, 2 female), no header.
void write_sex(const cohort& c, const std::string& path, bool gzip);

// Phase-informative reads: "MAP" and the site count, one "position a0 a1"
// line per site, then per sample its id, the number of read lines and the
// lines of (site number, base, quality) triplets.
void write_pir(const cohort& c, const sim_options& o, const std::string& path, bool gzip);

// Every format the options ask for, named from o.out; returns the list of
// files written, one per line.
std::string write_cohort(const cohort& c, const sim_options& o);

}
