// The mutincluder mode's object and driver.

#include "modes/mutincluder/mutincluder.h"

mutincluder::mutincluder() = default;

mutincluder::~mutincluder() = default;

void mutincluder::mutinclude(std::vector<std::string>& arguments) {
	declare_options();
	parse_command_line(arguments, "Mutincluder");
	check_options();
	check_files();
	// No parameter block: the mode has no parameter beyond its files.
	verbose_mode();
	read_files_and_initialise();
	includeMutations();
	write_files_and_finalise();
}
