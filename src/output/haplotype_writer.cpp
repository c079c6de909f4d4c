/*
 * Turns the haplotype set into text in three layouts that share one column list and one site list.
 * The constructor walks the graphs once, adds a column for each individual the filter keeps, tags
 * it with a type code from 0 to 7 that picks its name, its properties and its two haplotype slots,
 * and stable-sorts the columns by key. Each writer takes the kept sites from writtenSites and the
 * packed bytes from alleleSources, then builds its lines through writeSiteLines. All files go
 * through openOutput and closeOutput, so a refused open or a failed write throws instead of
 * returning.
 */
#include "output/haplotype_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "containers/genhap_set/genhap_set.h"
#include "containers/snp_set.h"
#include "output/filter_writer.h"
#include "output/output_file.h"
#include "utils/sutils.h"

namespace {

// [column type][2]: the slots giving the first and the second allele.
constexpr int SLOTS[8][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 1}, {0, 3}, {0, 1}, {3, 2}};

// Codes 3 and 6 are the father columns of duos and trios, and codes 4 and 7 are the mother
// columns; every other code reads the graph's own name and properties.
bool isFather(int type) { return type == 3 || type == 6; }
bool isMother(int type) { return type == 4 || type == 7; }

// A site with one known allele (PED input) has an empty a1: a placeholder
// keeps every line's field count, so the file reads back.
const std::string& hapsAllele(const std::string& a) {
	static const std::string placeholder = "0";
	return a.empty() ? placeholder : a;
}

// The 24-byte buffer holds any int64_t, which is at most 20 digits plus a sign, so r.ptr marks the
// end of the digits.
void appendInt(std::string& line, int64_t v) {
	char buf[24];
	const auto r = std::to_chars(buf, buf + sizeof(buf), v);
	line.append(buf, r.ptr);
}

// The bit for a site is bit (site & 7) of byte site >> 3, counted from the least significant bit.
// For example, site 10 is bit 2 of byte 1.
inline char allele(const uint8_t* bytes, int site) { return static_cast<char>('0' + ((bytes[site >> 3] >> (site & 7)) & 1)); }

// Writes one line per kept site: `prefix` appends the leading columns,
// then every column adds sep0, its first allele, sep1 and its second
// allele. The lines of up to 64 sites are built together, column by
// column, so each haplotype's bytes are read while they are in cache
// instead of touching every haplotype once per line. With `dropFirst`
// the line starts at the first allele (no separator before it).
template <typename Prefix>
void writeSiteLines(ofile& F, const std::vector<int>& kept, const std::vector<const uint8_t*>& sources, char sep0, char sep1,
                    bool dropFirst, Prefix prefix) {
	constexpr size_t CHUNK = 64;
	const size_t nColumns = sources.size() / 2;
	std::vector<std::string> lines(CHUNK);  // [line of the chunk]
	std::array<size_t, CHUNK> start{};      // [line of the chunk] first allele block
	for (size_t first = 0; first < kept.size(); first += CHUNK) {
		// The last chunk can be short: 130 kept sites give chunks of 64, 64 and 2 lines.
		const size_t m = std::min(CHUNK, kept.size() - first);
		const int* sites = kept.data() + first;
		for (size_t b = 0; b < m; b++) {
			lines[b].clear();
			prefix(lines[b], sites[b]);
			start[b] = lines[b].size();
			// Each column gets four characters, and one more goes to the newline. For example, 3
			// columns after a 20-character prefix give a 33-character line whose allele blocks
			// start at 20, 24 and 28; the column loop fills them in place.
			lines[b].resize(start[b] + 4 * nColumns + 1);
			lines[b].back() = '\n';
		}
		for (size_t c = 0; c < nColumns; c++) {
			const uint8_t* a = sources[2 * c];
			const uint8_t* h = sources[2 * c + 1];
			for (size_t b = 0; b < m; b++) {
				char* out = lines[b].data() + start[b] + 4 * c;
				out[0] = sep0;
				out[1] = allele(a, sites[b]);
				out[2] = sep1;
				out[3] = allele(h, sites[b]);
			}
		}
		for (size_t b = 0; b < m; b++) {
			// Only the leading sep0 of column 0 is dropped. With no columns the line is just the
			// prefix and its newline, and nothing is skipped.
			const size_t skip = dropFirst && nColumns > 0 ? 1 : 0;
			F.write(lines[b].data() + skip, static_cast<std::streamsize>(lines[b].size() - skip));
		}
	}
}

void writeLine(ofile& F, const std::string& line) { F.write(line.data(), static_cast<std::streamsize>(line.size())); }

}  // namespace

// Compares keys only. stable_sort then keeps columns with equal keys in graph order.
bool compare_haplotype_index(const haplotype_index& a, const haplotype_index& b) { return a.key < b.key; }

// Null graphs and graphs of any other type add no column. A duo parent needs a non-empty name, its
// fmain or mmain flag and the filter. A trio parent needs only the flag and the filter. Children
// are left out when no_children is set.
haplotype_writer::haplotype_writer(filter_writer& filter_, genhap_set& GH_, std::string header_, std::string types_, bool no_children_)
	: filter(filter_), GH(GH_), header(std::move(header_)), types(std::move(types_)), no_children(no_children_) {
	for (size_t i = 0; i < GH.vecG.size(); i++) {
		if (!GH.vecG[i]) continue;
		const genotype_graph& g = *GH.vecG[i];
		const int32_t gi = static_cast<int32_t>(i);
		switch (g.type) {
		case unit_type::haploid:
			if (filter.checkInd(g.name)) columns.push_back({g.index, gi, 0});
			break;
		case unit_type::unrelated:
			if (filter.checkInd(g.name)) columns.push_back({g.index, gi, 1});
			break;
		case unit_type::duo:
			if (!g.fname.empty() && g.fmain && filter.checkInd(g.fname)) columns.push_back({g.findex, gi, 3});
			if (!g.mname.empty() && g.mmain && filter.checkInd(g.mname)) columns.push_back({g.mindex, gi, 4});
			if (!no_children && filter.checkInd(g.name)) columns.push_back({g.index, gi, 2});
			break;
		case unit_type::trio:
			if (g.fmain && filter.checkInd(g.fname)) columns.push_back({g.findex, gi, 6});
			if (g.mmain && filter.checkInd(g.mname)) columns.push_back({g.mindex, gi, 7});
			if (!no_children && filter.checkInd(g.name)) columns.push_back({g.index, gi, 5});
			break;
		default:
			break;
		}
	}
	std::stable_sort(columns.begin(), columns.end(), compare_haplotype_index);
}

haplotype_writer::~haplotype_writer() = default;

const std::string& haplotype_writer::columnName(const haplotype_index& c) const {
	const genotype_graph& g = *GH.vecG[c.graph];
	if (isFather(c.type)) return g.fname;
	if (isMother(c.type)) return g.mname;
	return g.name;
}

std::string haplotype_writer::sampleRow(const haplotype_index& c) const {
	const genotype_graph& g = *GH.vecG[c.graph];
	// Properties are chosen by the same type test as the name, so father and mother columns show
	// the parent's own list.
	const std::vector<std::string>& props = isFather(c.type) ? g.fproperties : isMother(c.type) ? g.mproperties : g.properties;
	const std::string& name = columnName(c);
	// A sample without property strings (possible from a graph file)
	// stands as its own first column.
	std::string row = props.empty() ? name : props[0];
	row += ' ';
	row += name;
	for (size_t p = 1; p < props.size(); p++) {
		row += ' ';
		row += props[p];
	}
	row += '\n';
	return row;
}

std::vector<int> haplotype_writer::writtenSites() const {
	std::vector<int> kept;
	// When the set has no site catalogue, the list is empty and every layout writes no site lines.
	const int n = GH.sites ? GH.sites->size() : 0;
	for (int i = 0; i < n; i++)
		if (filter.checkSnp(GH.sites->getByIndex(i)->bp)) kept.push_back(i);
	return kept;
}

std::vector<const uint8_t*> haplotype_writer::alleleSources() const {
	const uint32_t nSites = GH.sites ? static_cast<uint32_t>(GH.sites->size()) : 0;
	std::vector<const uint8_t*> sources;
	sources.reserve(2 * columns.size());
	for (const haplotype_index& c : columns) {
		for (int k = 0; k < 2; k++) {
			// SLOTS[type][k] picks an entry of the graph's indexH row. For example, a type 7
			// column takes its first allele from slot 3 and its second from slot 2.
			const int h = GH.indexH[c.graph][SLOTS[c.type][k]];
			const chaplotype& hap = GH.vecH[h];
			// Both the site count and the packed bytes must cover the whole catalogue: 10 sites
			// need (10 + 7) / 8 = 2 bytes. writeSiteLines reads by site index with no bounds
			// check.
			if (hap.size() < nSites || hap.bytes.size() < (nSites + 7) / 8)
				throw myException("Haplotype " + sutils::int2str(h) + " holds " + sutils::int2str(static_cast<int>(hap.size())) + " sites, " +
				          sutils::int2str(static_cast<int>(nSites)) + " expected");
			sources.push_back(hap.bytes.data());
		}
	}
	return sources;
}

void haplotype_writer::writeSampleFile(const std::string& sample, bool withTypes) {
	ofile F;
	openOutput(F, sample);
	// Only the HAPS sample file carries the types line after the header.
	std::string text = header + '\n';
	if (withTypes) text += types + '\n';
	writeLine(F, text);
	for (const haplotype_index& c : columns) writeLine(F, sampleRow(c));
	closeOutput(F);
}

void haplotype_writer::writeHaplotypeHap(const std::string& haps, const std::string& sample) {
	LOG.println("\nWriting sample list in [" + sample + "]");
	writeSampleFile(sample, true);

	LOG.println("\nWriting site list and haplotypes in [" + haps + "]");
	// The sources are checked before the file is opened, so a haplotype that is too short throws
	// before the HAPS file is created.
	const std::vector<const uint8_t*> sources = alleleSources();
	ofile F;
	openOutput(F, haps);
	// Each line reads chromosome, id, optional extra column, position, a0 and a1, then
	// space-separated allele pairs.
	writeSiteLines(F, writtenSites(), sources, ' ', ' ', false, [&](std::string& row, int i) {
		const snp& s = *GH.sites->getByIndex(i);
		row += s.chr;
		row += ' ';
		row += s.id;
		// Only the six-column GEN layout keeps its extra column.
		if (s.format == snp_format::gen_six && !s.properties.empty()) {
			row += ' ';
			row += s.properties[0];
		}
		row += ' ';
		appendInt(row, s.bp);
		row += ' ';
		row += hapsAllele(s.a0);
		row += ' ';
		row += hapsAllele(s.a1);
	});
	closeOutput(F);
}

void haplotype_writer::writeHaplotypeVcf(const std::string& file) {
	LOG.println("\nWriting haplotypes in [" + file + "] in VCF format");
	const std::vector<const uint8_t*> sources = alleleSources();
	ofile F;
	openOutput(F, file);
	std::string head = "##fileformat=VCFv4.1\n";
	// The header is built in full before any site line, so it is written with a single call.
	head += "##fileDate=" + sutils::date2str(&START_DATE, "%d%m%Y_%Hh%Mm%Ss") + '\n';
	head += "##source=VORSKEN2.v778\n";
	head += "##log_file=" + LOG.name() + '\n';
	head += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Phased Genotype\">\n";
	head += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
	for (const haplotype_index& c : columns) {
		head += '\t';
		head += columnName(c);
	}
	head += '\n';
	writeLine(F, head);
	// sep0 is a tab before each genotype and '|' joins its two alleles, giving for example
	// "\t0|1".
	writeSiteLines(F, writtenSites(), sources, '\t', '|', false, [&](std::string& row, int i) {
		const snp& s = *GH.sites->getByIndex(i);
		row += s.chr;
		row += '\t';
		appendInt(row, s.bp);
		row += '\t';
		row += s.id;
		row += '\t';
		// Placeholders for alleles a PED file never showed: "N" as REF, the
		// missing value "." as ALT.
		row += s.a0.empty() ? std::string("N") : s.a0;
		row += '\t';
		row += s.a1.empty() ? std::string(".") : s.a1;
		// Exactly three properties fill QUAL, FILTER and INFO. Any other count gets ".", "PASS"
		// and ".".
		if (s.properties.size() == 3) {
			for (const std::string& p : s.properties) {
				row += '\t';
				row += p;
			}
		} else {
			row += "\t.\tPASS\t.";
		}
		row += "\tGT";
	});
	closeOutput(F);
}

void haplotype_writer::writeHaplotypeRef(const std::string& haps, const std::string& legend, const std::string& sample) {
	LOG.println("\nWriting sample list in [" + sample + "]");
	writeSampleFile(sample, false);

	// The kept sites are computed once, so the legend and the haplotype file agree line for line.
	const std::vector<int> kept = writtenSites();
	LOG.println("\nWriting site list in [" + legend + "]");
	{
		ofile F;
		openOutput(F, legend);
		std::string line = "id position a0 a1\n";
		writeLine(F, line);
		for (const int i : kept) {
			const snp& s = *GH.sites->getByIndex(i);
			line.clear();
			line += s.id;
			line += ' ';
			appendInt(line, s.bp);
			line += ' ';
			line += hapsAllele(s.a0);
			line += ' ';
			line += hapsAllele(s.a1);
			line += '\n';
			writeLine(F, line);
		}
		closeOutput(F);
	}

	LOG.println("\nWriting haplotypes in [" + haps + "]");
	const std::vector<const uint8_t*> sources = alleleSources();
	ofile F;
	openOutput(F, haps);
	// With an empty prefix and dropFirst, a line starts straight at the first allele, as in "0 1 1
	// 0\n".
	writeSiteLines(F, kept, sources, ' ', ' ', true, [](std::string&, int) {});
	closeOutput(F);
}
