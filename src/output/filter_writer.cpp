#include "output/filter_writer.h"

#include "input/filter_reader.h"
#include "input/position_parser.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// One key per line, a title before and a count line after (only when
// something was read); repeated keys count as lines but are stored once.
template <typename AddKey>
void readList(const std::string& file, const std::string& title, const std::string& countText, AddKey addKey) {
	LOG.println(title + file + "]");
	ifile fd(file);
	std::string line;
	int lines = 0;
	while (std::getline(fd, line)) {
		++lines;
		addKey(line, lines);
	}
	fd.close();
	if (lines > 0) LOG.println("  * " + sutils::int2str(lines) + countText);
}

void readNameList(const std::string& file, const std::string& title, const std::string& countText,
                  std::map<std::string, bool>& keys) {
	readList(file, title, countText, [&](const std::string& line, int) { keys.emplace(line, false); });
}

void readPositionList(const std::string& file, const std::string& title, const std::string& countText,
                      std::map<int32_t, bool>& keys) {
	readList(file, title, countText, [&](const std::string& line, int n) {
		int32_t bp = 0;
		// A wrapped value would silently drop or keep the wrong site.
		if (!parsePosition(line, bp))
			LOG.error("Line=" + sutils::int2str(n) + " position=" + line + " is outside the 32-bit range in [" + file + "]");
		keys.emplace(bp, true);
	});
}

}  // namespace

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
	if (indExclude.count(name)) return false;
	return indInclude.empty() || indInclude.count(name);
}

bool filter_writer::checkSnp(int32_t bp) const {
	if (snpExclude.count(bp)) return false;
	if (!snpInclude.empty() && !snpInclude.count(bp)) return false;
	return L <= bp && bp < R;
}

void filter_writer::readIndExcludeList(const std::string& file) {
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
