#pragma once
// Input stream that decompresses by the file name's ending: "gz" (gzip,
// concatenated members read to the end) and "bz2" (bzip2, concatenated
// streams read to the end); any other name is read as plain bytes.
// A corrupt or truncated compressed file throws myException naming the
// file from the read that meets the fault, and from every read after it: it
// never reads as a clean end. Not shared between threads.

#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>
#include <string>

class ifile : public boost::iostreams::filtering_istream {
public:
	ifile();
	ifile(std::string filename, bool binary = false);
	~ifile() override;

	[[nodiscard]] bool open(std::string filename, bool binary = false);
	void close();
	std::string name() const { return filename; }

	// Length-prefixed string record: int32 length, then the bytes. False on
	// a short read or a negative length; the text is then unchanged.
	[[nodiscard]] bool readString(std::string& str);

private:
	std::string filename;
	std::ifstream file;
};
