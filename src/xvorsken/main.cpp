// Entry of vorsken: records the start of the run, chooses the mode from the
// first argument, lets the mode's driver run it, then moves the outputs of
// the run over their final names, reports the running time and closes the
// log. The mode's driver ends a failed run itself; what fails outside it
// (a mode's construction, the moves of the outputs) ends the run here
// through LOG.error with status 1, as every other fatal error. A run whose
// screen output could not be written (a full device) fails too.

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>
#include <string>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "modes/assembler/assembler.h"
#include "modes/caller/caller.h"
#include "modes/converter/converter.h"
#include "modes/mutincluder/mutincluder.h"
#include "modes/phaser/phaser.h"
#include "modes/summarizer/summarizer.h"
#include "utils/lfile.h"
#include "utils/staged_outputs.h"
#include "utils/sutils.h"

namespace {

void usage() {
	std::cerr << "Usage: vorsken [MODE] [OPTIONS]" << std::endl
	          << "Modes:" << std::endl
	          << "  -phase       haplotype estimation from genotype data (the default when no mode is given)" << std::endl
	          << "  -convert     conversion and sampling of haplotype and graph files" << std::endl
	          << "  -check       data checks of genotype data" << std::endl
	          << "  -call        genotype calling from genotype likelihoods" << std::endl
	          << "  -assemble    phasing with phase-informative reads" << std::endl
	          << "  -mutinclude  phasing of new heterozygous sites onto scaffold haplotypes" << std::endl
	          << "Run vorsken MODE --help for the options of a mode." << std::endl;
}

// The mode object lives on the stack for the whole run of its driver.
template <class Mode, void (Mode::*driver)(std::vector<std::string>&)>
void start(std::vector<std::string>& arguments) {
	Mode mode;
	(mode.*driver)(arguments);
}

struct mode_entry {
	const char* mode_switch;
	void (*run)(std::vector<std::string>&);
};

const mode_entry modes[] = {
	{"-phase", start<phaser, &phaser::phase>},
	{"-convert", start<converter, &converter::convert>},
	{"-check", start<summarizer, &summarizer::summarize>},
	{"-mutinclude", start<mutincluder, &mutincluder::mutinclude>},
	{"-assemble", start<assembler, &assembler::assemble>},
	{"-call", start<caller, &caller::call>},
};

}  // namespace

int main(int argc, char** argv) {
	// A standard stream closed by the caller (2>&-) would lend its number to
	// the first file the run opens, and the screen text or the messages
	// meant for it would go into that file: it is kept by /dev/null instead,
	// and its text is dropped, as the caller asked.
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
		if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) < 0) return 1;
	timeval start_time;
	gettimeofday(&start_time, nullptr);
	START_DATE = std::time(nullptr);
	// Before any thread starts, so that every thread leaves the signals to
	// the one that removes the staged outputs.
	staged_outputs::discardOnSignals();
	// A descriptor is held on each file the run stages or keeps.
	staged_outputs::raiseDescriptorLimit();
	// A reader that closed the pipe of the screen output (vorsken ... | head)
	// makes the next screen write fail, as a full device does, and the run
	// ends as it ends then: not killed with its staged files left behind.
	std::signal(SIGPIPE, SIG_IGN);
	// The same for a file grown past the size limit (ulimit -f): the write
	// fails as on a full disk, and the run ends with its message and status,
	// not killed with its staged files left behind.
	std::signal(SIGXFSZ, SIG_IGN);

	if (argc == 1) {
		usage();
		return 1;
	}

	const std::string mode_switch = argv[1];
	std::vector<std::string> arguments(argv + 2, argv + argc);

	try {
		const mode_entry* chosen = nullptr;
		for (const mode_entry& m : modes)
			if (mode_switch == m.mode_switch) chosen = &m;
		// Any other first word is the first option of a phasing run.
		if (!chosen) arguments.insert(arguments.begin(), mode_switch);
		(chosen ? chosen->run : start<phaser, &phaser::phase>)(arguments);
	} catch (...) {
		// An input too large for the memory included: a message and status
		// 1, never an abort.
		LOG.error(failureText());
	}

	// A log or screen write that failed where its exception could not be
	// thrown.
	if (const std::string fault = LOG.fault(); !fault.empty()) LOG.error(fault);
	// From the first move on a stop signal waits: the outputs are this
	// run's, and the status below is the run's own.
	std::string failure;
	if (!staged_outputs::commit(failure)) LOG.error(failure);
	staged_outputs::pauseForTests();

	try {
		if (const std::string left = staged_outputs::leftBehind(); !left.empty()) LOG.warning("The outputs are in place; " + left);
		timeval end_time;
		gettimeofday(&end_time, nullptr);
		const int seconds = static_cast<int>(end_time.tv_sec - start_time.tv_sec);
		LOG.println("\nRunning time: " + sutils::int2str(seconds) + " seconds");
		LOG.close();
	} catch (...) {
		// The run failed after its outputs were moved: they are its own.
		const std::string placed = staged_outputs::placed();
		LOG.error(failureText() + (placed.empty() ? std::string() : "; the outputs of the run are in place: " + placed));
	}
	return 0;
}
