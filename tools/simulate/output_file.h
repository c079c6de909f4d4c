#pragma once
// One output file, plain or gzip-compressed, written through a buffer. A
// file that is not closed successfully is removed, so a failed run leaves
// no half-written output behind; every failure throws sim_error naming the
// file.

#include <cstdio>
#include <string>
#include <string_view>

namespace vksim {

class output_file {
public:
	output_file(std::string path, bool gzip);
	~output_file();
	output_file(const output_file&) = delete;
	output_file& operator=(const output_file&) = delete;

	void write(std::string_view text);
	void put(char c) { buffer.push_back(c); if (buffer.size() >= flush_size) flush(); }
	// Flushes and closes; throws when any write failed.
	void close();
	const std::string& path() const { return name; }

private:
	static constexpr size_t flush_size = 1 << 20;
	std::string name;
	std::string buffer;
	std::FILE* plain = nullptr;
	void* gz = nullptr;   // gzFile, kept opaque so zlib stays out of this header
	bool closed = false;

	void flush();
};

}
