#pragma once
// Byte engines behind ifile and ofile: plain, gzip and bzip2 readers and
// writers working directly on the file's stream buffer, and the two thin
// Boost.Iostreams devices that put them at the end of a filtering chain.
//
// The engines own every fault of the data they move: a corrupt or truncated
// compressed file, or a write that does not reach the disk, is recorded by
// the engine and thrown as myException naming the file, on the thread that
// reads or writes (ifile and ofile let it through to their caller). A
// reader with a fault throws it again at every later read, so a partial
// file never reads as a clean end of input; a writer with a fault drops
// what it is given and ofile::close throws the fault, so a failed write
// never closes as success. One engine belongs to one stream and one thread.

#include <boost/iostreams/categories.hpp>
#include <ios>
#include <memory>
#include <streambuf>
#include <string>

// The first fault of an engine, kept for every later call.
class codec_fault {
public:
	const std::string& fault() const { return text; }

protected:
	// Records the fault (the first one stays) and throws it.
	[[noreturn]] void fail(const std::string& message);
	// Throws the recorded fault, if any.
	void rethrowFault() const;

private:
	std::string text;
};

class input_codec : public codec_fault {
public:
	virtual ~input_codec() = default;
	// Up to n bytes of decoded data; -1 at the clean end of the file.
	virtual std::streamsize read(char* s, std::streamsize n) = 0;
};

class output_codec : public codec_fault {
public:
	virtual ~output_codec() = default;
	virtual void write(const char* s, std::streamsize n) = 0;
	// Writes out everything held back (compressor state and trailer).
	// Later calls do nothing.
	virtual void finish() = 0;
};

enum class stream_kind { plain, gzip, bzip2 };

// The compression chosen by the text after the last dot of the name.
stream_kind streamKind(const std::string& filename);

// Opens the file under an engine: in binary whenever the data are
// compressed, so that no byte of them is translated. False, with the file
// closed and its state cleared for the next try, when it cannot be opened.
template <class FileStream>
[[nodiscard]] bool openUnderCodec(FileStream& file, const std::string& filename, std::ios::openmode mode, bool binary,
                                  stream_kind kind) {
	if (binary || kind != stream_kind::plain) mode |= std::ios::binary;
	file.open(filename, mode);
	if (!file.is_open() || file.fail()) {
		file.close();
		file.clear();
		return false;
	}
	return true;
}

std::shared_ptr<input_codec> makeInputCodec(stream_kind kind, std::streambuf& file, const std::string& filename);
std::shared_ptr<output_codec> makeOutputCodec(stream_kind kind, std::streambuf& file, const std::string& filename);

std::shared_ptr<input_codec> plainInput(std::streambuf& file, const std::string& filename);
std::shared_ptr<input_codec> gzipInput(std::streambuf& file, const std::string& filename);
std::shared_ptr<input_codec> bzip2Input(std::streambuf& file, const std::string& filename);
std::shared_ptr<output_codec> plainOutput(std::streambuf& file, const std::string& filename);
std::shared_ptr<output_codec> gzipOutput(std::streambuf& file, const std::string& filename);
std::shared_ptr<output_codec> bzip2Output(std::streambuf& file, const std::string& filename);

// The texts of the engines' faults.
std::string corruptInput(const std::string& filename, const std::string& format, const std::string& detail);
std::string truncatedInput(const std::string& filename, const std::string& format);
std::string failedOutput(const std::string& filename);
std::string outOfMemory(const std::string& filename);

// Boost copies devices into the chain, so they share their engine.
struct codec_source {
	typedef char char_type;
	typedef boost::iostreams::source_tag category;
	std::shared_ptr<input_codec> codec;
	std::streamsize read(char* s, std::streamsize n) { return codec->read(s, n); }
};

struct codec_sink {
	typedef char char_type;
	typedef boost::iostreams::sink_tag category;
	std::shared_ptr<output_codec> codec;
	std::streamsize write(const char* s, std::streamsize n) {
		codec->write(s, n);
		return n;
	}
};

// Size of the chain's buffer and of the engines' own buffers: large enough
// that a read or write costs one system call per 128 KiB.
constexpr std::streamsize STREAM_BUFFER_SIZE = 1 << 17;

// Completes the chain of `stream` with the device `make` returns, whose
// engine reads or writes the file, and lets the engine's exceptions through
// the stream (which would otherwise turn them into badbit). An engine that
// cannot start (out of memory) throws, after `release` closed the file.
template <class Stream, class Make, class Release>
void attachCodec(Stream& stream, Make make, Release release) {
	try {
		stream.push(make(), STREAM_BUFFER_SIZE);
	} catch (...) {
		release();
		throw;
	}
	stream.exceptions(std::ios::badbit);
}
