#pragma once
// The run's log: one global instance, LOG, through which every part of
// vorsken talks to its user (screen, log file, or both). Fatal errors end
// the process through LOG.error, which only the top of the program calls
// (main, the mode driver, the option and file checks): the layers below
// throw myException. An error also goes to standard error unless that is the
// screen stream itself; the colour codes of the WARNING and ERROR tags are
// written only to a terminal. The screen text is held, as the log is, from
// the reading of the command line until the run's files are checked: an
// output written to standard output or error takes that stream, and the
// text then goes to the other one, or only to the log when both carry
// outputs (standard_streams). A log write that fails (a full disk) is
// recorded and thrown as myException on the thread that wrote, as a failed
// output stream is; later writes to the file are dropped, and the top of
// the program refuses to report success for a run whose log was lost
// (fault()), also where the exception could not be thrown (a write during
// the unwinding of another failure). Standard output is held to the same
// rule: a screen write that fails (a full device) is recorded and thrown
// once; later screen writes are dropped.
//
// Threads: print* hold no lock (workers print only under their stage's
// progress mutex); warning and error are serialised internally, and error
// runs once even when several workers fail together; a failed write is
// recorded once, under the same lock.

#include <atomic>
#include <ctime>
#include <iostream>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utils/fd_writer.h"

class lfile {
public:
	lfile();
	~lfile();

	[[nodiscard]] bool open(std::string name);
	// The log in two steps, so that its file is compared with every input
	// and output before it is truncated: hold names it and keeps what is
	// written to it in memory; release opens the file and writes that
	// (false when it cannot be opened). A run that ends while its log is
	// held writes no log file. release first moves the program's text off
	// the standard streams that the own descriptors `carried` (those that
	// outputs are written through), or the log itself, are files of, then
	// lets go of the screen text held.
	void hold(std::string name);
	[[nodiscard]] bool release(const std::vector<int>& carried = {});
	// Screen text is held from here until release. A run that ends before
	// it, or a refusal written straight to the streams, lets it go first
	// (releaseScreen), to standard output.
	void holdScreen();
	void releaseScreen();
	// The file that open(name) writes: name with ".log" added unless its
	// extension is exactly "log"; and the prefix of the report files named
	// from it.
	static std::string fileName(const std::string& name);
	static std::string prefixOf(const std::string& file);
	void close();
	std::string name() const;
	std::string getPrefix() const;

	void print(std::string s);
	void println(std::string s);
	void printL(std::string s);
	void printlnL(std::string s);
	void printC(std::string s);
	void printlnC(std::string s);

	void warning(std::string s);
	[[noreturn]] void error(std::string s);

	// A line for the user before the log exists (a refused command line):
	// to standard output, and to standard error too unless both are one
	// file.
	static void alert(const std::string& line);
	// Text for standard output: as given on a terminal, without its colour
	// codes ("\033[...m") otherwise.
	static std::string forScreen(const std::string& text);

	// The failed write's message once a write to the log file or to the
	// screen failed (the screen is flushed first); empty otherwise.
	std::string fault();

	// Ends the process after an information option (--help, ...): status 0,
	// or 1 with a message on standard error when the screen output could
	// not be written.
	[[noreturn]] static void endAfterScreen();

	void muteL() { verboseL = false; }
	void unmuteL() { verboseL = true; }
	void muteC() { verboseC = false; }
	void unmuteC() { verboseC = true; }

private:
	std::string filename;
	fd_writer file;  // the log file, written through the descriptor that opened it
	std::ostream stream{&file};
	bool held = false;       // named, not yet opened: writes go to heldText
	std::ostringstream heldText;
	std::ostream& logStream() { return held ? static_cast<std::ostream&>(heldText) : stream; }
	bool screenHeld = false;  // screen text goes to heldScreen until release
	std::ostringstream heldScreen;
	std::ostream& screen() { return screenHeld ? static_cast<std::ostream&>(heldScreen) : std::cout; }
	// Opens the log file and writes what was held for it.
	bool openFile();
	bool verboseC;
	bool verboseL;
	std::atomic<bool> opened = false;  // open succeeded: from then on a failed write is a fault
	std::atomic<bool> screenLost = false;  // a screen write failed: recorded once, the screen left alone
	std::string failure;  // the first fault's message, under the alert lock

	// Records a failed write to the opened log and throws it, unless an
	// exception is already unwinding this thread.
	void checkStream();
	// The same for standard output.
	void checkScreen();
	// Records the fault `message` (the first one is kept) and throws it,
	// unless an exception is already unwinding this thread.
	void fail(const std::string& message);
};

// Every failure below the top of the program: numeric failures in the
// graphs and models, unreadable input files (the message names the file and
// the line or record), outputs that cannot be written.
class myException : public std::exception {
public:
	explicit myException(std::string msg) : message(std::move(msg)) {}
	~myException() noexcept override = default;
	const char* what() const noexcept override { return message.c_str(); }

private:
	std::string message;
};

// The text of the exception being handled, as the user sees it; called
// from a catch block by the code that ends the run.
std::string failureText();

extern lfile LOG;
// Start of the run in seconds since the epoch, set first thing by main.
extern time_t START_DATE;
