#include "utils/lfile.h"

#include "utils/futils.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

lfile LOG;
time_t START_DATE = 0;

namespace {

// Warnings and the fatal error share one lock so that a fatal message is
// never interleaved with a warning of another thread. error() keeps it for
// good: whoever comes second waits until the process is gone.
std::mutex& alertMutex() {
	static std::mutex m;
	return m;
}

// A fatal error raised while a fatal error is being written (a failing
// stream inside error itself) must not wait on its own lock.
thread_local bool inError = false;

}

lfile::lfile() : verboseC(true), verboseL(true) {}

lfile::~lfile() { stream.close(); }

bool lfile::open(std::string name) {
	filename = std::move(name);
	if (futils::extensionFile(filename) != "log") filename += ".log";
	if (stream.is_open()) stream.close();
	stream.open(filename, std::ios::out | std::ios::trunc);
	// Writes attempted before the log existed left the stream failed.
	if (stream.is_open()) stream.clear();
	else stream.setstate(std::ios::failbit);
	return !stream.fail() && !stream.bad();
}

void lfile::close() { stream.close(); }

std::string lfile::name() const { return filename; }

std::string lfile::getPrefix() const {
	const size_t dot = filename.find_last_of('.');
	return dot == std::string::npos ? filename : filename.substr(0, dot);
}

void lfile::print(std::string s) {
	if (verboseL) stream << s << std::flush;
	if (verboseC) std::cout << s << std::flush;
}

void lfile::println(std::string s) {
	if (verboseL) stream << s << std::endl;
	if (verboseC) std::cout << s << std::endl;
}

void lfile::printL(std::string s) {
	if (verboseL) stream << s << std::flush;
}

void lfile::printlnL(std::string s) {
	if (verboseL) stream << s << std::endl;
}

void lfile::printC(std::string s) {
	if (verboseC) std::cout << s << std::flush;
}

void lfile::printlnC(std::string s) {
	if (verboseC) std::cout << s << std::endl;
}

void lfile::warning(std::string s) {
	std::lock_guard<std::mutex> lock(alertMutex());
	// The leading line end closes a progress counter rewritten after '\r'.
	std::cout << std::endl << "\033[33mWARNING:\033[0m " << s << std::endl;
	if (verboseL) stream << std::endl << "WARNING: " << s << std::endl;
}

void lfile::error(std::string s) {
	if (inError) std::_Exit(1);
	inError = true;
	alertMutex().lock();
	std::cout << std::endl << "\033[33mERROR:\033[0m " << s << std::endl;
	if (verboseL) stream << std::endl << "ERROR: " << s << std::endl;
	stream.close();
	std::cout.flush();
	std::cerr.flush();
	std::fflush(nullptr);
	// Other threads may still be running: static destructors must not run
	// under them, so leave without exit()'s clean-up.
	std::_Exit(1);
}
