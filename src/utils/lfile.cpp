#include "utils/lfile.h"

#include "utils/futils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>

#include "utils/staged_outputs.h"
#include "utils/standard_streams.h"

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

// Colour codes are for a person at a terminal; in a file they are noise.
// Asked each time: the screen text may have been moved to another stream.
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// An error line goes to standard error too, so that a run whose standard
// output goes to a file still says why it stopped; not when both streams
// are one file (a terminal, or 2>&1), where it would show twice.
bool stderrIsStdout() {
	struct stat out {}, err {};
	if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
	return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::string screenFailure() {
	const char* stream = standard_streams::screen() == standard_streams::screen_stream::error ? "standard error" : "standard output";
	return std::string("Impossible to write the screen output to ") + stream + ", check disk space and writing permissions";
}

std::string tag(const char* word) {
	return stdoutIsTerminal() ? std::string("\033[33m") + word + ":\033[0m " : std::string(word) + ": ";
}

}

lfile::lfile() : verboseC(true), verboseL(true) {}

lfile::~lfile() { file.close(); }

std::string lfile::fileName(const std::string& name) { return futils::extensionFile(name) == "log" ? name : name + ".log"; }

std::string lfile::prefixOf(const std::string& file) {
	const size_t dot = file.find_last_of('.');
	return dot == std::string::npos ? file : file.substr(0, dot);
}

bool lfile::open(std::string name) {
	filename = fileName(name);
	file.close();
	return openFile();
}

void lfile::hold(std::string name) {
	filename = fileName(name);
	file.close();
	held = true;
	heldText.str(std::string());
}

void lfile::holdScreen() { screenHeld = true; }

void lfile::releaseScreen() {
	if (!screenHeld) return;
	screenHeld = false;
	// Before the streams are routed, the text keeps off those that outputs
	// are noted on.
	if (std::ostream* out = standard_streams::textStream()) *out << heldScreen.str() << std::flush;
	heldScreen.str(std::string());
}

bool lfile::release(const std::vector<int>& carried) {
	std::vector<int> numbers = carried;
	if (const int number = futils::followLinks(filename).number; number >= 0) numbers.push_back(number);
	if (!standard_streams::route(numbers))
		throw myException(std::string("Impossible to move the screen text off the standard stream that an output is written to: ") + std::strerror(errno));
	releaseScreen();
	checkScreen();
	return openFile();
}

bool lfile::openFile() {
	held = false;
	// Writes attempted before the log existed left the stream failed.
	stream.clear();
	if (!file.open(futils::openDirect(filename))) stream.setstate(std::ios::failbit);
	opened = !stream.fail() && !stream.bad();
	if (opened) {
		stream << heldText.str() << std::flush;
		heldText.str(std::string());
		checkStream();
	}
	return opened;
}

void lfile::close() {
	if (!file.is_open()) return;
	if (!file.close()) stream.setstate(std::ios::badbit);
	checkStream();
	// Writes after the close are dropped, as before the open.
	opened = false;
}

void lfile::checkStream() {
	// Only a log that was opened can fail: writes before open are dropped.
	if (!opened) return;
	{
		std::lock_guard<std::mutex> lock(alertMutex());
		if (!opened || !stream.fail()) return;
		opened = false;
		stream.clear();
		file.close();
		verboseL = false;
	}
	fail("Impossible to write file [" + filename + "], check disk space and writing permissions");
}

void lfile::checkScreen() {
	// The failed stream stays failed: later writes to it do nothing.
	if (screenLost || !std::cout.fail()) return;
	if (screenLost.exchange(true)) return;
	fail(screenFailure());
}

void lfile::fail(const std::string& message) {
	{
		std::lock_guard<std::mutex> lock(alertMutex());
		if (failure.empty()) failure = message;
	}
	// A destructor or a catch block writing while another failure unwinds:
	// that failure ends the run, and the fault stays recorded for the top.
	if (std::uncaught_exceptions() == 0) throw myException(message);
}

std::string lfile::fault() {
	std::cout.flush();
	try {
		checkScreen();
	} catch (const myException&) {
		// Recorded: returned below.
	}
	std::lock_guard<std::mutex> lock(alertMutex());
	return failure;
}

void lfile::endAfterScreen() {
	std::cout.flush();
	if (!std::cout.fail()) std::exit(0);
	std::cerr << screenFailure() << std::endl;
	std::exit(1);
}

std::string lfile::name() const { return filename; }

std::string lfile::getPrefix() const { return prefixOf(filename); }

void lfile::print(std::string s) {
	if (verboseL) {
		logStream() << s << std::flush;
		checkStream();
	}
	if (verboseC) {
		screen() << s << std::flush;
		checkScreen();
	}
}

void lfile::println(std::string s) {
	if (verboseL) {
		logStream() << s << std::endl;
		checkStream();
	}
	if (verboseC) {
		screen() << s << std::endl;
		checkScreen();
	}
}

void lfile::printL(std::string s) {
	if (verboseL) {
		logStream() << s << std::flush;
		checkStream();
	}
}

void lfile::printlnL(std::string s) {
	if (verboseL) {
		logStream() << s << std::endl;
		checkStream();
	}
}

void lfile::printC(std::string s) {
	if (verboseC) {
		screen() << s << std::flush;
		checkScreen();
	}
}

void lfile::printlnC(std::string s) {
	if (verboseC) {
		screen() << s << std::endl;
		checkScreen();
	}
}

void lfile::alert(const std::string& line) {
	std::cout << line << std::endl;
	if (!stderrIsStdout()) std::cerr << line << std::endl;
}

std::string lfile::forScreen(const std::string& text) {
	if (stdoutIsTerminal()) return text;
	std::string plain;
	plain.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
			size_t j = i + 2;
			while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
			if (j < text.size() && text[j] == 'm') {
				i = j;
				continue;
			}
		}
		plain += text[i];
	}
	return plain;
}

void lfile::warning(std::string s) {
	{
		std::lock_guard<std::mutex> lock(alertMutex());
		// The leading line end closes a progress counter rewritten after '\r'.
		screen() << std::endl << tag("WARNING") << s << std::endl;
		if (verboseL) logStream() << std::endl << "WARNING: " << s << std::endl;
	}
	// Outside the lock: a failed log ends the run through error, which takes it.
	checkStream();
	checkScreen();
}

void lfile::error(std::string s) {
	if (inError) std::_Exit(1);
	inError = true;
	alertMutex().lock();
	// Results of a failed run never replace earlier ones; a name of the run
	// that stays is named.
	s += staged_outputs::discard();
	// Held screen text first: it leads to the failure, which ends a run
	// that writes no output to a standard stream.
	releaseScreen();
	std::ostream* out = standard_streams::textStream();
	std::ostream* err = standard_streams::errorStream();
	if (out) *out << std::endl << tag("ERROR") << s << std::endl;
	if (err && err != out && !stderrIsStdout()) *err << "ERROR: " << s << std::endl;
	if (verboseL) stream << std::endl << "ERROR: " << s << std::endl;
	file.close();
	std::cout.flush();
	std::cerr.flush();
	std::fflush(nullptr);
	// Other threads may still be running: static destructors must not run
	// under them, so leave without exit()'s clean-up.
	std::_Exit(1);
}

std::string failureText() {
	try {
		throw;
	} catch (const std::bad_alloc&) {
		return "Not enough memory to go on with this input: use a smaller input or more memory";
	} catch (const std::exception& e) {
		return e.what();
	} catch (...) {
		return "Unknown error";
	}
}
