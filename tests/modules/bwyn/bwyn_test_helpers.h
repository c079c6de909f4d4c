#pragma once
// Shared parts of the module tests: temporary files and a generator whose
// uniforms the test chooses.

#include <cstddef>
#include <functional>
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

// A folder of its own in the temporary folder, removed with all it holds.
class TempFolder {
public:
	TempFolder();
	~TempFolder();
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;

	const std::string& path() const { return name; }
	// The names in it (hidden ones too), sorted.
	std::vector<std::string> entries() const;

private:
	std::string name;
};

// Installs into bwyn::lotgen a generator that returns the given uniforms
// in turn and then a fixed pseudo-random sequence; the previous generator
// is freed. Uniforms must lie in [0, 1).
void installScriptedGenerator(const std::vector<double>& uniforms);

// Runs call in a forked child that SIGALRM ends after `seconds`, so that a
// call which never returns fails its test instead of hanging the suite.
// The result is what call returned, "thrown: " and the string it threw,
// or a description of how the child ended otherwise (a signal, a status).
std::string inChild(const std::function<std::string()>& call, unsigned seconds = 20);
// inChild for each call, all of them running at once: their reports, in
// the order of the calls.
std::vector<std::string> inChildren(const std::vector<std::function<std::string()>>& calls, unsigned seconds = 20);
// inChild, with the child traced until it first opens `name`: at the entry
// of that open, before the kernel has looked the name up, swap runs in this
// process, and the child then goes on untraced. What stands at a name can
// so be changed, every time, at the moment a racer would have to hit.
std::string inChildSwappedAtOpen(const std::function<std::string()>& call, const std::string& name,
	const std::function<void()>& swap, unsigned seconds = 20);
// The same at the child's first open of a name that matches: swap gets
// that name as the call gave it.
std::string inChildSwappedAtOpen(const std::function<std::string()>& call,
	const std::function<bool(const std::string&)>& matches, const std::function<void(const std::string&)>& swap,
	unsigned seconds = 20);
// The same at the child's first rename of a name that matches: swap gets
// that name (as the call gave it) at the entry of the rename, before the
// kernel has looked at it.
std::string inChildSwappedAtRename(const std::function<std::string()>& call,
	const std::function<bool(const std::string&)>& matches, const std::function<void(const std::string&)>& swap,
	unsigned seconds = 20);

// The descriptor the next open of this process will get.
int nextDescriptor();
// Makes every later read through descriptor fd, which must be open on
// file, fail (EIO) as a failing disk would: fd is pointed at the low,
// unmapped addresses of /proc/self/mem, at the offset it stood at, so
// seeks still work.
void breakReads(int fd, const std::string& file);

}  // namespace bwyn_test
