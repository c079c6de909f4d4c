// Construction of the mode base, command-line parsing, the banner, the
// information options and the opening of the log.

#include "modes/vorsken/vorsken.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "modes/vorsken/file_guard.h"
#include "modes/vorsken/vorsken_version.h"
#include "objects/snp.h"
#include "utils/lfile.h"
#include "utils/putils.h"
#include "utils/sutils.h"

namespace bpo = boost::program_options;

vorsken::vorsken() : option_groups(80, 40) {}

vorsken::~vorsken() {
	// A mode that ends normally has joined its workers; this only guards a
	// destructor reached with a pool still standing.
	for (std::thread& t : id_workers)
		if (t.joinable()) t.join();
}

bool vorsken::given(const char* name) const {
	const auto it = option_values.find(name);
	return it != option_values.end() && !it->second.defaulted();
}

int vorsken::defaultSeed() {
	const int64_t now = static_cast<int64_t>(std::time(nullptr));
	return static_cast<int>(now % (int64_t{1} << 31));
}

const char* vorsken::release() { return VORSKEN_RELEASE; }

void vorsken::printBanner() const {
	std::cout << std::endl;
	std::cout << "\033[32mvorsken\033[0m : \033[1mhaplotype estimation from genotype data\033[0m" << std::endl;
	std::cout << "  * Authors : the vorsken developers" << std::endl;
	std::cout << "  * Contact : through the issue tracker of the source repository" << std::endl;
	std::cout << "  * Webpage : the source repository's README" << std::endl;
	std::cout << "  * Version : " << release() << std::endl;
}

void vorsken::printLicence() const {
	std::cout << "vorsken is free to use for academic and non-commercial research." << std::endl;
	std::cout << "It comes with no warranty of any kind: you use it at your own risk, and" << std::endl;
	std::cout << "the authors are not liable for any damage arising from its use." << std::endl;
	std::cout << "Redistribution of modified versions must say that they were modified." << std::endl;
}

void vorsken::parse_command_line(std::vector<std::string>& arguments, std::string display_name) {
	try {
		const bpo::parsed_options parsed = bpo::command_line_parser(arguments).options(option_groups).run();
		// A word that belongs to no option (a second file after a one-file
		// option, a stray word) would be dropped without a word: refuse it.
		for (const bpo::option& o : parsed.options)
			if (o.position_key >= 0 || o.string_key.empty())
				throw std::invalid_argument("the word [" + (o.value.empty() ? std::string() : o.value[0]) +
				                            "] belongs to no option (a one-file option takes one file; options begin with --)");
		bpo::store(parsed, option_values);
		bpo::notify(option_values);
	} catch (const std::exception& e) {
		// A refused command line is a failure: the status says so.
		std::cout << display_name << " mode : " << e.what() << std::endl;
		std::exit(1);
	}

	printBanner();

	if (option_values.count("help")) {
		std::cout << option_groups << std::endl;
		std::exit(0);
	}
	if (option_values.count("version")) {
		std::cout << std::endl;
		std::exit(0);
	}
	if (option_values.count("source")) {
		std::cerr << std::endl << "Files:" << std::endl << VORSKEN_REVISION << std::endl;
		std::exit(0);
	}
	if (option_values.count("licence")) {
		printLicence();
		std::exit(0);
	}

	std::string name = "vorsken_" + sutils::date2str(&START_DATE, "%d%m%Y_%Hh%Mm%Ss") + "_" + putils::getRandomID() + ".log";
	if (given("output-log")) name = option_values["output-log"].as<std::string>();
	file_guard::checkLog(*this, lfile::fileName(name));
	if (!LOG.open(name)) {
		std::cerr << "Impossible to open log file[" << name << "] check writing permissions!" << std::endl;
		std::exit(1);
	}

	flippable = true;
	LOG.printlnL("Mode    : " + display_name);
	LOG.printL("Options :");
	for (const std::string& a : arguments) LOG.printL(" " + a);
	LOG.printlnL("");
}
