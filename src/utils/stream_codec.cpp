/*
 * Chooses a compression engine from the file name and builds the matching reader or writer over
 * the file's stream buffer. codec_fault keeps the first fault message so that every later call can
 * throw it again. The message helpers give each engine the same fault texts. The plain reader and
 * writer pass bytes straight through the buffer, with no state of their own beyond the buffer and
 * the name.
 */
#include "utils/stream_codec.h"

#include "utils/futils.h"
#include "utils/lfile.h"

stream_kind streamKind(const std::string& filename) {
	// Any other extension, including none at all, falls through to plain.
	const std::string ext = futils::extensionFile(filename);
	if (ext == "gz") return stream_kind::gzip;
	if (ext == "bz2") return stream_kind::bzip2;
	return stream_kind::plain;
}

std::shared_ptr<input_codec> makeInputCodec(stream_kind kind, std::streambuf& file, const std::string& filename) {
	switch (kind) {
	case stream_kind::gzip: return gzipInput(file, filename);
	case stream_kind::bzip2: return bzip2Input(file, filename);
	// The default branch covers stream_kind::plain and any other value of the enum.
	default: return plainInput(file, filename);
	}
}

std::shared_ptr<output_codec> makeOutputCodec(stream_kind kind, std::streambuf& file, const std::string& filename) {
	switch (kind) {
	case stream_kind::gzip: return gzipOutput(file, filename);
	case stream_kind::bzip2: return bzip2Output(file, filename);
	default: return plainOutput(file, filename);
	}
}

void codec_fault::fail(const std::string& message) {
	// Only the first message is kept: a later fail() with a different text throws the first one
	// again.
	if (text.empty()) text = message;
	throw myException(text);
}

void codec_fault::rethrowFault() const {
	if (!text.empty()) throw myException(text);
}

std::string corruptInput(const std::string& filename, const std::string& format, const std::string& detail) {
	return "File [" + filename + "] is corrupt: invalid " + format + " data (" + detail + ")";
}

std::string truncatedInput(const std::string& filename, const std::string& format) {
	return "File [" + filename + "] is truncated: its " + format + " data ends unexpectedly";
}

std::string failedOutput(const std::string& filename) {
	return "Impossible to write file [" + filename + "], check disk space and writing permissions";
}

std::string outOfMemory(const std::string& filename) { return "Out of memory when opening [" + filename + "]"; }

namespace {

class plain_reader : public input_codec {
public:
	explicit plain_reader(std::streambuf& f) : file(f) {}
	std::streamsize read(char* s, std::streamsize n) override {
		// sgetn returns 0 at the end of the buffer, which becomes the -1 that read() promises for
		// a clean end; this reader never records a fault.
		const std::streamsize got = file.sgetn(s, n);
		return got > 0 ? got : -1;
	}

private:
	std::streambuf& file;
};

class plain_writer : public output_codec {
public:
	plain_writer(std::streambuf& f, std::string name) : file(f), filename(std::move(name)) {}
	void write(const char* s, std::streamsize n) override {
		// Once a fault is recorded, later writes are dropped without throwing again. A short sputn
		// records failedOutput and throws it.
		if (fault().empty() && file.sputn(s, n) != n) fail(failedOutput(filename));
	}
	// Nothing is held back, so there is nothing to write out.
	void finish() override {}

private:
	std::streambuf& file;
	std::string filename;
};

}

std::shared_ptr<input_codec> plainInput(std::streambuf& file, const std::string&) {
	return std::make_shared<plain_reader>(file);
}

std::shared_ptr<output_codec> plainOutput(std::streambuf& file, const std::string& filename) {
	return std::make_shared<plain_writer>(file, filename);
}
