/*
 * Hands every argument after the program name to run_vksim and returns its status.
 */
#include "vksim_cli.h"

#include <iostream>

int main(int argc, char** argv) {
	return vksim::run_vksim(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
