// The converting mode's object and driver.

#include "modes/converter/converter.h"

converter::converter() = default;

converter::~converter() = default;

void converter::convert(std::vector<std::string>& arguments) {
	declare_options();
	parse_command_line(arguments, "Converter");
	check_options();
	check_files();
	verbose_mode();
	verbose_options();
	read_files_and_initialise();
	write_files_and_finalise();
}
