#include "bwyn_test_helpers.h"

#include "lotgen.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace bwyn_test {

namespace {

std::string uniqueName(const std::string& stem) {
	static std::atomic<int> counter{0};
	const auto dir = std::filesystem::temp_directory_path();
	return (dir / ("bwyn_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + stem)).string();
}

struct Script {
	std::vector<double> uniforms;
	std::size_t next = 0;
	std::mt19937_64 after{20240601};
};

Script& script() {
	static Script s;
	return s;
}

double scriptedDouble(void*) {
	Script& s = script();
	if (s.next < s.uniforms.size()) return s.uniforms[s.next++];
	return std::generate_canonical<double, 53>(s.after);
}

unsigned long scriptedGet(void* state) {
	return static_cast<unsigned long>(scriptedDouble(state) * 4294967296.0);
}

void scriptedSet(void*, unsigned long) {}

const gsl_rng_type scriptedType = {"scripted", 0xffffffffUL, 0, sizeof(std::size_t), &scriptedSet, &scriptedGet,
	&scriptedDouble};

}  // namespace

TempFile::TempFile(const std::string& stem, const std::string& content) : name(uniqueName(stem)) {
	std::ofstream out(name, std::ios::binary);
	out << content;
}

TempFile::TempFile(const std::string& stem) : name(uniqueName(stem)) {}

TempFile::~TempFile() {
	std::error_code ignored;
	std::filesystem::remove(name, ignored);
}

std::string TempFile::read() const {
	std::ifstream in(name, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void installScriptedGenerator(const std::vector<double>& uniforms) {
	script().uniforms = uniforms;
	script().next = 0;
	bwyn::freelotgen();
	bwyn::lotgen = gsl_rng_alloc(&scriptedType);
}

}  // namespace bwyn_test
