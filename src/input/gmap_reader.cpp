/*
 * Loads a genetic map text file into the parallel lists vec_pos and vec_cm. It skips one header
 * line, then reads each line as three columns: a position, a middle column and a centiMorgan
 * value. Each line is checked before it is appended, and any malformed or out-of-order line throws
 * with its file line.
 */
#include "input/gmap_reader.h"

#include <cmath>
#include <cstdlib>

#include "utils/text_fields.h"
#include "utils/ifile.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

gmap_reader::gmap_reader() = default;

gmap_reader::~gmap_reader() = default;

void gmap_reader::readGeneticMapFile(const std::string& file) {
	LOG.println("\nReading genetic map in [" + file + "]");
	ifile fd(file);
	std::string line;
	std::vector<std::string> tokens;
	std::getline(fd, line);     // header
	int count = 0;
	int64_t l = 1;  // file line, the header being line 1
	// The starting values of -1 are checked against the first line too, so a first position or cM
	// below -1 (say -2) is refused as out of order.
	int prev_pos = -1;
	double prev_cm = -1.0;
	while (std::getline(fd, line)) {
		++l;
		const std::string at = "Parsing line " + std::to_string(l) + " of [" + file + "] : ";
		const int fields = sutils::tokenize(line, tokens);
		if (fields != 3)
			throw myException(at + "incorrect number of columns, observed: " + sutils::int2str(fields) + " expected: 3");
		int32_t pos = 0;
		const parse_status pos_status = parseInt32(tokens[0], pos);
		if (pos_status != parse_status::ok) throw myException(at + "position " + sutils::printable(tokens[0]) + integerProblem(pos_status));
		// A NaN would pass every order test and poison the interpolation;
		// the middle column (the rate) is not used.
		double cm = 0.0;
		if (parseReal(tokens[2], cm) != parse_status::ok) throw myException(at + "centiMorgan value " + sutils::printable(tokens[2]) + " is not a number");
		if (!std::isfinite(cm)) throw myException(at + "centiMorgan value " + sutils::printable(tokens[2]) + " is not a finite number");
		// Only a decrease is refused, so repeated positions or cM values pass. For example,
		// 100bp/0.5cM followed by 100bp/0.4cM throws, while 100bp/0.5cM followed by 100bp/0.5cM
		// does not.
		if (pos < prev_pos || cm < prev_cm)
			throw myException("Wrong order in your genetic map file " + sutils::int2str(prev_pos) + "bp / " + sutils::double2str(prev_cm, 5) + "cM > " + sutils::int2str(pos) +
			          "bp / " + sutils::double2str(cm, 5) + "cM" + atLine(file, l));
		vec_pos.push_back(pos);
		vec_cm.push_back(cm);
		prev_pos = pos;
		prev_cm = cm;
		++count;
	}
	fd.close();
	LOG.println("  * " + sutils::int2str(count) + " genetic positions found");
}
