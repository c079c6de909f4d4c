#pragma once
// Scratch files and death-test plumbing shared by the unit tests. Header
// only, so that tests of different layers share it without linking each
// other's helpers.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <gtest/gtest.h>

// GCC 12 at -O1 with the sanitizers takes std::function moves inside
// <regex> for reads of uninitialised memory; the warning is about the
// library's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <system_error>

namespace scratch {

// Removed when the test process ends normally; death-test children leave
// through _exit and never remove their parent's files.
struct scratchDir {
	std::string dir;
	pid_t owner;
	scratchDir() : owner(getpid()) {
		std::string tmpl = (std::filesystem::temp_directory_path() / "vk_test_XXXXXX").string();
		if (mkdtemp(tmpl.data()) == nullptr) {
			std::perror("mkdtemp");
			std::abort();
		}
		dir = tmpl;
	}
	~scratchDir() {
		std::error_code ec;
		if (getpid() == owner) std::filesystem::remove_all(dir, ec);
	}
};

// A fresh path inside a directory private to this test process; the name
// stays at the end, so its extension still picks the compression.
inline std::string path(const std::string& name) {
	static const scratchDir owned;
	static int counter = 0;
	return owned.dir + "/" + std::to_string(counter++) + "_" + name;
}

inline void spit(const std::string& file, const std::string& bytes) {
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes in a fresh file named after name; returns its path.
inline std::string write(const std::string& name, const std::string& bytes) {
	const std::string file = path(name);
	spit(file, bytes);
	return file;
}

inline std::string slurp(const std::string& file) {
	std::ifstream in(file, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; true when it exits with status 0.
inline bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Death-test matchers see standard error only, while the log writes its
// messages to standard output: call first thing inside the dying statement.
inline void stdoutToStderr() {
	std::cout.flush();
	std::fflush(stdout);
	dup2(2, 1);
}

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

// The statement must end the run through LOG.error with a message matching
// the regular expression.
#define EXPECT_FATAL(statement, regex) \
	EXPECT_EXIT({ scratch::stdoutToStderr(); statement; }, ::testing::ExitedWithCode(1), regex)

namespace scratch {

// The message of the std::exception the body throws; "(no error)" when it
// throws none.
template <typename Body>
std::string errorOf(Body body) {
	std::string message = "(no error)";
	try {
		body();
	} catch (const std::exception& e) {
		message = e.what();
	}
	return message;
}

}  // namespace scratch

// The statement must throw (myException from the layers below the modes)
// with a message in which the regular expression (ECMAScript) is found.
#define EXPECT_ERROR(statement, pattern)                                                                    \
	do {                                                                                                    \
		const std::string error_message_ = scratch::errorOf([&] { statement; });                            \
		EXPECT_TRUE(std::regex_search(error_message_, std::regex(pattern))) << "message: " << error_message_; \
	} while (0)
