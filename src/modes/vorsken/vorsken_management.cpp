// Construction of the mode base, the driver of every mode, the banner and
// the licence text.

#include "modes/vorsken/vorsken_options.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_version.h"
#include "objects/snp.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

namespace bpo = boost::program_options;

// The 80 and 40 passed to the parser's option description set the help text's line width and the
// smallest width left for an option's description.
vorsken::vorsken()
	: option_groups_owned(std::make_unique<bpo::options_description>(80, 40)),
	  option_values_owned(std::make_unique<bpo::variables_map>()),
	  option_groups(*option_groups_owned),
	  option_values(*option_values_owned) {}

vorsken::~vorsken() = default;

void vorsken::run(std::vector<std::string>& arguments, const std::string& display_name) {
	// The layers below report failures by throwing; the run ends here, with
	// the failure's text, once no worker is left.
	try {
		// The order matters: parse_command_line parses against option_groups, which stays empty
		// until declare_options fills it, and check_options runs read_settings, so every step
		// after it reads the typed settings in common.
		declare_options();
		parse_command_line(arguments, display_name);
		check_options();
		check_files();
		file_guard::openLog(*this);
		verbose_mode();
		verbose_options();
		read_files_and_initialise();
		algorithm();
		write_files_and_finalise();
	} catch (...) {
		const std::string text = failureText();
		stopWorkers();
		LOG.error(text);
	}
}

void vorsken::algorithm() {}

void vorsken::stopWorkers() {}

// The seed is the calendar seconds modulo 2^31, so it lies in 0 to 2^31 - 1 and always passes the
// non-negative seed check in check_options; for example, 2147483650 seconds gives seed 2.
int vorsken::defaultSeed() {
	const int64_t now = static_cast<int64_t>(std::time(nullptr));
	return static_cast<int>(now % (int64_t{1} << 31));
}

const char* vorsken::release() { return VORSKEN_RELEASE; }

std::string vorsken::banner() const {
	std::ostringstream text;
	text << std::endl;
	text << lfile::forScreen("\033[32mvorsken\033[0m : \033[1mhaplotype estimation from genotype data\033[0m") << std::endl;
	text << "  * Authors : the vorsken developers" << std::endl;
	text << "  * Contact : through the issue tracker of the source repository" << std::endl;
	text << "  * Webpage : the source repository's README" << std::endl;
	text << "  * Version : " << release() << std::endl;
	return text.str();
}

void vorsken::printLicence() const {
	std::cout << "vorsken is free to use for academic and non-commercial research." << std::endl;
	std::cout << "It comes with no warranty of any kind: you use it at your own risk, and" << std::endl;
	std::cout << "the authors are not liable for any damage arising from its use." << std::endl;
	std::cout << "Redistribution of modified versions must say that they were modified." << std::endl;
}
