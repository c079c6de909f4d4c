// Unphased genotypes from the GT field of a VCF file.

#include <array>
#include <cstdint>
#include <string_view>

#include "input/genotype_planes.h"
#include "input/genotype_reader.h"
#include "input/vcf_genotype.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

std::string str(int n) { return sutils::int2str(n); }

// Genotype of a GT value as bits: 1 G0, 2 G1, 4 Missing; 8 for a value
// that is no genotype of a bi-allelic site. A diploid GT is exactly an
// allele, "/" or "|", and an allele, each allele "0", "1" or "."; a
// one-character GT is a haploid call and reads as that allele twice, as for
// males on chromosome X. Anything else ("0/2", "10/1", "1/1/1", "0x1") is
// refused: read by two of its characters it would be a plausible but wrong
// genotype.
//
// Decoded through two small tables rather than comparisons: genotypes
// are random from one sample to the next, and branches on them would be
// mispredicted about half of the time.

// Character class: 0 for '0', 1 for '1', 2 for '.', 3 for anything else.
constexpr std::array<uint8_t, 256> allele_class = [] {
	std::array<uint8_t, 256> t{};
	t.fill(3);
	t['0'] = 0;
	t['1'] = 1;
	t['.'] = 2;
	return t;
}();

// [class of character 0][class of character 2] -> genotype bits.
constexpr uint8_t pair_bits[4][4] = {
	{0, 2, 4, NOT_A_GENOTYPE},   // "0" with "0", "1", ".", other
	{2, 3, 4, NOT_A_GENOTYPE},
	{4, 4, 4, NOT_A_GENOTYPE},
	{NOT_A_GENOTYPE, NOT_A_GENOTYPE, NOT_A_GENOTYPE, NOT_A_GENOTYPE},
};

}  // namespace

uint8_t decodeGT(std::string_view gt) {
	if (gt.size() == 3) {
		const uint8_t bits = pair_bits[allele_class[static_cast<uint8_t>(gt[0])]][allele_class[static_cast<uint8_t>(gt[2])]];
		return gt[1] == '/' || gt[1] == '|' ? bits : NOT_A_GENOTYPE;
	}
	if (gt.size() == 1) {
		const uint8_t c = allele_class[static_cast<uint8_t>(gt[0])];
		return pair_bits[c][c];
	}
	return NOT_A_GENOTYPE;
}

namespace {

// The GT subfield of a sample field. Almost every field is a bare
// three-character GT, which needs no scan for subfields.
inline bool findGT(std::string_view field, int gtIndex, std::string_view& gt) {
	if (gtIndex == 0 && field.size() == 3 && field[0] != ':' && field[1] != ':' && field[2] != ':' && field[2] != '\r') {
		gt = field;
		return true;
	}
	return nthSubfield(field, ':', gtIndex, gt);
}

// Fields are split at blanks as well as tabs, so a sample name holding a
// blank in a tab-separated #CHROM line would become two samples, and every
// data line would then be blamed for a column short: the header is named.
void refuseBlankInTabbedName(std::string_view line, int64_t l, const std::string& file, text_fields& tabbed) {
	const int columns = tabbed.split(line, '\t');
	for (int c = 9; c < columns; ++c) {
		const std::string_view name = tabbed[static_cast<size_t>(c)];
		const size_t first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
		if (first != std::string_view::npos && name.substr(first, last - first + 1).find(' ') != std::string_view::npos)
			throw myException("Line=" + std::to_string(l) + " the #CHROM line names the sample [" + sutils::printable(name) + "], column " + std::to_string(c + 1) +
			                  " between tabs, with a blank inside: fields are split at blanks too, so the sample columns would not match the data lines in [" +
			                  file + "]");
	}
}

}  // namespace

void genotype_reader::readGenotypeVcf(const std::string& file) {
	header = "ID_1 ID_2 missing";
	types = "0 0 0";
	LOG.println("\nReading unphased data in [" + file + "]");

	ifile fd(file);
	std::string line;
	text_fields fields, format;
	planes::site_buffer buffer(G0, G1, Missing);
	std::vector<int> samplePanel;   // [sample column] panel index or -1
	bool headerSeen = false;
	int keptSites = 0, removedSites = 0, dataLines = 0;
	const std::string where = " in [" + file + "]";
	const reading_scope scope(*this, file);
	for (int l = 1; std::getline(fd, line); ++l) {
		reading_line = l;
		const int count = fields.split(line);
		if (count > 0 && fields[0] == "#CHROM") {
			if (headerSeen) throw myException("Line=" + str(l) + " found a second #CHROM line" + where);
			headerSeen = true;
			refuseBlankInTabbedName(line, l, file, format);
			int kept = 0, removed = 0;
			for (int f = 9; f < count; ++f) {
				if (putInd(fields.str(static_cast<size_t>(f)))) {
					const size_t i = IDs.size() - 1;
					Properties[i] = {IDs[i], "0"};
					samplePanel.push_back(static_cast<int>(i));
					++kept;
				} else {
					samplePanel.push_back(-1);
					++removed;
				}
			}
			buffer.begin(IDs.size());
			LOG.println("  * " + str(kept) + " samples included");
			if (removed > 0) LOG.println("  * " + str(removed) + " samples excluded");
			continue;
		}
		if (!line.empty() && line[0] == '#') continue;

		if (!headerSeen) throw myException("Line=" + str(l) + " is a data line before the #CHROM line" + where);
		if (count < 9) throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected at least 9" + where);
		const size_t samples = samplePanel.size();
		if (static_cast<size_t>(count) != 9 + samples)
			throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected=" + str(static_cast<int>(9 + samples)) + " (9 + the samples of the #CHROM line)" + where);
		const int32_t bp = positionField(fields, 1, l, file);
		snp* site = putSnp(fields.str(0), bp, fields.str(3), fields.str(4), snp_format::vcf);
		if (site == nullptr) {
			++removedSites;
			++dataLines;
			continue;
		}
		// A site without a second allele (putSnp refuses one allele written
		// twice) can only be called REF: phased, a call of ALT would come out
		// as "A .".
		const bool noAlt = fields[4] == ".";
		site->id = fields.str(2);
		site->properties = {fields.str(5), fields.str(6), fields.str(7)};
		int gtIndex = -1;
		const int subfields = format.split(fields[8], ':');
		for (int k = 0; k < subfields; ++k)
			if (format[static_cast<size_t>(k)] == "GT") gtIndex = k;
		if (gtIndex < 0) throw myException("No GT found at site idx=" + str(dataLines) + " pos=" + str(bp) + atLine(file, l));
		for (size_t c = 0; c < samples; ++c) {
			const int p = samplePanel[c];
			if (p < 0) continue;
			std::string_view gt;
			if (!findGT(fields[9 + c], gtIndex, gt))
				throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " found=" + sutils::printable(fields[9 + c]) + " without a GT subfield" + where);
			const uint8_t bits = decodeGT(gt);
			if (bits == NOT_A_GENOTYPE) throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " GT=" + sutils::printable(gt) + " is not a genotype" + where);
			// Without an ALT allele a call can only be REF or missing.
			if (noAlt && (bits & 3) != 0)
				throw myException("Line=" + str(l) + " sample=" + IDs[static_cast<size_t>(p)] + " GT=" + sutils::printable(gt) + " calls an ALT allele, but REF=" +
				                  sutils::printable(fields[3]) + " ALT=." + where);
			buffer.setBits(static_cast<size_t>(p), bits);
		}
		buffer.next();
		++keptSites;
		++dataLines;
	}
	fd.close();
	buffer.shrink();
	closeSiteList(keptSites + removedSites, file);
	sample_source = "[" + file + "]" + (headerSeen ? "" : " (without a #CHROM line)");
	samples_seen = static_cast<int64_t>(samplePanel.size());
	const std::vector<std::string> noParents(IDs.size(), "0");
	indexingPedigrees(noParents, noParents);
	LOG.println("  * " + str(keptSites) + " SNPs included");
	if (removedSites > 0) LOG.println("  * " + str(removedSites) + " SNPs excluded");
}
