#pragma once
// Reads a HAPS/SAMPLE pair through the input filter: the kept samples'
// names and sample-file columns, the kept sites in a catalogue of its own
// and two bit vectors per kept sample. Every format error ends the run, and
// so does a haplotype file without a site line.
//
// Owns its texts, vectors and the catalogue `S`; a mode that keeps the
// catalogue for the rest of the run adopts it with take_sites(). Main
// thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class filter_reader;
class snp;
class snp_set;

class haplotype_reader {
public:
	filter_reader& filter;
	std::string header;                                // sample-file line 1
	std::string types;                                 // sample-file line 2
	std::vector<std::string> IDs;                      // [kept sample] ID_2
	std::vector<std::vector<std::string>> Properties;  // [kept sample] ID_1, then the columns from the third on
	std::unique_ptr<snp_set> S;                        // kept sites, indexed after reading; null once taken
	std::vector<std::vector<bool>> H0;                 // [kept sample][kept site] 1 = a1
	std::vector<std::vector<bool>> H1;                 // [kept sample][kept site]
	int64_t samples_seen = 0, sites_seen = 0;          // sample rows and site lines read, kept or not

	explicit haplotype_reader(filter_reader& filter);
	~haplotype_reader();
	haplotype_reader(const haplotype_reader&) = delete;
	haplotype_reader& operator=(const haplotype_reader&) = delete;

	// Hands the catalogue over; the reader's sites are gone afterwards.
	[[nodiscard]] std::unique_ptr<snp_set> take_sites();

	void readHaplotypeTarsel(const std::string& haps, const std::string& sample);
	// Position of the name in IDs, or -1.
	int32_t getInd(const std::string& name) const;
	// Appends a sample that the filter keeps; a repeated name ends the run.
	bool putInd(const std::string& name);
	// The new site when the filter keeps it, else null; negative and
	// decreasing positions end the run, whether the filter keeps the site
	// or not, and so does a kept site read twice (same position and
	// alleles).
	snp* putSnp(const std::string& chr, int32_t bp, const std::string& a0, const std::string& a1);

private:
	std::unordered_map<std::string, int32_t> positionOf;  // ID -> position in IDs
	// The file and line being read (lines counted from 1 over the whole
	// file), for the messages of putInd and putSnp; no file outside a read.
	std::string reading_file;
	int64_t reading_line = 0;
	std::string where() const;
};
