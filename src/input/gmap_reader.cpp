#include "input/gmap_reader.h"

#include <cmath>
#include <cstdlib>

#include "input/text_fields.h"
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
	int prev_pos = -1;
	double prev_cm = -1.0;
	while (std::getline(fd, line)) {
		const int fields = sutils::tokenize(line, tokens);
		if (fields != 3)
			LOG.error("Parsing line " + sutils::int2str(count) + " : incorrect number of columns, observed: " + sutils::int2str(fields) + " expected: 3");
		int32_t pos = 0;
		if (parseInt32(tokens[0], pos) != parse_status::ok)
			LOG.error("Parsing line " + sutils::int2str(count) + " : position " + tokens[0] + " is outside the 32-bit range in [" + file + "]");
		// A NaN would pass every order test and poison the interpolation.
		const double cm = std::strtod(tokens[2].c_str(), nullptr);
		if (!std::isfinite(cm))
			LOG.error("Parsing line " + sutils::int2str(count) + " : centiMorgan value " + tokens[2] + " is not a finite number in [" + file + "]");
		if (pos < prev_pos || cm < prev_cm)
			LOG.error("Wrong order in your genetic map file " + sutils::int2str(prev_pos) + "bp / " + sutils::double2str(prev_cm, 5) + "cM > " + sutils::int2str(pos) + "bp / " + sutils::double2str(cm, 5) + "cM");
		vec_pos.push_back(pos);
		vec_cm.push_back(cm);
		prev_pos = pos;
		prev_cm = cm;
		++count;
	}
	fd.close();
	LOG.println("  * " + sutils::int2str(count) + " genetic positions found");
}
