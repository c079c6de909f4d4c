#pragma once
// Cursor over a run file of the population-structure sampler: a header of
// parameter lines, one <Iteration> block per recorded iteration and a
// closing </outputFile> line. Every operation moves (or restores) the one
// stream position, so a KvRun belongs to one thread at a time. Failures
// are thrown as std::string.

#include <fstream>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace bwyn {

class KvRun {
public:
	// Throws "Unable to open file" (after a line on standard error naming
	// the file) also for a folder, for a file that holds nothing and for
	// what is not a regular file (a pipe, a device: the searches go back
	// and forth in the file), and "Unable to read file <name>" when its
	// first read fails. The name is opened once; what that open reached is
	// what is judged and then read.
	explicit KvRun(std::string f);
	~KvRun();
	KvRun(const KvRun&) = delete;
	KvRun& operator=(const KvRun&) = delete;

	// The file name given to the constructor.
	const std::string& name() const;

	// Every operation that reads throws "Unable to read file <name>" when
	// the file cannot be read (rather than take the failure for its end).

	// The next line without its line end; empty when nothing was read.
	std::string getLine();

	// Position of the next line (or, with getlast, the last one) whose text
	// from its first "<" begins with str, and the reader left there; -1
	// when none matches, the reader then at the end in a failed state.
	std::streampos gotoLineContaining(const std::string& str, bool getlast);
	// The same search, the reader then back where it was.
	std::streampos getLineContaining(const std::string& str, bool getlast);
	// Skips the current line, then searches.
	std::streampos gotoNextLineContaining(const std::string& str, bool getlast);

	// Value of parameter tag on the first line at or after itstart (the
	// current position when negative) holding its start tag; the reader is
	// left at itstart. Throws "Tag not found in file!".
	[[nodiscard]] std::string getParam(const std::string& tag, std::streampos itstart);
	// Newick text of the first line at or after itstart holding a "(".
	[[nodiscard]] std::string getTree(std::streampos itstart);

	// Copy the file from the current position to out, keeping every by-th
	// iteration block, or the blocks numbered from to to.
	void thin(long by, std::ostream& out);
	void rangeextract(long from, long to, std::ostream& out);

	bool eof() const;
	void clear();

private:
	// sturdyRead on the file; throws on a read error.
	bool readLine(std::string& line);
	void throwIfUnreadable() const;
	// Move to itstart, or take the current position when it is negative.
	std::streampos startAt(std::streampos itstart);
	void returnTo(std::streampos pos);

	std::string fname;
	// Reads the descriptor the constructor opened and checked; owns it.
	std::unique_ptr<std::filebuf> file;
	std::istream iterfile{nullptr};
};

}  // namespace bwyn
