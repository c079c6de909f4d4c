// The checking mode writes nothing of its own: the readers and the checker
// wrote the reports while reading.

#include "modes/summarizer/summarizer.h"

void summarizer::write_files_and_finalise() { vorsken::write_files_and_finalise(); }
