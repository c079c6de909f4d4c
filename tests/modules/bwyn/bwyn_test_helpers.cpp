#include "bwyn_test_helpers.h"

#include "lotgen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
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

TempFolder::TempFolder() : name(uniqueName("folder")) {
	std::filesystem::create_directory(name);
}

TempFolder::~TempFolder() {
	std::error_code ignored;
	std::filesystem::remove_all(name, ignored);
}

std::vector<std::string> TempFolder::entries() const {
	std::vector<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(name)) names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

void installScriptedGenerator(const std::vector<double>& uniforms) {
	script().uniforms = uniforms;
	script().next = 0;
	bwyn::freelotgen();
	bwyn::lotgen = gsl_rng_alloc(&scriptedType);
}

std::string inChild(const std::function<std::string()>& call, unsigned seconds) {
	int channel[2];
	if (::pipe(channel) != 0) return std::string("pipe: ") + std::strerror(errno);
	const pid_t child = ::fork();
	if (child < 0) return std::string("fork: ") + std::strerror(errno);
	if (child == 0) {
		::close(channel[0]);
		::alarm(seconds);
		std::string report;
		try {
			report = call();
		} catch (const std::string& message) {
			report = "thrown: " + message;
		}
		for (std::size_t done = 0; done < report.size();) {
			const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
			if (n <= 0) ::_exit(3);
			done += static_cast<std::size_t>(n);
		}
		::_exit(0);
	}
	::close(channel[1]);
	std::string report;
	char buffer[4096];
	for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
		if (n < 0 && errno == EINTR) continue;
		if (n < 0) break;
		report.append(buffer, static_cast<std::size_t>(n));
	}
	::close(channel[0]);
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
	if (WIFSIGNALED(status)) return std::string("ended by signal ") + ::strsignal(WTERMSIG(status));
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
	return report;
}

int nextDescriptor() {
	const int probe = ::open("/dev/null", O_RDONLY);
	::close(probe);
	return probe;
}

void breakReads(int fd, const std::string& file) {
	struct stat held {}, named {};
	if (::fstat(fd, &held) != 0 || ::stat(file.c_str(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev)
		throw std::string("breakReads: descriptor ") + std::to_string(fd) + " is not open on " + file;
	const off_t at = ::lseek(fd, 0, SEEK_CUR);
	const int memory = ::open("/proc/self/mem", O_RDONLY);
	if (memory < 0 || at < 0 || ::lseek(memory, at, SEEK_SET) != at || ::dup2(memory, fd) != fd)
		throw std::string("breakReads: cannot replace descriptor ") + std::to_string(fd);
	::close(memory);
}

}  // namespace bwyn_test
