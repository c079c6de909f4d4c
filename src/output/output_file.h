#pragma once
// Opening and closing of the writers' output files. A name that cannot
// be created, or a write the disk refuses, throws myException naming the file:
// no writer reports success over a missing or truncated file.

#include <cerrno>
#include <string>

#include "utils/lfile.h"
#include "utils/ofile.h"
#include "utils/staged_outputs.h"

// The results of a run are staged (utils/staged_outputs.h): a failed run
// leaves the files of an earlier one as they were.
inline void openOutput(ofile& F, const std::string& file, bool binary = false) {
	if (!F.open(file, binary, true)) throw myException("Impossible to create file [" + file + "]" + staged_outputs::whyNotCreated(errno, ""));
}

inline void closeOutput(ofile& F) {
	if (F.fail()) throw myException("Impossible to write file [" + F.name() + "], check disk space and writing permissions");
	F.close();
}
