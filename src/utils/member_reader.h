#pragma once
// Common read loop of the gzip and bzip2 input engines. A compressed file
// is one or more members (gzip members, as written by bgzip, or bzip2
// streams), decoded one after another to the end of the file; zero bytes
// after the last member are tape padding and are skipped. Any other fault
// (bad data, garbage after a member, end of file inside a member, an empty
// file) is recorded and thrown, naming the file (stream_codec.h).

#include "utils/stream_codec.h"

#include <string>
#include <vector>

class member_reader : public input_codec {
public:
	std::streamsize read(char* s, std::streamsize n) final;

protected:
	enum class step { progress, member_end, failure };

	member_reader(std::streambuf& file, std::string filename, std::string format);

	// Decodes from [in, in + inAvail) into [out, out + outAvail), advancing
	// both; on failure `detail` says why.
	virtual step decode(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, std::string& detail) = 0;
	// Readies the decoder for the next member.
	virtual void restart() = 0;

private:
	enum class state { member, boundary, padding, done };

	std::streambuf& file;
	std::string filename;
	std::string format;
	std::vector<char> buffer;	// [STREAM_BUFFER_SIZE] compressed bytes
	const char* inPtr = nullptr;
	size_t inAvail = 0;
	bool eof = false;
	state current = state::member;
};
