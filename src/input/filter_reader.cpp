#include "input/filter_reader.h"

#include <cmath>
#include <limits>

#include "input/key_list.h"

filter_reader::filter_reader() : from(0), to(std::numeric_limits<int32_t>::max()) {}

filter_reader::~filter_reader() = default;

void filter_reader::initialise(int from_, int to_) {
	from = from_;
	to = to_;
}

void filter_reader::initialise(double from_, double to_) {
	initialise(windowBound(from_), windowBound(to_));
}

int32_t filter_reader::windowBound(double value) {
	if (std::isnan(value)) return 0;
	const double t = std::trunc(value);
	if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
	if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
	return static_cast<int32_t>(t);
}

void filter_reader::readIndIncludeList(const std::string& file) {
	readNameList(file, "\nReading individuals to include from input file in [", " individuals found in the include list", indInclude);
}

void filter_reader::readIndExcludeList(const std::string& file) {
	readNameList(file, "\nReading individuals to exclude from input file in [", " individuals found in the exclude list", indExclude);
}

void filter_reader::readSnpIncludeList(const std::string& file) {
	readPositionList(file, "\nReading SNPs to include from input file in [", " snps found in the include list", snpInclude);
}

void filter_reader::readSnpExcludeList(const std::string& file) {
	readPositionList(file, "\nReading SNPs to exclude from input file in [", " snps found in the exclude list", snpExclude);
}

void filter_reader::readGrpIncludeList(const std::string& file) {
	readNameList(file, "\nReading groups to include from input file in [", " groups found in the include list", grpInclude);
}

void filter_reader::readGrpExcludeList(const std::string& file) {
	readNameList(file, "\nReading groups to exclude from input file in [", " groups found in the exclude list", grpExclude);
}

bool filter_reader::checkInd(const std::string& name) const {
	if (indExclude.count(name)) return false;
	return indInclude.empty() || indInclude.count(name);
}

bool filter_reader::checkSnp(int bp) const {
	if (snpExclude.count(bp)) return false;
	if (!snpInclude.empty() && !snpInclude.count(bp)) return false;
	return from <= bp && bp < to;
}

bool filter_reader::checkGrp(const std::string& population, const std::string& group) const {
	if (grpExclude.count(population) || grpExclude.count(group)) return false;
	return grpInclude.empty() || grpInclude.count(population) || grpInclude.count(group);
}
