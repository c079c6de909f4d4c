#pragma once
// Common write loop of the gzip and bzip2 output engines: each compressor
// step fills a buffer that is emptied into the file at once, and finish()
// drives the compressor to the end of its stream (trailer included) once.
// A fault of the compressor, or a write that does not reach the file, is
// recorded and thrown, naming the file (stream_codec.h).

#include "utils/stream_codec.h"

#include <string>
#include <vector>

class block_writer : public output_codec {
public:
	void write(const char* s, std::streamsize n) final;
	void finish() final;

protected:
	enum class step { progress, stream_end, failure };

	block_writer(std::streambuf& file, std::string filename);
	const std::string& name() const { return filename; }

	// One compressor step from [in, in + inAvail) into [out, out + outAvail),
	// advancing both; `finishing` asks it to end the stream.
	virtual step compress(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, bool finishing) = 0;

private:
	step run(const char*& in, size_t& inAvail, bool finishing);

	std::streambuf& file;
	std::string filename;
	std::vector<char> buffer;	// [STREAM_BUFFER_SIZE] compressed bytes
	bool finished = false;
};
