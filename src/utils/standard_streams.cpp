#include "utils/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

namespace standard_streams {

namespace {

// [standard stream]: the descriptor that keeps what 1 and 2 were when the
// run began, once route() moved them; -1 while they are where they were.
std::atomic<int> kept[3] = {-1, -1, -1};
std::atomic<screen_stream> current{screen_stream::output};
// The standard streams that outputs are noted on (plan), before route().
bool planned[3] = {false, false, false};
bool routed = false;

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

// Which standard streams the descriptors `carried` are files of.
std::pair<bool, bool> carriedStreams(const std::vector<int>& carried) {
	bool output = false, error = false;
	for (const int number : carried) {
		output = output || carries(number, STDOUT_FILENO);
		error = error || carries(number, STDERR_FILENO);
	}
	return {output, error};
}

// Where the text goes while `output` and `error` carry outputs.
screen_stream screenFor(bool output, bool error) {
	return output && error ? screen_stream::none : output ? screen_stream::error : screen_stream::output;
}

}  // namespace

void plan(const std::vector<int>& carried) {
	if (routed) return;
	const auto [output, error] = carriedStreams(carried);
	planned[STDOUT_FILENO] = planned[STDOUT_FILENO] || output;
	planned[STDERR_FILENO] = planned[STDERR_FILENO] || error;
	current = screenFor(planned[STDOUT_FILENO], planned[STDERR_FILENO]);
}

std::ostream* textStream() {
	// Once routed, standard output is where the text goes, whatever it is
	// now a copy of.
	if (routed) return &std::cout;
	return current == screen_stream::output ? &std::cout : current == screen_stream::error ? &std::cerr : nullptr;
}

std::ostream* errorStream() {
	if (routed) return &std::cerr;
	return !planned[STDERR_FILENO] ? &std::cerr : !planned[STDOUT_FILENO] ? &std::cout : nullptr;
}

bool route(const std::vector<int>& carried) {
	const auto [output, error] = carriedStreams(carried);
	// A stream that could not be moved keeps the text off it as planned.
	const auto moved = [&](bool done) {
		if (!done) return false;
		routed = true;
		current = screenFor(output, error);
		return true;
	};
	if (!output && !error) return moved(true);
	// What the streams hold goes where it was meant to go.
	std::cout.flush();
	std::cerr.flush();
	std::fflush(nullptr);
	if (output && error) {
		const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
		if (null < 0) return false;
		const bool done = move(STDOUT_FILENO, null) && move(STDERR_FILENO, null);
		const int error_number = errno;
		::close(null);
		errno = error_number;
		return moved(done);
	}
	// Both moves take the other stream as it still is.
	return moved(output ? move(STDOUT_FILENO, STDERR_FILENO) : move(STDERR_FILENO, STDOUT_FILENO));
}

int original(int number) { return number >= 0 && number < 3 && kept[number] >= 0 ? kept[number].load() : number; }

int duplicate(int number) { return ::fcntl(original(number), F_DUPFD_CLOEXEC, first_free); }

screen_stream screen() { return current; }

}  // namespace standard_streams
