#pragma once
// The mode base with the option parser's types complete: only the files
// that declare, parse or check options include it, so that the rest of the
// code reads the typed settings and compiles without the parser.

#include <boost/program_options.hpp>

#include "modes/vorsken/vorsken.h"
