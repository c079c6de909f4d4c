#include "utils/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace standard_streams {

namespace {

// [standard stream]: the descriptor that keeps what 1 and 2 were when the
// run began, once route() moved them; -1 while they are where they were.
std::atomic<int> kept[3] = {-1, -1, -1};
std::atomic<screen_stream> current{screen_stream::output};

// The first descriptor a duplicate may take: the standard ones stay what
// they are.
constexpr int first_free = 3;

// Descriptor `number` writes into the file of standard stream `stream`.
bool carries(int number, int stream) {
	if (::isatty(stream) == 1) return false;
	if (number == stream) return true;
	struct stat a {}, b {};
	return ::fstat(number, &a) == 0 && ::fstat(stream, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps standard stream `stream` aside, then puts `onto` in its place.
bool move(int stream, int onto) {
	const int aside = ::fcntl(stream, F_DUPFD_CLOEXEC, first_free);
	if (aside < 0) return false;
	kept[stream] = aside;
	return ::dup2(onto, stream) >= 0;
}

}  // namespace

bool route(const std::vector<int>& carried) {
	bool output = false, error = false;
	for (const int number : carried) {
		output = output || carries(number, STDOUT_FILENO);
		error = error || carries(number, STDERR_FILENO);
	}
	if (!output && !error) return true;
	// What the streams hold goes where it was meant to go.
	std::cout.flush();
	std::cerr.flush();
	std::fflush(nullptr);
	if (output && error) {
		const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (null < 0) return false;
		const bool moved = move(STDOUT_FILENO, null) && move(STDERR_FILENO, null);
		const int error_number = errno;
		::close(null);
		errno = error_number;
		if (!moved) return false;
		current = screen_stream::none;
		return true;
	}
	// Both moves take the other stream as it still is.
	if (output && !move(STDOUT_FILENO, STDERR_FILENO)) return false;
	if (error && !move(STDERR_FILENO, STDOUT_FILENO)) return false;
	current = output ? screen_stream::error : screen_stream::output;
	return true;
}

int original(int number) { return number >= 0 && number < 3 && kept[number] >= 0 ? kept[number].load() : number; }

int duplicate(int number) { return ::fcntl(original(number), F_DUPFD_CLOEXEC, first_free); }

screen_stream screen() { return current; }

}  // namespace standard_streams
