/*
 * Gives the tools tests a scratch folder per test, whole-file reads and line and field splitting.
 * Each scratch_dir makes its own folder under the system temp directory and deletes it when it
 * goes out of scope. read_file goes through zlib, so one call reads both gzip and plain outputs.
 */
#include "tools_test_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

namespace tools_test {

scratch_dir::scratch_dir() {
	static std::atomic<int> counter{0};
	const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
	// The process id, a per-process counter and the test name keep folders from clashing across
	// runs, tests and several scratch_dir objects in one test.
	std::string name = "vktools_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
	if (info) name += std::string("_") + info->name();
	// A '/' left in the test name would make the folder nested.
	for (char& c : name) if (c == '/') c = '_';
	root = std::filesystem::temp_directory_path() / name;
	// Clears what an earlier process with the same id and counter left behind.
	std::filesystem::remove_all(root);
	std::filesystem::create_directories(root);
}

scratch_dir::~scratch_dir() {
	std::error_code ec;
	// The error_code overload keeps a failed removal from throwing out of the destructor.
	std::filesystem::remove_all(root, ec);
}

std::string read_file(const std::string& path) {
	// gzopen also opens files that are not gzip and reads them unchanged.
	gzFile f = gzopen(path.c_str(), "rb");
	if (!f) throw std::runtime_error("cannot open " + path);
	std::string out;
	char buf[1 << 16];
	int n;
	while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
	gzclose(f);
	return out;
}

void write_file(const std::string& path, const std::string& text) {
	std::ofstream f(path, std::ios::binary);
	f << text;
}

std::vector<std::string> lines_of(const std::string& text) {
	std::vector<std::string> out;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) out.push_back(line);
	return out;
}

std::vector<std::string> fields_of(const std::string& line) {
	std::vector<std::string> out;
	std::istringstream in(line);
	std::string f;
	while (in >> f) out.push_back(f);
	return out;
}

}
