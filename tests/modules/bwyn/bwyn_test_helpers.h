#pragma once
// Shared parts of the module tests: temporary files and a generator whose
// uniforms the test chooses.

#include <cstddef>
#include <string>
#include <vector>

namespace bwyn_test {

// A file in the temporary folder, removed with the object.
class TempFile {
public:
	TempFile(const std::string& stem, const std::string& content);
	explicit TempFile(const std::string& stem);
	~TempFile();
	TempFile(const TempFile&) = delete;
	TempFile& operator=(const TempFile&) = delete;

	const std::string& path() const { return name; }
	std::string read() const;

private:
	std::string name;
};

// Installs into bwyn::lotgen a generator that returns the given uniforms
// in turn and then a fixed pseudo-random sequence; the previous generator
// is freed. Uniforms must lie in [0, 1).
void installScriptedGenerator(const std::vector<double>& uniforms);

}  // namespace bwyn_test
