#pragma once
// One bi-allelic site as read from a genotype, haplotype, panel or graph
// file. Owned by the snp_set of the reader that created it; filled on the
// main thread, read-only once worker threads exist.

#include <cstdint>
#include <string>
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
