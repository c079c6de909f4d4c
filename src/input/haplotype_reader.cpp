/*
 * Reads a HAPS/SAMPLE pair in two passes. The first pass reads the sample file, putting each row's
 * ID_2 through putInd. The second reads the haplotype file, putting each line's site through
 * putSnp and appending the allele pairs of the kept samples. A kept flag per sample row links the
 * two passes, since the haplotype file has columns for every row. IDs, Properties, H0 and H1 grow
 * together and share the kept-sample index.
 */
#include "input/haplotype_reader.h"

#include <exception>

#include "containers/snp_set.h"
#include "input/filter_reader.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

std::string str(int64_t v) { return std::to_string(v); }

}  // namespace

haplotype_reader::haplotype_reader(filter_reader& filter_) : filter(filter_), S(std::make_unique<snp_set>()) {}

haplotype_reader::~haplotype_reader() = default;

std::unique_ptr<snp_set> haplotype_reader::take_sites() { return std::move(S); }

std::string haplotype_reader::where() const { return reading_file.empty() ? std::string() : atLine(reading_file, reading_line); }

int32_t haplotype_reader::getInd(const std::string& name) const {
	// The map mirrors IDs as long as only putInd fills it.
	if (positionOf.size() == IDs.size()) {
		const auto it = positionOf.find(name);
		return it == positionOf.end() ? -1 : it->second;
	}
	// When the sizes differ the map may not match IDs, so the search walks IDs and returns the
	// first equal name.
	for (size_t i = 0; i < IDs.size(); i++)
		if (IDs[i] == name) return static_cast<int32_t>(i);
	return -1;
}

bool haplotype_reader::putInd(const std::string& name) {
	// Only names already kept are in IDs, so this finds a repeat of a kept sample.
	if (getInd(name) >= 0) throw myException("Two individuals or more have the following ID : " + sutils::printable(name) + where());
	if (!filter.checkInd(name)) return false;
	positionOf.emplace(name, static_cast<int32_t>(IDs.size()));
	IDs.push_back(name);
	Properties.emplace_back();
	H0.emplace_back();
	H1.emplace_back();
	return true;
}

snp* haplotype_reader::putSnp(const std::string& chr, int32_t bp, const std::string& a0, const std::string& a1) {
	if (bp < 0) throw myException("Negative position pos=" + str(bp) + where());
	// The order check compares with the last kept site, since S holds only those; equal positions
	// pass, so several sites may share a position when their alleles differ.
	if (S->size() > 0) {
		const int32_t previous = S->getByIndex(S->size() - 1)->bp;
		if (bp < previous) throw myException("Wrong ordering in physical positions curr_pos=" + str(bp) + " prev_pos=" + str(previous) + where());
	}
	if (!filter.checkSnp(bp)) return nullptr;
	// The files written from PLINK input keep its "0" for an allele it
	// does not know.
	checkAlleles(a0, a1, bp, site_allele_columns, "0", reading_line, reading_file);
	// A repeated line would be written, and phased against, twice.
	if (S->getByRef(bp, a0, a1) != nullptr) throw myException("Duplicate site pos=" + str(bp) + " ref=" + sutils::printable(a0) + " alt=" + sutils::printable(a1) + where());
	return S->put(std::make_unique<snp>(chr, bp, a0, a1, snp_format::haps));
}

void haplotype_reader::readHaplotypeTarsel(const std::string& haps, const std::string& sample) {
	text_fields fields;
	std::string line;
	std::vector<bool> kept;  // [sample row]

	LOG.println("\nReading sample list in [" + sample + "]");
	try {
		ifile F;
		if (!F.open(sample)) throw myException("Impossible to open file [" + sample + "]");
		if (std::getline(F, line)) header = line;
		if (std::getline(F, line)) types = line;
		dropCarriageReturn(header);
		dropCarriageReturn(types);
		int row = 2;  // file line, after the two header lines
		while (std::getline(F, line)) {
			++row;
			reading_file = sample;
			reading_line = row;
			const int n = fields.split(line);
			// Column 0 is ID_1 and column 1 is ID_2, the name that is filtered and stored in IDs;
			// ID_1 and the columns from the third on go to Properties.
			if (n < 3) throw myException("Line=" + str(row) + " found=" + str(n) + " fields, expected more that 3 in [" + sample + "]");
			const bool keep = putInd(fields.str(1));
			if (keep) {
				std::vector<std::string>& props = Properties.back();
				props.push_back(fields.str(0));
				for (int f = 2; f < n; f++) props.push_back(fields.str(f));
			}
			kept.push_back(keep);
		}
		F.close();
		reading_file.clear();
	} catch (const myException&) {
		throw;
	} catch (const std::exception& e) {
		throw myException("Reading [" + sample + "] failed: " + e.what());
	}
	const int64_t nRows = static_cast<int64_t>(kept.size());
	samples_seen = nRows;
	const int64_t nKept = static_cast<int64_t>(IDs.size());
	LOG.println("  * " + str(nKept) + " individuals included");
	if (nRows > nKept) LOG.println("  * " + str(nRows - nKept) + " individuals excluded");

	LOG.println("\nReading site list and haplotypes in [" + haps + "]");
	// Each line has 5 or 6 site fields, then two haplotype fields for every sample row, kept or
	// not: with 3 rows a line must have 11 or 12 fields.
	const int64_t five = 2 * nRows + 5, six = 2 * nRows + 6;
	int64_t excluded = 0;
	bool lastSix = false;
	try {
		ifile F;
		if (!F.open(haps)) throw myException("Impossible to open file [" + haps + "]");
		int64_t lineNo = 0;
		while (std::getline(F, line)) {
			++lineNo;
			reading_file = haps;
			reading_line = lineNo;
			const int64_t n = fields.split(line);
			if (n != five && n != six)
				throw myException("Line=" + str(lineNo) + " found=" + str(n) + " fields, expected=" + str(five) + " or " + str(six) + " (5 or 6 + 2 x the " + str(nRows) +
				          " samples of [" + sample + "]) in [" + haps + "]");
			// The layout is chosen line by line, so lastSix ends up describing only the last line
			// read, which is all the closing log message uses.
			lastSix = n == six;
			++sites_seen;
			// The 6-field layout inserts a column at index 2, kept as a site property, moving the
			// position to index 3, the alleles to 4 and 5 and the first haplotype to 6.
			const size_t off = lastSix ? 1 : 0;
			const int32_t bp = lastSix ? positionFieldOfLongerLayout(fields, 3, lineNo, haps, five) : positionField(fields, 2, lineNo, haps);
			snp* s = putSnp(fields.str(0), bp, fields.str(3 + off), fields.str(4 + off));
			if (!s) {
				++excluded;
				continue;
			}
			s->id = fields.str(1);
			if (lastSix) s->properties.push_back(fields.str(2));
			const size_t first = 5 + off;
			size_t k = 0;  // kept sample
			// r walks every sample row to locate its column pair, while k counts only kept rows
			// and indexes the haplotype vectors; for the third row the pair starts at first + 4.
			for (size_t r = 0; r < kept.size(); r++) {
				if (!kept[r]) continue;
				const int h0 = haplotypeAllele(fields[first + 2 * r]), h1 = haplotypeAllele(fields[first + 2 * r + 1]);
				if (h0 < 0 || h1 < 0)
					throw myException("Line=" + str(lineNo) + " sample=" + sutils::printable(IDs[k]) + " found=" + sutils::printable(fields[h0 < 0 ? first + 2 * r : first + 2 * r + 1]) + " expected 0 or 1 in [" + haps + "]");
				H0[k].push_back(h0 == 1);
				H1[k].push_back(h1 == 1);
				++k;
			}
		}
		F.close();
		reading_file.clear();
	} catch (const myException&) {
		throw;
	} catch (const std::exception& e) {
		throw myException("Reading [" + haps + "] failed: " + e.what());
	}
	// sites_seen counts lines read, kept or not, so a file whose every site was filtered out
	// passes this check.
	if (sites_seen == 0) throw myException("[" + haps + "] holds no site line: the haplotype file is empty");
	S->indexing();
	filter.warnBeyondDefaultWindow("[" + haps + "]");
	if (lastSix) LOG.println("  * New HAP/SAMPLE format detected");
	LOG.println("  * " + str(S->size()) + " sites included");
	if (excluded > 0) LOG.println("  * " + str(excluded) + " sites excluded");
}
