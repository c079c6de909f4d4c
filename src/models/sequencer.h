#pragma once
// The read processor of one sample block of a phase-informative read (PIR)
// file: the block's reads reduced to (catalogue site, probability of a1)
// entries, their pile-up by site, and the two ways of applying them: the
// reweighting of a genotype graph's inner layers, and the placement of
// unphased heterozygotes onto a pair of known haplotypes.
//
// Block layout: a header line (sample name, number k of read lines), then
// k read lines of (site number, base, quality) triplets; site numbers index
// the file's site map, which the caller resolves to catalogue sites.
//
// Threads: the PIR file is shared by the workers of a read pass, so a
// block's text is read with readBlock under the caller's lock and turned
// into reads with parseBlock outside it. Everything else touches only this
// object and the one sample's graph or haplotypes it is given; no lock.
// Owns its reads and pile-up; refers to the catalogue and the site map,
// which must outlive it. Failures are thrown as myException.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class chaplotype;
class genotype_graph;
class ifile;
class snp_set;

// One read entry: the catalogue site and the probability that the read's
// haplotype carries a1 there.
struct pir_entry {
	int32_t site;
	float value;
};
using pir_read = std::vector<pir_entry>;  // [entry], in the order of the line's triplets

// The text of one block, as read under the lock. A worker reuses one
// block from read to read, so that the line buffers keep their storage.
struct pir_block {
	std::string file;                // the PIR file, for the messages of the parse
	std::string sample;
	int n_listed = 0;                // read lines announced by the header
	int64_t header_line = 0;         // line number (from 1) of the header in the file
	size_t n_lines = 0;              // read lines held, fewer than announced when the file ended early
	std::vector<std::string> lines;  // [read line], the first n_lines hold the block
};

// A site line of the file's map resolved against the catalogue: the site
// and its alleles, side by side, so that parsing reads no catalogue record.
struct pir_site {
	int32_t site;  // catalogue site, -1 when none matched
	std::string a0, a1;
};

class sequencer {
public:
	const snp_set* sites;                 // the run's catalogue; not owned
	const std::vector<int>& site_map;     // [map line] catalogue site or -1; not owned
	std::vector<pir_read> reads;          // [kept read], file order
	// Pile-up, flat: the reads covering catalogue site s, increasing, are
	// pileup_reads[pileup_first[s] .. pileup_first[s + 1]).
	std::vector<int> pileup_first;        // [catalogue site + 1]
	std::vector<int> pileup_reads;        // [cover]
	// The map resolved once for every block of a pass (resolve); when null,
	// each parse resolves it again. Not owned.
	const std::vector<pir_site>* resolved = nullptr;

	// Triplets dropped as malformed by the last parse (a site number that is
	// not an integer or outside the map, a quality that is not an integer,
	// an incomplete triplet) and the line of the first one (0 when none).
	int n_malformed = 0;
	int64_t first_malformed_line = 0;

	sequencer(const snp_set* sites, const std::vector<int>& site_map);
	~sequencer();
	sequencer(const sequencer&) = delete;
	sequencer& operator=(const sequencer&) = delete;

	// Reads the next block's text; `line` counts the lines of the file read
	// so far and is advanced. Blank lines before a header are skipped. False
	// at the end of the file. A header with fewer than two fields or a count
	// that is not a whole number from 0 to 2147483647 throws, naming the file
	// and the line; so does a file cut short (truncated in a copy or a
	// transfer): one that ends before the last read line its block announces,
	// or whose last line, without a line end, stops inside a triplet.
	[[nodiscard]] static bool readBlock(ifile& file, int64_t& line, pir_block& block);
	// The block's name and announced count, and its kept reads into `reads`.
	// A base is compared with the alleles as they are, then in upper case
	// (lower case marks soft-clipped or low-quality bases in some callers,
	// still the same allele). A negative quality throws, naming the file,
	// the line and the sample.
	void parseBlock(const pir_block& block, std::string& sample, int& n_listed, int& n_kept);
	// readBlock then parseBlock; at the end of the file `sample` becomes
	// empty and the counts and reads stay as they were.
	void readPIRs(ifile& file, int64_t& line, std::string& sample, int& n_listed, int& n_kept);

	// [map line] the site map with the catalogue's alleles.
	static std::vector<pir_site> resolve(const snp_set& sites, const std::vector<int>& site_map);

	// A whole token that is a decimal int32: an optional sign and digits
	// only ("x", "" and "12ab" are refused, and so is a value out of range).
	[[nodiscard]] static bool wholeNumber(std::string_view text, int32_t& out);

	// The probability of a1 stored for a base of quality q: the error rate
	// 10^(-q/10), kept within [1e-7, 0.5] so that no single base is certain
	// evidence, nor evidence for the other allele.
	static float errorRate(int32_t quality);

	// Per-site lists of the reads; n_het and n_covered count the
	// heterozygous sites (Ambs and a SNP, or the two haplotypes differing)
	// and those covered by a read.
	void pileupPIRs(const genotype_graph* graph, int& n_het, int& n_covered);
	void pileupPIRs(const chaplotype& h0, const chaplotype& h1, int& n_het, int& n_covered);

	// Rewrites the probabilities of the inner layers that reads with two or
	// more heterozygous sites of the layer's two segments span. Throws on a
	// layer whose weights underflow beyond rescue or are not a number; the
	// layers before it are rewritten then.
	void processPIRs(genotype_graph* graph, int& n_layers, int& n_reweighted);
	// Places every heterozygote coded -1 onto h0, h1 from the reads that also
	// cover anchors (code -3), and stores the probability of the placement.
	void processPIRs(chaplotype& h0, chaplotype& h1, int& n_to_phase, int& n_phased, std::vector<float>& codes);

	// The reads covering catalogue site s (after a pile-up).
	std::span<const int> pileup(int s) const {
		return {pileup_reads.data() + pileup_first[s], static_cast<size_t>(pileup_first[s + 1] - pileup_first[s])};
	}

	// Most reads of one layer that count: enough to decide, bounded work.
	static constexpr int max_layer_reads = 50;

private:
	// Sorts each entry of a read row onto its site of interest; returns the
	// number of distinct sites the read shows there. row: [site of interest].
	static int fillRow(const pir_read& read, const std::vector<int>& number, std::vector<float>& row);
	void pileUp(const std::vector<bool>& het, int& n_het, int& n_covered);
};
