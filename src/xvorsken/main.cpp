// Entry of vorsken: records the start of the run, chooses the mode from the
// first argument, lets the mode's driver run it, then reports the running
// time and closes the log. Fatal errors leave earlier, with status 1.

#include <ctime>
#include <iostream>
#include <string>
#include <sys/time.h>
#include <vector>

#include "modes/assembler/assembler.h"
#include "modes/converter/converter.h"
#include "modes/mutincluder/mutincluder.h"
#include "modes/phaser/phaser.h"
#include "modes/summarizer/summarizer.h"
#include "utils/lfile.h"
#include "utils/sutils.h"

namespace {

// Modes that exist in the command line but whose code is not in this build.
[[noreturn]] void notBuilt(const std::string& mode_switch) {
	std::cerr << "vorsken: the mode " << mode_switch << " is not built yet in this version; use -phase" << std::endl;
	std::exit(1);
}

}

int main(int argc, char** argv) {
	timeval start_time;
	gettimeofday(&start_time, nullptr);
	START_DATE = std::time(nullptr);

	if (argc == 1) return 1;

	const std::string mode_switch = argv[1];
	std::vector<std::string> arguments(argv + 2, argv + argc);

	if (mode_switch == "-phase") {
		phaser P;
		P.phase(arguments);
	} else if (mode_switch == "-convert") {
		converter C;
		C.convert(arguments);
	} else if (mode_switch == "-check") {
		summarizer S;
		S.summarize(arguments);
	} else if (mode_switch == "-mutinclude") {
		mutincluder M;
		M.mutinclude(arguments);
	} else if (mode_switch == "-assemble") {
		assembler A;
		A.assemble(arguments);
	} else if (mode_switch == "-call") {
		notBuilt(mode_switch);
	} else {
		arguments.insert(arguments.begin(), mode_switch);
		phaser P;
		P.phase(arguments);
	}

	timeval end_time;
	gettimeofday(&end_time, nullptr);
	const int seconds = static_cast<int>(end_time.tv_sec - start_time.tv_sec);
	LOG.println("\nRunning time: " + sutils::int2str(seconds) + " seconds");
	LOG.close();
	return 0;
}
