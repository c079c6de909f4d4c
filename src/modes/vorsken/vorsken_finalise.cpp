// The common last step: nothing is shared by every mode at the end of a run.

#include "modes/vorsken/vorsken.h"

void vorsken::write_files_and_finalise() {}
