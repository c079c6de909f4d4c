/*
 * Buffers text and writes it to a plain or gzip file, keeping the file only if close succeeds.
 * write appends and flushes once flush_size is reached; close flushes, closes and marks the file
 * closed. The destructor of an unclosed file closes and removes it, so an exception thrown
 * mid-write leaves no partial file.
 */
#include "output_file.h"

#include "sim_options.h"

#include <cerrno>
#include <cstring>
#include <zlib.h>

namespace vksim {

output_file::output_file(std::string path, bool gzip) : name(std::move(path)) {
	// The "wb6" mode writes gzip at compression level 6.
	if (gzip) gz = gzopen(name.c_str(), "wb6");
	else plain = std::fopen(name.c_str(), "wb");
	if (!plain && !gz) throw sim_error("cannot create " + name + ": " + std::strerror(errno));
	buffer.reserve(flush_size + 4096);
}

output_file::~output_file() {
	if (closed) return;
	if (plain) std::fclose(plain);
	if (gz) gzclose(static_cast<gzFile>(gz));
	std::remove(name.c_str());
}

void output_file::write(std::string_view text) {
	buffer.append(text);
	if (buffer.size() >= flush_size) flush();
}

void output_file::flush() {
	if (buffer.empty()) return;
	bool ok;
	if (plain) ok = std::fwrite(buffer.data(), 1, buffer.size(), plain) == buffer.size();
	else ok = gzwrite(static_cast<gzFile>(gz), buffer.data(), static_cast<unsigned>(buffer.size())) == static_cast<int>(buffer.size());
	buffer.clear();
	// The buffer is cleared before throwing, so a failed chunk is never written again.
	if (!ok) throw sim_error("cannot write " + name);
}

void output_file::close() {
	flush();
	bool ok;
	if (plain) ok = std::fclose(plain) == 0;
	else ok = gzclose(static_cast<gzFile>(gz)) == Z_OK;
	plain = nullptr;
	gz = nullptr;
	if (!ok) {
		std::remove(name.c_str());
		closed = true;
		throw sim_error("cannot write " + name);
	}
	closed = true;
}

}
