#pragma once
// One bi-allelic site as read from a genotype, haplotype, panel or graph
// file. Owned by the snp_set of the reader that created it; filled on the
// main thread, read-only once worker threads exist.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The kind of file a site was read from; the numbers are those the code
// has always used for them.
enum class snp_format : char {
	none = 0,
	ped = 1,       // PED/MAP: alleles learnt from the genotypes
	bed = 2,       // BED/BIM/FAM
	gen = 3,       // GEN, five leading columns
	gen_six = 4,   // GEN, six leading columns (the third one kept)
	vcf = 5,
	legend = 6,    // reference panel legend
	haps = 7,      // HAPS/SAMPLE
	graph = 8,     // binary graph file
};

class snp {
public:
	std::string chr;
	std::string id;
	// Further texts kept by some readers (VCF QUAL/FILTER/INFO, second GEN
	// identifier, graph-file properties).
	std::vector<std::string> properties;
	std::string a0;
	std::string a1;
	double cm;      // centiMorgan; negative means unset
	int32_t bp;
	int32_t idx;    // position in the catalogue's file order; -1 until indexed
	snp_format format;

	snp();
	snp(std::string chr, int bp, std::string a0, std::string a1, snp_format format);
	explicit snp(const snp* other);

	// Learns a PED allele: 0 for a0, 1 for a1, -1 for a third allele
	// (nothing changes then).
	int push(const std::string& allele);
	bool isSNP() const;
	// Orientation of another file's pair (A, B): 0 same order, 1 swapped
	// (only when `flippable`, i.e. the alleles are not known to be aligned
	// on the reference genome), -1 no match. PED and BED sites that know a
	// single allele ("" or "0" for the other) match through that allele.
	int strand(const std::string& A, const std::string& B, bool flippable) const;
	// a1 when true, a0 when false.
	const std::string& get(bool allele) const { return allele ? a1 : a0; }
};

// The names a format gives its two allele columns, for the messages, and
// whether a line of the file is a sample rather than a site (PED): the
// message then names the site too.
struct allele_columns {
	const char* first;
	const char* second;
	bool sample_lines = false;
};
inline constexpr allele_columns vcf_allele_columns{"REF", "ALT"};
inline constexpr allele_columns site_allele_columns{"a0", "a1"};
inline constexpr allele_columns ped_allele_columns{"a0", "a1", true};

// The one allele check of every reader: throws myException when the
// alleles of a site read at `line` of `file` are no bi-allelic site.
// - A comma-separated list ("A,C") is a multi-allelic site, which no
//   input of a bi-allelic phaser can hold: refused with "Site pos=... alt=
//   ... is not bi-allelic!" (or "ref=" when the first allele is the list).
// - The same allele twice is no site at all: written out it would read back
//   as REF=A ALT=A. Bases are compared without case (T and t are one
//   base); other texts (indels) alike.
// `unknown` is the format's text for an allele it does not know (PLINK's
// "0", also in the files written from PLINK input): a site that knows
// neither allele ("0 0", every genotype missing) repeats no allele. An
// empty `a1` (a PED site that has met one allele so far) is only checked
// for a list. An empty `file` (a site put outside any reader) leaves the
// place out of the message.
void checkAlleles(const std::string& a0, const std::string& a1, int32_t bp, const allele_columns& names, std::string_view unknown, int64_t line,
                  const std::string& file);
