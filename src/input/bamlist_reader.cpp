/*
 * Reads a three-column list, one entry per line, into parallel columns, logging the count. Any
 * line whose field count is not three, or whose third field fails integer parsing, ends the run
 * with its line number.
 */
#include "input/bamlist_reader.h"

#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

bamlist_reader::bamlist_reader() = default;

bamlist_reader::~bamlist_reader() = default;

void bamlist_reader::readBamList(const std::string& file) {
	LOG.println("\nReading bam file list in [" + file + "]");
	ifile fd(file);
	std::string line;
	std::vector<std::string> tokens;
	int n = 0;
	while (std::getline(fd, line)) {
		const int fields = sutils::tokenize(line, tokens);
		if (fields != 3)
			throw myException("Parsing line " + sutils::int2str(n + 1) + " of [" + file + "] : incorrect number of columns, observed: " + sutils::int2str(fields) + " expected: 3");
		int32_t value = 0;
		const parse_status status = parseInt32(tokens[2], value);
		if (status != parse_status::ok)
			throw myException("Parsing line " + sutils::int2str(n + 1) + " of [" + file + "] : value " + sutils::printable(tokens[2]) + integerProblem(status));
		col1.push_back(tokens[0]);
		col2.push_back(tokens[1]);
		col3.push_back(value);
		// n counts lines read, so error messages number lines from 1.
		++n;
	}
	fd.close();
	LOG.println("  * " + sutils::int2str(n) + " BAM files specified");
}
