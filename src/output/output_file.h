#pragma once
// Opening and closing of the writers' output files. A name that cannot
// be created, or a write the disk refuses, ends the run naming the file:
// no writer reports success over a missing or truncated file.

#include <string>

#include "utils/lfile.h"
#include "utils/ofile.h"

inline void openOutput(ofile& F, const std::string& file, bool binary = false) {
	if (!F.open(file, binary)) LOG.error("Impossible to create file [" + file + "]");
}

inline void closeOutput(ofile& F) {
	if (F.fail()) LOG.error("Impossible to write file [" + F.name() + "], check disk space and writing permissions");
	F.close();
}
