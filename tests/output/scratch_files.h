#pragma once
// Scratch files and log plumbing for the reader and writer tests.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace scratch {

// A path private to this test process.
inline std::string path(const std::string& name) {
	return ::testing::TempDir() + "vk_io_" + std::to_string(::getpid()) + "_" + name;
}

inline std::string slurp(const std::string& file) {
	std::ifstream in(file, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& file, const std::string& bytes) {
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The log writes its fatal messages to standard output, death tests match
// standard error: call first thing inside the dying statement.
inline void stdoutToStderr() { ::dup2(2, 1); }

// Bytes as "AA 51 02 ...", for readable mismatches.
inline std::string hex(const std::string& bytes) {
	static const char* digits = "0123456789ABCDEF";
	std::string out;
	for (const unsigned char c : bytes) {
		if (!out.empty()) out += ' ';
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

inline std::string unhex(const std::string& text) {
	std::string out;
	std::istringstream in(text);
	std::string byte;
	while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
	return out;
}

}  // namespace scratch
