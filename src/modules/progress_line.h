#pragma once
// A progress line rewritten in place on the screen ("\r" and the text): a
// text shorter than the one before is padded with spaces, so that nothing
// of the longer one is left behind. Not shared between threads: its
// owner calls it under the lock of its output.

#include <cstddef>
#include <string>

#include "utils/lfile.h"

class progress_line {
public:
	void show(std::string line) {
		const size_t length = line.size();
		if (length < shown) line.append(shown - length, ' ');
		shown = length;
		LOG.printC(line);
	}
	// The next line starts a new one.
	void reset() { shown = 0; }

private:
	size_t shown = 0;  // length of the last line, padding left out
};
