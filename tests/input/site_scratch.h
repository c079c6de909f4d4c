#pragma once
// Scratch files and death-test plumbing for the site, haplotype and panel
// tests (header only, so that the object, container and input tests share
// it without linking each other's helpers).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sitetest {

// Removed when the test process ends normally; death-test children leave
// through _exit and never remove their parent's files.
struct scratchDir {
	std::string dir;
	pid_t owner;
	scratchDir() : owner(getpid()) {
		std::string tmpl = (std::filesystem::temp_directory_path() / "vk_sites_XXXXXX").string();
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

// A fresh path inside a directory private to this test process.
inline std::string path(const std::string& name) {
	static const scratchDir scratch;
	static int counter = 0;
	return scratch.dir + "/" + std::to_string(counter++) + "_" + name;
}

inline std::string write(const std::string& name, const std::string& bytes) {
	const std::string file = path(name);
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return file;
}

inline std::string slurp(const std::string& filename) {
	std::ifstream in(filename, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Death-test matchers see standard error only, while the log writes its
// messages to standard output.
inline void stdoutToStderr() {
	std::fflush(stdout);
	dup2(2, 1);
}

}  // namespace sitetest

// The statement must end the run through LOG.error with a message matching
// the regular expression.
#define EXPECT_FATAL(statement, regex) \
	EXPECT_EXIT({ sitetest::stdoutToStderr(); statement; }, ::testing::ExitedWithCode(1), regex)
