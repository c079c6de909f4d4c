/*
 * Scratch paths for the utility tests live in one temporary folder per process, created on first
 * use. The same file also holds byte-exact file reads and writes, a shell runner, and the redirect
 * of standard output to standard error used by death tests.
 */
#include "file_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace testfiles {

namespace {

// Removed when the test process ends normally; death-test children leave
// through _exit and never remove their parent's files.
struct scratchDir {
	std::string dir;
	pid_t owner;
	// The owner id lets the destructor tell the creating process from forked children.
	scratchDir() : owner(getpid()) {
		std::string tmpl = (std::filesystem::temp_directory_path() / "vk_utils_XXXXXX").string();
		// mkdtemp fills in the XXXXXX in place, so the string's own buffer is passed. Without a
		// folder no test can run, so it aborts.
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

}

std::string path(const std::string& name) {
	// A function-local static makes the folder once, on the first call. The counter prefix keeps
	// two requests for the same name apart.
	static const scratchDir scratch;
	static int counter = 0;
	return scratch.dir + "/" + std::to_string(counter++) + "_" + name;
}

std::string slurp(const std::string& filename) {
	std::ifstream in(filename, std::ios::binary);
	// When the file cannot be opened the stream fails and an empty string is returned.
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& filename, const std::string& bytes) {
	std::ofstream out(filename, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool shell(const std::string& command) {
	// std::system returns the wait status, so only a clean exit with code 0 compares equal to 0.
	return std::system(command.c_str()) == 0;
}

void stdoutToStderr() {
	// Both the C++ and the C buffers are flushed first, so pending output still goes to the old
	// standard output.
	std::cout.flush();
	std::fflush(stdout);
	// Descriptor 1 now refers to standard error.
	dup2(2, 1);
}

}
