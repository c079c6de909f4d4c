/*
 * Reads a reference panel in three passes that must run in order. The sample file decides which
 * rows are kept and their sexes. The legend file maps each site onto a main-panel site, with or
 * without an allele swap. The haplotypes file then fills two bit rows per kept sample at the
 * mapped sites. Between the legend and the haplotypes, checkConsistency compares both catalogues
 * by position and, on any problem, writes a strand report and an exclusion list and throws. Legend
 * line numbers and the header's position are kept so that describe can point at the file line
 * behind each problem.
 */
#include "input/reference_reader.h"

#include <string_view>

#include "utils/text_fields.h"
#include "objects/snp.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/sutils.h"

namespace {

std::string str(int n) { return sutils::int2str(n); }

}  // namespace

alignment_problem::alignment_problem(std::string type_, int32_t pos_, std::string main_id_, std::string main_A_, std::string main_B_, bool main_flippable_,
	std::string ref_id_, std::string ref_A_, std::string ref_B_, bool ref_flippable_)
	: type(std::move(type_)), pos(pos_), main_id(std::move(main_id_)), main_A(std::move(main_A_)), main_B(std::move(main_B_)), main_flippable(main_flippable_),
	  ref_id(std::move(ref_id_)), ref_A(std::move(ref_A_)), ref_B(std::move(ref_B_)), ref_flippable(ref_flippable_) {}

// Fields follow the header written in checkConsistency, with the flags printed as 1 or 0; a
// Missing row has NA in its three reference text fields.
std::string alignment_problem::toString() const {
	return type + "\t" + str(pos) + "\t" + main_id + "\t" + main_A + "\t" + main_B + "\t" + (main_flippable ? "1" : "0") + "\t" + ref_id + "\t" + ref_A + "\t" + ref_B
		+ "\t" + (ref_flippable ? "1" : "0");
}

reference_reader::reference_reader(filter_reader& filter_, snp_set* S_) : filter(filter_), S(S_), Sref(std::make_unique<snp_set>()) {}

reference_reader::~reference_reader() = default;

// A rejected sample leaves every vector untouched. A kept one gets two all-false rows sized to the
// main-site count at this call, and it counts as female until its sex code reads 1.
bool reference_reader::putInd(const std::string& name, const std::string& population, const std::string& group) {
	if (!filter.checkGrp(population, group)) return false;
	const size_t sites = static_cast<size_t>(S->size());
	IDs.push_back(name);
	Sex.push_back(false);
	H0.emplace_back(sites, false);
	H1.emplace_back(sites, false);
	return true;
}

void reference_reader::readReferenceTarsel(const std::string& haps, const std::string& legend, const std::string& sample) {
	std::string line;
	text_fields fields;

	// Sample file.
	LOG.println("\nReading sample list [" + sample + "]");
	std::vector<int> keptIndex;     // [sample row] index among kept rows, -1 when not kept
	int sexColumn = -1, males = 0, females = 0, excluded = 0, unknownCodes = 0;
	{
		ifile fd(sample);
		// The header line only locates a sex or gender column; if both names appear, the later
		// column wins.
		if (std::getline(fd, line)) {
			const int n = fields.split(line);
			for (int c = 0; c < n; ++c)
				if (fields[static_cast<size_t>(c)] == "sex" || fields[static_cast<size_t>(c)] == "gender") {
					sexColumn = c;
					LOG.println("  * Column gender detected (idx=" + str(c) + ")");
				}
		}
		int row = 2;  // file line, the header being line 1
		while (std::getline(fd, line)) {
			const int count = fields.split(line);
			if (count < 2) throw myException("Line=" + str(row) + " found=" + str(count) + " fields, expected more than 3 in [" + sample + "]");
			// Rows too short to hold the sex column are refused rather than read past their last
			// field.
			if (sexColumn >= count)
				throw myException("Line=" + str(row) + " found=" + str(count) + " fields, expected at least " + str(sexColumn + 1) + " (sex column) in [" + sample + "]");
			// With only two fields, the group given to the filter defaults to ALL.
			const std::string group = count == 2 ? std::string("ALL") : fields.str(2);
			if (putInd(fields.str(0), fields.str(1), group)) {
				keptIndex.push_back(static_cast<int>(IDs.size()) - 1);
				if (sexColumn >= 0) {
					const std::string_view code = fields[static_cast<size_t>(sexColumn)];
					// Only 1 counts as male, so every other code, the listed unknowns included, is
					// tallied as female below. An unlisted code is fatal under chrX; otherwise it
					// is only counted for one warning.
					if (code != "1" && code != "2" && code != "0" && code != "-9" && code != "NA") {
						if (chrX)
							throw myException("Sample " + sutils::printable(fields[0]) + " has the sex code [" + sutils::printable(code) + "]" + atLine(sample, row) +
							          "; --chrX needs 1 (male) or 2 (female)");
						++unknownCodes;
					}
					if (code == "1") {
						Sex.back() = true;
						++males;
					} else
						++females;
				}
			} else {
				keptIndex.push_back(-1);
				// Counted in haplotypes: two per rejected sample.
				excluded += 2;
			}
			++row;
		}
		fd.close();
	}
	if (unknownCodes > 0)
		LOG.warning(str(unknownCodes) + " samples have a sex code other than 1 (male), 2 (female), 0, -9 or NA (unknown) in [" + sample + "]: read as female");
	LOG.println("  * " + str(2 * static_cast<int>(IDs.size())) + " reference haplotypes included");
	if (excluded > 0) LOG.println("  * " + str(excluded) + " reference haplotypes excluded");
	if (sexColumn >= 0) LOG.println("  * " + str(males) + " males / " + str(females) + " females");

	// Legend file.
	LOG.println("\nReading SNPs in [" + legend + "]");
	std::vector<int> mapping;       // [legend line] main site index, -1 when unmapped
	std::vector<bool> flip;         // [legend line] alleles swapped against the main site
	int included = 0, unmapped = 0;
	legend_file = legend;
	legend_lines.clear();
	header_position = -1;
	{
		ifile fd(legend);
		// The first legend line is always consumed as the header, whatever it holds.
		std::getline(fd, line);
		// A legend without its header loses its first site: remember what
		// that line would place, for the message of the missing site.
		if (fields.split(line) > 3 && parseInt32(fields[1], header_position) != parse_status::ok) header_position = -1;
		int lineNo = 2;  // file line, the header being line 1
		while (std::getline(fd, line)) {
			const int count = fields.split(line);
			if (count <= 3) throw myException("Line=" + str(lineNo) + " found=" + str(count) + " fields, expected more  than 4 in [" + legend + "]");
			const int32_t bp = positionField(fields, 1, lineNo, legend);
			checkAlleles(fields.str(2), fields.str(3), bp, site_allele_columns, "0", lineNo, legend);
			// A repeated line would map twice onto one main site, the second
			// line's haplotypes silently replacing the first's.
			if (const snp* twin = Sref->getByRef(bp, fields.str(2), fields.str(3)))
				throw myException("Line=" + str(lineNo) + " site pos=" + str(bp) + " " + twin->a0 + "/" + twin->a1 + " repeats line " +
				                  str(legend_lines[static_cast<size_t>(twin->idx)]) + " in [" + legend + "]");
			snp* site = Sref->put(std::make_unique<snp>(fields.str(0), bp, fields.str(2), fields.str(3), snp_format::legend));
			// idx ties each legend site to its entry in legend_lines, which the duplicate message
			// and describe use to name the file line.
			site->idx = static_cast<int>(legend_lines.size());
			legend_lines.push_back(lineNo);
			site->id = site->chr;
			// -3 is a start value. After the lookup, -1 marks a site that fits several main sites
			// and 1 a match with swapped alleles.
			int strand = -3;
			const snp* target = S->getByRef(bp, site->a0, site->a1, strand, filter.flippable);
			// multiple gets one entry per legend line, indexed like idx, for checkConsistency to
			// read.
			multiple.push_back(strand == -1);
			if (target != nullptr) {
				mapping.push_back(target->idx);
				flip.push_back(strand == 1);
				++included;
			} else {
				mapping.push_back(-1);
				flip.push_back(false);
				++unmapped;
			}
			++lineNo;
		}
		fd.close();
		Sref->indexing();
	}
	LOG.println("  * " + str(included) + " reference panel sites included");
	if (unmapped > 0) LOG.println("  * " + str(unmapped) + " reference panel sites excluded");

	// Runs before the haplotypes are read: any problem throws here, so a misaligned panel never
	// fills H0 or H1.
	checkConsistency();

	// Haplotypes file: exactly one line per legend site.
	LOG.println("\nReading reference haplotypes in [" + haps + "]");
	// The haplotypes file has two columns per sample row, rejected rows included, so the expected
	// count uses every row. For example, with three rows and the second rejected, keptIndex is {0,
	// -1, 1} and each line needs 6 fields.
	const size_t rows = keptIndex.size();
	const size_t legendLines = mapping.size();
	size_t l = 0;
	{
		ifile fd(haps);
		for (; std::getline(fd, line); ++l) {
			if (l >= legendLines)
				throw myException("Line=" + str(static_cast<int>(l + 1)) + " is beyond the " + str(static_cast<int>(legendLines)) + " sites of the legend [" + legend + "] in [" + haps + "]");
			// Lines of unmapped legend sites are skipped without being split, so their content is
			// never checked; l still advances to stay aligned with the legend.
			if (mapping[l] < 0) continue;
			const size_t count = static_cast<size_t>(fields.split(line));
			if (count != 2 * rows)
				throw myException("Line=" + str(static_cast<int>(l + 1)) + " found=" + str(static_cast<int>(count)) + " fields, expected=" + str(static_cast<int>(2 * rows)) +
				          " (2 x the " + str(static_cast<int>(rows)) + " samples of [" + sample + "]) in [" + haps + "]");
			const size_t m = static_cast<size_t>(mapping[l]);
			// "1" is a1; flipped lines read "0" as the main site's a1.
			const int a1 = flip[l] ? 0 : 1;
			for (size_t k = 0; k < rows; ++k) {
				const int kept = keptIndex[k];
				if (kept < 0) continue;
				const int h0 = haplotypeAllele(fields[2 * k]), h1 = haplotypeAllele(fields[2 * k + 1]);
				if (h0 < 0 || h1 < 0)
					throw myException("Line=" + str(static_cast<int>(l + 1)) + " sample=" + IDs[static_cast<size_t>(kept)] + " found=" + sutils::printable(fields[h0 < 0 ? 2 * k : 2 * k + 1]) +
					          " expected 0 or 1 in [" + haps + "]");
				H0[static_cast<size_t>(kept)][m] = h0 == a1;
				H1[static_cast<size_t>(kept)][m] = h1 == a1;
			}
		}
		fd.close();
	}
	// A short haplotypes file is refused after reading; a long one was already refused at its
	// first extra line.
	if (l < legendLines)
		throw myException("Found " + str(static_cast<int>(l)) + " lines in [" + haps + "], expected=" + str(static_cast<int>(legendLines)) + " (one per site of the legend [" + legend + "])");
}

// Looks up every main site by position among the legend sites. No site there gives one Missing
// row. Each compatible site flagged in multiple gives a Multiple row. No compatible site gives one
// Strand row per legend site at that position, while misaligned counts main sites, not rows.
void reference_reader::checkConsistency() {
	problems.clear();
	int missing = 0, misaligned = 0, multiples = 0;
	// multiples counts legend sites, so one such site fitting two main sites adds 1 here but
	// produces two Multiple rows.
	for (size_t k = 0; k < multiple.size(); ++k)
		if (multiple[k]) ++multiples;
	for (int i = 0; i < S->size(); ++i) {
		const snp* m = S->getByIndex(i);
		const auto range = Sref->map_snp.equal_range(m->bp);
		if (range.first == range.second) {
			problems.emplace_back("Missing", m->bp, m->id, m->a0, m->a1, filter.flippable, "NA", "NA", "NA", filter.flippable);
			++missing;
			continue;
		}
		bool compatible = false;
		for (auto it = range.first; it != range.second; ++it) {
			const snp* r = it->second;
			// A strand below zero means the legend alleles fit this main site neither way, with
			// flips allowed as filter.flippable says.
			if (m->strand(r->a0, r->a1, filter.flippable) < 0) continue;
			compatible = true;
			// A legend site that fits this and another main site maps onto
			// neither: the main site would silently get no reference data.
			if (r->idx >= 0 && static_cast<size_t>(r->idx) < multiple.size() && multiple[static_cast<size_t>(r->idx)])
				problems.emplace_back("Multiple", m->bp, m->id, m->a0, m->a1, filter.flippable, r->id, r->a0, r->a1, false);
		}
		if (compatible) continue;
		for (auto it = range.first; it != range.second; ++it) {
			const snp* r = it->second;
			problems.emplace_back("Strand", m->bp, m->id, m->a0, m->a1, filter.flippable, r->id, r->a0, r->a1, false);
		}
		++misaligned;
	}
	if (problems.empty()) return;

	const std::string strandFile = LOG.getPrefix() + ".snp.strand";
	ofile fdr;
	openReport(fdr, strandFile);
	fdr << "type\tpos\tmain_id\tmain_A\tmain_B\tmain_flippable\tref_id\tref_A\tref_B\tref_flippable\n";
	for (const alignment_problem& p : problems) fdr << p.toString() << "\n";
	fdr.close();
	const std::string excludeFile = LOG.getPrefix() + ".snp.strand.exclude";
	ofile fde;
	openReport(fde, excludeFile);
	// One position per row, so a position can appear more than once in the exclusion list.
	for (const alignment_problem& p : problems) fde << p.pos << "\n";
	fde.close();
	std::string first;
	constexpr size_t shown = 3;
	// Only the first three rows are described in the message; the count of all rows follows when
	// there are more.
	for (size_t k = 0; k < problems.size() && k < shown; ++k) first += "\n  * " + describe(problems[k]);
	if (problems.size() > shown) first += "\n  * ... (" + str(static_cast<int>(problems.size())) + " problems in all)";
	throw myException("Reference and Main panels are not well aligned:\n  * #Missing sites in reference panel = " + str(missing) + "\n  * #Misaligned sites between panels = " + str(misaligned)
		+ "\n  * #Multiple alignments between panels = " + str(multiples) + first + "\n  * The sites are listed in [" + strandFile + "]; rerun with --exclude-snp " +
		excludeFile + " to leave them out");
}

// Finds the legend line by matching the reference id and alleles among the legend sites at the
// problem's position. Missing rows are worded without a line, so "a line" only shows for other
// rows whose reference site is not found.
std::string reference_reader::describe(const alignment_problem& p) const {
	const std::string site = "site pos=" + str(p.pos) + (p.main_id.empty() ? "" : " id=" + p.main_id) + " " + p.main_A + "/" + p.main_B + " of the main panel";
	const std::string legend = "[" + legend_file + "]";
	// The legend line of the reference site named in the problem.
	std::string line;
	const auto range = Sref->map_snp.equal_range(p.pos);
	for (auto it = range.first; it != range.second && line.empty(); ++it) {
		const snp* r = it->second;
		if (r->id == p.ref_id && r->a0 == p.ref_A && r->a1 == p.ref_B && r->idx >= 0 && static_cast<size_t>(r->idx) < legend_lines.size())
			line = "line " + str(legend_lines[static_cast<size_t>(r->idx)]);
	}
	if (line.empty()) line = "a line";
	if (p.type == "Missing") {
		std::string text = site + ": no line of the legend " + legend + " at that position";
		// header_position stays -1 when the first line has three or fewer fields or its second
		// field overflows int32, so such a header adds no hint.
		if (p.pos == header_position) text += " (line 1 holds it but is read as the header: the legend lacks its header line)";
		return text;
	}
	if (p.type == "Multiple") return site + ": " + line + " of the legend " + legend + " (" + p.ref_A + "/" + p.ref_B + ") fits several main sites at that position";
	// Any other type is a Strand row.
	return site + ": " + line + " of the legend " + legend + " has the alleles " + p.ref_A + "/" + p.ref_B;
}
