// The calling mode's object and its driver.

#include "modes/caller/caller.h"
#include "modes/vorsken/vorsken_options.h"

caller::caller() { ibd_selection = false; }

caller::~caller() = default;

void caller::call(std::vector<std::string>& arguments) {
	declare_options();
	parse_command_line(arguments, "Caller");
	check_options();
	check_files();
	verbose_mode();
	phaser::verbose_options();
	read_files_and_initialise();
	if (option_values.count("no-mcmc")) callNoMcmc();
	else callMcmc();
	phaser::write_files_and_finalise();
}
