#include "vkscore_cli.h"

#include <iostream>

int main(int argc, char** argv) {
	// Passes the arguments after the program name; the result becomes the exit status.
	return vkscore::run_vkscore(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
