// Known haplotypes (a scaffold, HAPS/SAMPLE files with five leading HAPS
// columns) imposed on the samples and sites of a panel already read.

#include <string_view>

#include "input/genotype_reader.h"
#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

std::string str(int n) { return sutils::int2str(n); }

}  // namespace

// Needs a panel already read, because S, IDs and the G0/G1/Missing planes are indexed by its
// samples and sites. Samples named in the SAMPLE file get a Scaffold plane of L false bits, and
// each mapped HAPS line overwrites their genotypes at that site.
void genotype_reader::readScaffoldTarsel(const std::string& haps, const std::string& sample) {
	std::string line;
	text_fields fields;
	const size_t L = static_cast<size_t>(S->size());

	LOG.println("\nReading sample list in [" + sample + "]");
	std::vector<int> covered;   // [SAMPLE row] panel index, -1 when not covered
	int nCovered = 0;
	{
		ifile fd(sample);
		// The two header lines of the SAMPLE file are skipped, so the rows are numbered from 3 to
		// match file lines.
		std::getline(fd, line);
		std::getline(fd, line);
		for (int n = 3; std::getline(fd, line); ++n) {
			const int count = fields.split(line);
			if (count < 3) throw myException("Line=" + str(n) + " found=" + str(count) + " fields, expected more than 3 in [" + sample + "]");
			// A negative index (a sample not in the panel) and a sample already covered both store
			// -1. Their HAPS columns still count toward the field total but are skipped.
			const int i = getInd(fields.str(1));
			// The first scaffold that names a sample wins.
			if (i >= 0 && Scaffold[static_cast<size_t>(i)].empty()) {
				Scaffold[static_cast<size_t>(i)].assign(L, false);
				covered.push_back(i);
				++nCovered;
			} else
				covered.push_back(-1);
		}
		fd.close();
	}
	LOG.println("  * " + str(nCovered) + " samples with a scaffold out of " + str(static_cast<int>(IDs.size())));

	LOG.println("\nReading haplotypes [" + haps + "]");
	// Every SAMPLE row takes two HAPS columns, covered or not. With 3 rows, each line needs 5 + 6
	// = 11 fields.
	const int expected = static_cast<int>(2 * covered.size() + 5);
	int mapped = 0, unmapped = 0, misaligned = 0, multi = 0;
	ifile fd(haps);
	for (int l = 1; std::getline(fd, line); ++l) {
		const int count = fields.split(line);
		if (count != expected)
			throw myException("Line=" + str(l) + " found=" + str(count) + " fields, expected =" + str(expected) + " (5 + 2 x the " + str(static_cast<int>(covered.size())) +
			          " samples of [" + sample + "]) in [" + haps + "]");
		const int32_t bp = positionField(fields, 2, l, haps);
		checkAlleles(fields.str(3), fields.str(4), bp, site_allele_columns, "0", l, haps);
		// getByRef sets strand: -3 unmapped, -2 misaligned, -1 several matches; anything else is a
		// match. If the call leaves it untouched, the line counts as unmapped.
		int strand = -3;
		const snp* site = S->getByRef(bp, fields.str(3), fields.str(4), strand, filter.flippable);
		switch (strand) {
		case -3: ++unmapped; continue;
		case -2: ++misaligned; continue;
		case -1: ++multi; continue;
		default: break;
		}
		const size_t s = static_cast<size_t>(site->idx);
		// "0" is the HAPS line's first allele; swapped alleles invert it so
		// that the panel keeps its own a0/a1 coding.
		const bool swapped = strand == 1;
		for (size_t k = 0; k < covered.size(); ++k) {
			if (covered[k] < 0) continue;
			const size_t i = static_cast<size_t>(covered[k]);
			const int h0 = haplotypeAllele(fields[5 + 2 * k]), h1 = haplotypeAllele(fields[6 + 2 * k]);
			if (h0 < 0 || h1 < 0)
				throw myException("Line=" + str(l) + " sample=" + sutils::printable(IDs[i]) + " found=" + sutils::printable(fields[h0 < 0 ? 5 + 2 * k : 6 + 2 * k]) + " expected 0 or 1 in [" + haps + "]");
			// When swapped, h0 = 1 gives G0 false, so the bit stays in the panel's a0/a1 coding.
			G0[i][s] = (h0 == 1) != swapped;
			G1[i][s] = (h1 == 1) != swapped;
			Missing[i][s] = false;
			// Scaffold marks this sample and site as a known haplotype; Missing is cleared since
			// both alleles are now set.
			Scaffold[i][s] = true;
		}
		++mapped;
	}
	fd.close();
	LOG.println("  * " + str(mapped) + " mapped sites");
	LOG.println("  * " + str(unmapped) + " unmapped sites");
	LOG.println("  * " + str(misaligned) + " misaligned sites");
	LOG.println("  * " + str(multi) + " multi match sites");
}
