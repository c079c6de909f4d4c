#pragma once
// Output stream that compresses by the file name's ending ("gz", "bz2"),
// plain otherwise. A write failure (a full disk) throws myException naming
// the file, from the write that meets it or from close(), which flushes the
// compressor and checks the file: the owner closes the file to learn that
// it was written. A file left to the destructor is closed there; a failure
// then, which nobody can be told of, makes the run's outputs refused
// (staged_outputs::refuse). Not shared between threads.

#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <string>

class ofile : public boost::iostreams::filtering_ostream {
public:
	ofile();
	ofile(std::string filename, bool binary = false);
	~ofile() override;

	// staged: written under a temporary name that staged_outputs moves over
	// `filename` when the run succeeds (when staging is on); messages still
	// name `filename`.
	[[nodiscard]] bool open(std::string filename, bool binary = false, bool staged = false);
	void close();
	std::string name() const { return filename; }

	// Length-prefixed string record: int32 length, then the bytes.
	void writeString(std::string& str);

private:
	std::string filename;
	std::ofstream file;
};
