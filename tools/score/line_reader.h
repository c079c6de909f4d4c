#pragma once
// Reads a text file line by line, plain or gzip-compressed (zlib reads
// plain files through unchanged), and splits lines into fields. Keeps the
// line number for messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkscore {

class line_reader {
public:
	explicit line_reader(std::string path);
	~line_reader();
	line_reader(const line_reader&) = delete;
	line_reader& operator=(const line_reader&) = delete;

	// Next line without its line end (and without a trailing '\r'); false at
	// the end of the file. Throws score_error on a read failure (for example
	// a truncated gzip stream).
	[[nodiscard]] bool next(std::string& line);
	uint64_t line_number() const { return number; }
	const std::string& path() const { return name; }
	// "path:line: " + message, for errors about the current line.
	std::string where(const std::string& message) const;

private:
	std::string name;
	void* gz = nullptr;  // gzFile
	uint64_t number = 0;
};

// Fields separated by blanks or tabs; empty fields are dropped.
void split_fields(std::string_view line, std::vector<std::string_view>& fields);
// Fields separated by one character, empty ones kept.
void split_on(std::string_view text, char sep, std::vector<std::string_view>& fields);

}
