#pragma once
// The genotype panel of a run: samples with identifiers, sex and pedigree
// links, their families, the site catalogue, and three bit planes per
// sample over the sites (G0, G1, Missing), optionally genotype
// probabilities and a scaffold mask.
//
// Filled by exactly one genotype reader (PED/MAP, BED/BIM/FAM, GEN/SAMPLE
// or VCF, each in its own genotype_reader_*.cpp), completed by readSex and
// the scaffold reader, amended by the data checker, all on the main
// thread; the graph builder's workers then only read it, without a lock.
//
// Genotype coding per sample and site (G0, G1, Missing): (0,0,0) a0/a0,
// (0,1,0) or (1,0,0) heterozygous, (1,1,0) a1/a1, (0,0,1) missing. At
// scaffolded sites G0 and G1 are the scaffold's two ordered haplotypes.
//
// The panel owns its catalogue S; a mode that keeps it for the rest of the
// run adopts it with take_sites() once nothing reads the panel's sites.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "objects/snp.h"

class text_fields;

class genotype_reader {
public:
	filter_reader& filter;
	bool chrX;
	std::string header;     // first line of the sample header written with the haplotypes
	std::string types;      // its second line (column types)
	std::vector<std::string> IDs;                   // [sample]; the position is the sample index
	std::vector<bool> Sex;                          // [sample], true = male
	std::vector<int> Fathers;                       // [sample], panel index or -1
	std::vector<int> Mothers;                       // [sample], panel index or -1
	std::vector<std::vector<int>> Children;         // [sample][k], increasing sample order
	std::vector<int> famID;                         // [sample], -1 until indexed
	std::vector<int> Order;                         // [sample], equal to the index
	std::vector<std::vector<std::string>> Properties;   // [sample][column], header columns but ID_2
	std::unique_ptr<snp_set> S;                     // null once taken
	std::vector<std::vector<bool>> G0;              // [sample][site]
	std::vector<std::vector<bool>> G1;              // [sample][site]
	std::vector<std::vector<bool>> Missing;         // [sample][site]
	std::vector<std::vector<float>> Probs;          // [sample][3 * site + genotype], GEN reader only
	std::vector<std::vector<bool>> Scaffold;        // [sample][site] or empty
	// What the genotype reader met before its filter, for the message of a
	// panel left without samples or sites: the file of the samples and of
	// the sites ("[name]") and the rows each held.
	std::string sample_source, site_source;
	int64_t samples_seen = 0, sites_seen = 0;

	genotype_reader(filter_reader& filter, bool chrX);
	~genotype_reader();
	genotype_reader(const genotype_reader&) = delete;
	genotype_reader& operator=(const genotype_reader&) = delete;

	// Hands the catalogue over; the panel's sites are gone afterwards.
	[[nodiscard]] std::unique_ptr<snp_set> take_sites() { return std::move(S); }

	// Appends a sample the filter keeps; a repeated identifier throws
	// myException.
	bool putInd(const std::string& id);
	// Creates and stores a site the filter keeps; null when refused, or when
	// the position is negative (PLINK's mark of a site to leave out; the
	// readers of the other formats refuse a negative position).
	// A second chromosome, decreasing positions, a multi-allelic VCF site
	// and a duplicate site throw myException.
	snp* putSnp(const std::string& chr, int bp, const std::string& a0, const std::string& a1, snp_format code);
	// Resolves parents ("0" or unknown names give -1), fills Fathers,
	// Mothers, Children, numbers the families and logs a summary. A sample
	// named as its own parent, or one sample named as both parents, would
	// be phased as an impossible duo or trio: such links are dropped with a
	// warning naming the sample.
	void indexingPedigrees(const std::vector<std::string>& fathers, const std::vector<std::string>& mothers);
	// Family number f for sample i and every relative reachable from it
	// that has none yet; each newly numbered index is appended to members.
	void indexingFamily(int i, int f, std::vector<int>& members);
	bool isFounder(int i) const;
	// G0 = G1 = value and Missing cleared at the site for every sample;
	// returns how many samples were missing there.
	int resetSnp(bool value, int site);
	// Index of the sample with this identifier, -1 when absent.
	int getInd(const std::string& id) const;
	void readSex(const std::string& file);

	// PLINK PED/MAP and BED/BIM/FAM (genotype_reader_plink.cpp).
	void readGenotypePed(const std::string& ped, const std::string& map, const std::string& code);
	void readGenotypeBed(const std::string& bed, const std::string& bim, const std::string& fam);
	// GEN/SAMPLE and VCF (genotype_reader_gen.cpp, genotype_reader_vcf.cpp).
	void readGenotypeTarsel(const std::string& gen, const std::string& sample, double threshold, bool keep);
	void readGenotypeVcf(const std::string& file);
	// Hard call of a genotype-probability triple: 0, 1, 2, or -1 (no call).
	static int hard_call(float& p0, float& p1, float& p2, double threshold, int64_t& fail, int64_t& pass);
	// Haplotype scaffold from HAPS/SAMPLE (genotype_reader_scaffold.cpp).
	void readScaffoldTarsel(const std::string& haps, const std::string& sample);

private:
	// Where the reader is, for the messages of putInd and putSnp: the file
	// being read (null outside a reader) and its line, counted from 1 over
	// every line.
	const std::string* reading_file = nullptr;
	int64_t reading_line = 0;
	std::string where() const;
	// Sets reading_file for the life of one reader call, also when it throws.
	struct reading_scope {
		genotype_reader& panel;
		reading_scope(genotype_reader& p, const std::string& file) : panel(p) {
			panel.reading_file = &file;
			panel.reading_line = 0;
		}
		~reading_scope() { panel.reading_file = nullptr; }
		reading_scope(const reading_scope&) = delete;
		reading_scope& operator=(const reading_scope&) = delete;
	};
	// The chromosome of the first site line of the input: one input holds
	// one chromosome.
	std::string chromosome;
	bool chromosome_seen = false;
	// Sex code of a sample list: "1" male, "2" female, "0", "-9" or "NA"
	// unknown (read as female); any other code is refused when --chrX needs
	// the sex and counted for one warning otherwise.
	bool readSexCode(std::string_view code, const std::string& file, int64_t line, const std::string& id, int& unknown_codes);
	void warnSexCodes(int unknown_codes, const std::string& file) const;

	// What a sample list adds up to while it is read: kept and filtered-out
	// rows, the sexes of the kept ones and the parents they name.
	struct sample_tally {
		int kept = 0, removed = 0, males = 0, females = 0, unknown_codes = 0;
		std::vector<std::string> fathers, mothers;   // [kept sample]
	};
	// A kept PED or FAM row, as sample IDs.size() - 1: family, parents and
	// sex (fields 0 and 2 to 5).
	void putPlinkSample(const text_fields& fields, sample_tally& tally, const std::string& file, int64_t line);
	// Logs the counts of a finished sample list and resolves its parents.
	void closeSampleList(const sample_tally& tally, const std::string& file);
	// Indexes the catalogue once every site of `file` (`seen` site rows,
	// kept or not) is in, and warns about sites the default window left out.
	void closeSiteList(int64_t seen, const std::string& file);

	// Identifier -> first index in IDs, kept beside IDs so that lookups are
	// not linear scans; catches up with entries appended to IDs directly.
	mutable std::unordered_map<std::string, int> index_of_id;
	mutable size_t indexed_ids = 0;
};
