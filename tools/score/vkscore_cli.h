#pragma once
// The vkscore command line. Exit status: 0 scored (and consistent); 1 the
// phased haplotypes contradict the --check-genotypes file or exceed
// --max-switch-error; 2 bad options or unreadable input.

#include <ostream>
#include <string>
#include <vector>

namespace vkscore {

int run_vkscore(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
