/*
 * Wraps a zlib gzFile for line reading: the constructor opens it or throws, next gathers one line
 * from fixed-size chunks, and the destructor closes it. The splitters return views into the
 * caller's text, so fields stay valid only until that text changes.
 */
#include "line_reader.h"

#include "score_error.h"

#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace vkscore {

line_reader::line_reader(std::string path) : name(std::move(path)) {
	gz = gzopen(name.c_str(), "rb");
	if (!gz) throw score_error(name + ": cannot open: " + std::strerror(errno));
	// gzbuffer takes effect only before the first read, which is why it is called here.
	gzbuffer(static_cast<gzFile>(gz), 1 << 17);
}

line_reader::~line_reader() {
	gzclose(static_cast<gzFile>(gz));
}

bool line_reader::next(std::string& line) {
	line.clear();
	char buf[1 << 16];
	gzFile f = static_cast<gzFile>(gz);
	bool any = false;
	// A line longer than buf arrives in several gzgets calls, appended until one ends with a
	// newline. A last line without a newline is still returned.
	while (gzgets(f, buf, sizeof buf)) {
		any = true;
		const size_t n = std::strlen(buf);
		if (n > 0 && buf[n - 1] == '\n') {
			line.append(buf, n - 1);
			break;
		}
		line.append(buf, n);
	}
	// The error check runs after the loop so that a damaged stream throws instead of passing for
	// the end of the file.
	int code = Z_OK;
	const char* msg = gzerror(f, &code);
	if (code != Z_OK && code != Z_STREAM_END) throw score_error(name + ": read failed after line " + std::to_string(number) + ": " + msg);
	if (!any) return false;
	if (!line.empty() && line.back() == '\r') line.pop_back();
	// The count rises only for returned lines, so where() names the line just read.
	++number;
	return true;
}

std::string line_reader::where(const std::string& message) const {
	return name + ":" + std::to_string(number) + ": " + message;
}

void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
	fields.clear();
	size_t i = 0;
	while (i < line.size()) {
		while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
		if (i == line.size()) break;
		const size_t start = i;
		while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
		fields.push_back(line.substr(start, i - start));
	}
}

void split_on(std::string_view text, char sep, std::vector<std::string_view>& fields) {
	fields.clear();
	size_t from = 0;
	while (true) {
		const size_t at = text.find(sep, from);
		if (at == std::string_view::npos) {
			fields.push_back(text.substr(from));
			return;
		}
		fields.push_back(text.substr(from, at - from));
		from = at + 1;
	}
}

}
