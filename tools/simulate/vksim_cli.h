#pragma once
// The vksim command line: parse, simulate, write. Returns the exit status
// (0 done, 1 bad option or unwritable file) after printing to out / err.

#include <ostream>
#include <string>
#include <vector>

namespace vksim {

int run_vksim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
