/*
 * Decides which samples and sites go to output. A sample or site on an exclude list is dropped,
 * and a non-empty include list admits only its members. Sites must also fall in the window from L
 * up to but not including R. The lists and window are copied from the input filter or loaded from
 * files.
 */
#include "output/filter_writer.h"

#include "input/filter_reader.h"
#include "input/key_list.h"

// The window options always reach setL and setR; until then the bounds are
// the options' defaults rather than indeterminate values.
filter_writer::filter_writer() : L(0), R(1000000000) {}

filter_writer::~filter_writer() = default;

void filter_writer::initialise(const filter_reader& input) {
	indExclude = input.indExclude;
	indInclude = input.indInclude;
	snpExclude = input.snpExclude;
	snpInclude = input.snpInclude;
	L = input.from;
	R = input.to;
}

bool filter_writer::checkInd(const std::string& name) const {
	// Exclusion wins over inclusion.
	if (indExclude.count(name)) return false;
	return indInclude.empty() || indInclude.count(name);
}

bool filter_writer::checkSnp(int32_t bp) const {
	if (snpExclude.count(bp)) return false;
	if (!snpInclude.empty() && !snpInclude.count(bp)) return false;
	// The window is half-open: a bp equal to R is refused.
	return L <= bp && bp < R;
}

void filter_writer::readIndExcludeList(const std::string& file) {
	// Each loader hands its own messages and target set to a shared list reader.
	readNameList(file, "\nReading individuals to exclude from output file in [", " individuals found in the exclude list", indExclude);
}

void filter_writer::readIndIncludeList(const std::string& file) {
	readNameList(file, "\nReading individuals to include from output file in [", " individuals found in the include list", indInclude);
}

void filter_writer::readSnpExcludeList(const std::string& file) {
	readPositionList(file, "\nReading SNPs to exclude from output file in [", " snps found in the exclude list", snpExclude);
}

void filter_writer::readSnpIncludeList(const std::string& file) {
	readPositionList(file, "\nReading SNPs to include from output file in [", " snps found in the include list", snpInclude);
}
