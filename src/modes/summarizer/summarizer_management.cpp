// The checking mode's object and driver.

#include "modes/summarizer/summarizer.h"

summarizer::summarizer() = default;

summarizer::~summarizer() = default;

void summarizer::summarize(std::vector<std::string>& arguments) {
	declare_options();
	parse_command_line(arguments, "Summarizer");
	check_options();
	check_files();
	verbose_mode();
	verbose_options();
	read_files_and_initialise();
	write_files_and_finalise();
}
