#pragma once
// Shared by the tools tests: a scratch folder removed at the end of a test,
// whole-file reading (gzip or plain) and field splitting.

#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

class scratch_dir {
public:
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir&) = delete;
	scratch_dir& operator=(const scratch_dir&) = delete;
	std::string path(const std::string& name) const { return (root / name).string(); }

private:
	std::filesystem::path root;
};

// Whole file, decompressed when it is gzip.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> fields_of(const std::string& line);

}
