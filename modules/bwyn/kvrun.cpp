#include "kvrun.h"
#include "sturdyread.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <utility>

namespace bwyn {

namespace {

// Does the line, read from its first "<", begin with str? Only tags are
// searched for, so a str that is not a tag matches nothing.
bool startsWithTag(const std::string& line, const std::string& str) {
	if (str.empty() || str[0] != '<') return false;
	const std::size_t open = line.find('<');
	if (open == std::string::npos || line.size() - open < str.size()) return false;
	return line.compare(open, str.size(), str) == 0;
}

bool holds(const std::string& line, const char* text) {
	return line.find(text) != std::string::npos;
}

// Why a file of this kind is no run file to read, or nullptr. A folder
// opens for reading and then reads as an empty file. Every search returns
// to where it began, which a pipe cannot (each lookup then finds nothing,
// and a run of no iterations passes for one), and a device may never end.
const char* refusalOf(const struct stat& st) {
	if (S_ISDIR(st.st_mode)) return ": it is a folder";
	if (S_ISREG(st.st_mode)) return nullptr;
	if (S_ISFIFO(st.st_mode)) return ": it is a pipe, which cannot be searched; save it to a file first";
	if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
		return ": it is a device, which cannot be searched; save it to a file first";
	return ": it is not a regular file, and cannot be searched; save it to a file first";
}

// The descriptor of the run file named, or -1 and the reason it is
// refused ("" where it cannot be opened at all). The name is opened first
// and only the descriptor is asked what it is: a name asked about and then
// opened can be swapped in between, for a fifo whose open waits for a
// writer or a link to a device that never ends. O_NONBLOCK lets the open
// of a fifo return at once; O_NOCTTY keeps a terminal from becoming the
// host's controlling one.
int openForSearching(const std::string& name, const char*& refusal) {
	const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd < 0) {
		refusal = "";
		return -1;
	}
	struct stat st {};
	refusal = ::fstat(fd, &st) == 0 ? refusalOf(st) : "";
	if (!refusal) {
		// Reads of the file then block as after a plain open (a network or
		// user-space file system may answer a nonblocking read with EAGAIN).
		const int flags = ::fcntl(fd, F_GETFL);
		if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = "";
	}
	if (refusal) {
		::close(fd);
		return -1;
	}
	return fd;
}

}  // namespace

KvRun::KvRun(std::string f) : fname(std::move(f)) {
	const char* refusal = nullptr;
	const int fd = openForSearching(fname, refusal);
	if (fd >= 0) {
		// The buffer owns the descriptor from here on and closes it.
		try {
			file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
		} catch (...) {
			::close(fd);
			throw;
		}
		if (file->is_open()) {
			iterfile.rdbuf(file.get());
		} else {
			file.reset();
			::close(fd);
			refusal = "";
		}
	}
	// A file that holds nothing is no run: without a word it would give the
	// single-population state, an empty list or an empty copy.
	if (!refusal && iterfile.peek() == std::istream::traits_type::eof()) {
		throwIfUnreadable();
		refusal = ": it is empty";
	}
	if (refusal) {
		std::cerr << "Can't open input file " << fname << refusal << std::endl;
		throw std::string("Unable to open file");
	}
}

KvRun::~KvRun() = default;

const std::string& KvRun::name() const {
	return fname;
}

void KvRun::throwIfUnreadable() const {
	// The stream sets badbit, not just failbit, when the read itself fails.
	if (iterfile.bad()) throw std::string("Unable to read file " + fname);
}

bool KvRun::readLine(std::string& line) {
	if (sturdyRead(iterfile, line)) return true;
	throwIfUnreadable();
	return false;
}

std::string KvRun::getLine() {
	std::string line;
	if (!readLine(line)) line.clear();
	return line;
}

std::streampos KvRun::gotoLineContaining(const std::string& str, bool getlast) {
	std::streampos found = -1;
	std::string line;
	for (;;) {
		const std::streampos start = iterfile.tellg();
		if (!readLine(line)) break;
		if (startsWithTag(line, str)) {
			found = start;
			if (!getlast) break;
		}
	}
	if (found == std::streampos(-1)) return found;
	iterfile.clear();
	iterfile.seekg(found);
	return found;
}

std::streampos KvRun::getLineContaining(const std::string& str, bool getlast) {
	// A failed reader stands at the end, where no search finds anything, so
	// clearing it first changes no result and gives a position to return to.
	iterfile.clear();
	const std::streampos before = iterfile.tellg();
	const std::streampos found = gotoLineContaining(str, getlast);
	returnTo(before);
	return found;
}

std::streampos KvRun::gotoNextLineContaining(const std::string& str, bool getlast) {
	getLine();
	return gotoLineContaining(str, getlast);
}

std::streampos KvRun::startAt(std::streampos itstart) {
	iterfile.clear();
	if (std::streamoff(itstart) < 0) return iterfile.tellg();
	iterfile.seekg(itstart);
	return itstart;
}

void KvRun::returnTo(std::streampos pos) {
	iterfile.clear();
	iterfile.seekg(pos);
}

std::string KvRun::getParam(const std::string& tag, std::streampos itstart) {
	const std::string startTag = "<" + tag + ">";
	const std::string endTag = "</" + tag + ">";
	itstart = startAt(itstart);
	if (gotoLineContaining(startTag, false) == std::streampos(-1)) {
		std::cout << "Tag " << startTag << " not found in " << fname << std::endl;
		returnTo(itstart);
		throw std::string("Tag not found in file!");
	}
	const std::string line = getLine();
	const std::size_t from = line.find(startTag) + startTag.size();
	const std::size_t to = line.find(endTag, from);
	std::string value = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
	returnTo(itstart);
	return value;
}

std::string KvRun::getTree(std::streampos itstart) {
	itstart = startAt(itstart);
	std::string line;
	for (;;) {
		// A tree on a last line without a line end still counts: only a
		// read that yields nothing has passed every line.
		if (!readLine(line))
			throw std::string("Error in readtree: <Tree> does not appear to contain a newick tree!");
		const std::size_t open = line.find('(');
		if (open == std::string::npos) continue;
		const std::size_t close = line.find("</Tree>", open);
		std::string tree = line.substr(open, close == std::string::npos ? std::string::npos : close - open);
		returnTo(itstart);
		return tree;
	}
}

void KvRun::thin(long by, std::ostream& out) {
	iterfile.clear();
	const long step = by < 1 ? 1 : by;
	long finished = 0;
	std::string line;
	while (readLine(line)) {
		if (finished % step == 0 || holds(line, "</outputFile>")) out << line << '\n';
		if (holds(line, "</Iteration>")) ++finished;
		if (iterfile.eof()) break;
	}
	iterfile.clear();
}

void KvRun::rangeextract(long from, long to, std::ostream& out) {
	iterfile.clear();
	if (from < 0) from = 0;
	if (to < 0) to = 0;
	bool copying = true;
	long block = 0;
	std::string line;
	while (readLine(line)) {
		if (holds(line, "<Iteration>")) copying = block >= from && block <= to;
		if (holds(line, "</outputFile>")) {
			copying = true;
			out << line << '\n';
		} else if (copying) {
			out << line << '\n';
		}
		if (holds(line, "</Iteration>")) ++block;
		if (iterfile.eof()) break;
	}
	iterfile.clear();
}

bool KvRun::eof() const {
	return iterfile.eof();
}

void KvRun::clear() {
	iterfile.clear();
}

}  // namespace bwyn
