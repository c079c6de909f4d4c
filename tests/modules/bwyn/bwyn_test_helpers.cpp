#include "bwyn_test_helpers.h"

#include "lotgen.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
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

namespace {

// In the child: what call returned or threw, sent down the channel.
[[noreturn]] void reportAndExit(int channel, const std::function<std::string()>& call, unsigned seconds) {
	::alarm(seconds);
	std::string report;
	try {
		report = call();
	} catch (const std::string& message) {
		report = "thrown: " + message;
	}
	for (std::size_t done = 0; done < report.size();) {
		const ssize_t n = ::write(channel, report.data() + done, report.size() - done);
		if (n <= 0) ::_exit(3);
		done += static_cast<std::size_t>(n);
	}
	::_exit(0);
}

// In the parent: the child's report, or how it ended when not with one.
std::string collect(pid_t child, int channel) {
	std::string report;
	char buffer[4096];
	for (ssize_t n; (n = ::read(channel, buffer, sizeof buffer)) != 0;) {
		if (n < 0 && errno == EINTR) continue;
		if (n < 0) break;
		report.append(buffer, static_cast<std::size_t>(n));
	}
	::close(channel);
	int status = 0;
	while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
	if (WIFSIGNALED(status)) return std::string("ended by signal ") + ::strsignal(WTERMSIG(status));
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
	return report;
}

// The NUL-terminated text at address in process pid (at most PATH_MAX bytes).
std::string textIn(pid_t pid, std::uint64_t address) {
	std::string text(PATH_MAX, '\0');
	const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
	const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return {};
	const ssize_t n = ::pread(fd, text.data(), text.size(), static_cast<off_t>(address));
	::close(fd);
	text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
	return text.substr(0, text.find('\0'));
}

// Where a system call names its path: the address of that argument in the
// traced process, or 0 for calls of no interest.
using PathArgument = std::function<std::uint64_t(const struct __ptrace_syscall_info&)>;

// Runs the traced child until it enters a call whose path (pathOf) matches,
// calls swap with that path, and lets it go; false when the trace itself
// failed.
bool swapAtCall(pid_t child, const PathArgument& pathOf, const std::function<bool(const std::string&)>& matches,
	const std::function<void(const std::string&)>& swap) {
	int status = 0;
	if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
	if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return false;
	int pending = 0;  // a signal the child is to get when it goes on
	for (;;) {
		if (::ptrace(PTRACE_SYSCALL, child, nullptr, pending) != 0) return false;
		pending = 0;
		if (::waitpid(child, &status, 0) != child) return false;
		if (!WIFSTOPPED(status)) return true;  // ended without such a call
		if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
			pending = WSTOPSIG(status);
			continue;
		}
		struct __ptrace_syscall_info info {};
		if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) return false;
		if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
		const std::uint64_t path = pathOf(info);
		if (path == 0) continue;
		const std::string text = textIn(child, path);
		if (!matches(text)) continue;
		swap(text);
		return ::ptrace(PTRACE_DETACH, child, nullptr, 0) == 0;
	}
}

std::uint64_t openedPath(const struct __ptrace_syscall_info& info) {
	if (info.entry.nr == SYS_openat) return info.entry.args[1];
#ifdef SYS_open
	if (info.entry.nr == SYS_open) return info.entry.args[0];
#endif
	return 0;
}

// The name a rename moves away.
std::uint64_t renamedPath(const struct __ptrace_syscall_info& info) {
	if (info.entry.nr == SYS_renameat || info.entry.nr == SYS_renameat2) return info.entry.args[1];
#ifdef SYS_rename
	if (info.entry.nr == SYS_rename) return info.entry.args[0];
#endif
	return 0;
}

// A child started on call: its process and the end of its channel, or
// why it could not be started (child -1).
struct Started {
	pid_t child = -1;
	int channel = -1;
	std::string failure;
};

// Forks a child that runs call and reports (traced, and stopped at its
// start, when traced is set).
Started start(const std::function<std::string()>& call, unsigned seconds, bool traced) {
	int channel[2];
	if (::pipe(channel) != 0) return {-1, -1, std::string("pipe: ") + std::strerror(errno)};
	const pid_t child = ::fork();
	if (child < 0) {
		const int error = errno;
		::close(channel[0]);
		::close(channel[1]);
		return {-1, -1, std::string("fork: ") + std::strerror(error)};
	}
	if (child == 0) {
		::close(channel[0]);
		if (traced) {
			if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(4);
			::raise(SIGSTOP);
		}
		reportAndExit(channel[1], call, seconds);
	}
	::close(channel[1]);
	return {child, channel[0], {}};
}

// inChild, the child traced by watch when it is given: watch runs here
// while the child waits stopped at its start, and returns false when the
// trace failed.
std::string runInChild(const std::function<std::string()>& call, unsigned seconds,
	const std::function<bool(pid_t)>& watch) {
	const Started started = start(call, seconds, static_cast<bool>(watch));
	if (started.child < 0) return started.failure;
	if (watch && !watch(started.child)) {
		::kill(started.child, SIGKILL);
		collect(started.child, started.channel);
		return "the trace failed";
	}
	return collect(started.child, started.channel);
}

}  // namespace

std::string inChild(const std::function<std::string()>& call, unsigned seconds) {
	return runInChild(call, seconds, {});
}

std::vector<std::string> inChildren(const std::vector<std::function<std::string()>>& calls, unsigned seconds) {
	std::vector<Started> started;
	for (const auto& call : calls) started.push_back(start(call, seconds, false));
	std::vector<std::string> reports;
	for (const Started& s : started) reports.push_back(s.child < 0 ? s.failure : collect(s.child, s.channel));
	return reports;
}

std::string inChildSwappedAtOpen(const std::function<std::string()>& call, const std::string& name,
	const std::function<void()>& swap, unsigned seconds) {
	return inChildSwappedAtOpen(
		call, [&](const std::string& text) { return text == name; }, [&](const std::string&) { swap(); }, seconds);
}

std::string inChildSwappedAtOpen(const std::function<std::string()>& call,
	const std::function<bool(const std::string&)>& matches, const std::function<void(const std::string&)>& swap,
	unsigned seconds) {
	return runInChild(call, seconds, [&](pid_t child) { return swapAtCall(child, openedPath, matches, swap); });
}

std::string inChildSwappedAtRename(const std::function<std::string()>& call,
	const std::function<bool(const std::string&)>& matches, const std::function<void(const std::string&)>& swap,
	unsigned seconds) {
	return runInChild(call, seconds, [&](pid_t child) { return swapAtCall(child, renamedPath, matches, swap); });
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
