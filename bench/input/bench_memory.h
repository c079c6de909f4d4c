#pragma once
// Peak resident memory of the process since the last reset, from the
// kernel's own accounting (Linux: /proc/self/clear_refs and VmHWM).

#include <fstream>
#include <string>

namespace benchmem {

inline long statusKiB(const std::string& key) {
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
	return -1;
}

// Starts a new peak from the current resident size.
inline void resetPeak() {
	std::ofstream out("/proc/self/clear_refs");
	out << "5";
}

inline double residentMiB() { return static_cast<double>(statusKiB("VmRSS:")) / 1024.0; }
inline double peakMiB() { return static_cast<double>(statusKiB("VmHWM:")) / 1024.0; }

}  // namespace benchmem
