#pragma once
// Output stream that compresses by the file name's ending ("gz", "bz2"),
// plain otherwise. A write failure (a full disk) throws myException naming
// the file, from the write that meets it or from close(), which flushes the
// compressor and checks the file: the owner closes the file to learn that
// it was written. A file left to the destructor is closed there; a failure
// then, which nobody can be told of, makes the run's outputs refused
// (staged_outputs::refuse). Not shared between threads.

#include <boost/iostreams/filtering_stream.hpp>
#include <string>

#include "utils/fd_writer.h"

class ofile : public boost::iostreams::filtering_ostream {
public:
	ofile();
	ofile(std::string filename, bool binary = false);
	~ofile() override;

	// staged: written under a temporary name that staged_outputs moves over
	// `filename` when the run succeeds (when staging is on); messages still
	// name `filename`. binary: the data are not text (the bytes are written
	// as they are either way). False, with errno, when the file cannot be
	// opened.
	[[nodiscard]] bool open(std::string filename, bool binary = false, bool staged = false);
	void close();
	std::string name() const { return filename; }

	// Length-prefixed string record: int32 length, then the bytes.
	void writeString(std::string& str);

private:
	std::string filename;
	fd_writer file;
};

// Opens a report named from the log's prefix (".snp.mm", ".snp.strand",
// ...). It is written in place, not staged: the reports of a run that
// fails say why it failed. One that cannot be opened throws myException
// naming it and the reason: a report asked for is an output of the run.
void openReport(ofile& fd, const std::string& name);
