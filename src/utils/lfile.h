#pragma once
// The run's log: one global instance, LOG, through which every part of
// vorsken talks to its user (screen, log file, or both). Fatal errors end
// the process through LOG.error.
//
// Threads: print* hold no lock (workers print only under their stage's
// progress mutex); warning and error are serialised internally, and error
// runs once even when several workers fail together.

#include <ctime>
#include <exception>
#include <fstream>
#include <string>
#include <utility>

class lfile {
public:
	lfile();
	~lfile();

	[[nodiscard]] bool open(std::string name);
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

	void muteL() { verboseL = false; }
	void unmuteL() { verboseL = true; }
	void muteC() { verboseC = false; }
	void unmuteC() { verboseC = true; }

private:
	std::string filename;
	std::ofstream stream;
	bool verboseC;
	bool verboseL;
};

// Numeric failures in the graphs and models and unreadable graph records.
class myException : public std::exception {
public:
	explicit myException(std::string msg) : message(std::move(msg)) {}
	~myException() noexcept override = default;
	const char* what() const noexcept override { return message.c_str(); }

private:
	std::string message;
};

extern lfile LOG;
// Start of the run in seconds since the epoch, set first thing by main.
extern time_t START_DATE;
