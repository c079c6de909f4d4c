/*
 * Adapts zlib to the gzip member reader and block writer frames. gzip_reader inflates and
 * gzip_writer deflates, and each keeps one z_stream from construction to destruction. decode and
 * compress take the caller's pointers and counts by reference, move them past what zlib consumed
 * and produced, and return a step. gzipInput and gzipOutput return each one as a shared codec.
 */
#include "utils/block_writer.h"
#include "utils/member_reader.h"
#include "utils/stream_codec.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace {

class gzip_reader : public member_reader {
public:
	gzip_reader(std::streambuf& file, const std::string& filename) : member_reader(file, filename, "gzip") {
		// 15-bit window, gzip wrapper only (+16): a zlib or raw stream in a
		// .gz file is corrupt, as for the gzip tool.
		if (inflateInit2(&zs, 15 + 16) != Z_OK) fail(outOfMemory(filename));
	}
	~gzip_reader() override { inflateEnd(&zs); }

protected:
	// Counts are passed through as given. For example, with inAvail 100, if zlib leaves avail_in
	// at 40, then in moves forward 60 bytes and inAvail becomes 40.
	step decode(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, std::string& detail) override {
		zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
		zs.avail_in = static_cast<uInt>(inAvail);
		zs.next_out = reinterpret_cast<Bytef*>(out);
		zs.avail_out = static_cast<uInt>(outAvail);
		const int ret = inflate(&zs, Z_NO_FLUSH);
		in += inAvail - zs.avail_in;
		out += outAvail - zs.avail_out;
		inAvail = zs.avail_in;
		outAvail = zs.avail_out;
		switch (ret) {
		case Z_STREAM_END: return step::member_end;
		case Z_OK:
		// Z_BUF_ERROR means no progress was possible with the buffers given, and that is not
		// fatal. Treated as progress, the caller can supply more input or output room.
		case Z_BUF_ERROR: return step::progress;
		case Z_NEED_DICT: detail = "a preset dictionary is needed"; return step::failure;
		case Z_MEM_ERROR: detail = "out of memory"; return step::failure;
		default: detail = zs.msg ? zs.msg : "zlib error " + std::to_string(ret); return step::failure;
		}
	}
	// inflateReset keeps the allocated state and window, and readies the same stream for the next
	// concatenated member.
	void restart() override { inflateReset(&zs); }

private:
	z_stream zs{};
};

class gzip_writer : public block_writer {
public:
	gzip_writer(std::streambuf& file, const std::string& filename) : block_writer(file, filename) {
		// Level 6, deflate, 15-bit window with a gzip header (+16), memory
		// level 8, default strategy: zlib writes no name and time 0.
		if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			fail(outOfMemory(name()));
	}
	~gzip_writer() override { deflateEnd(&zs); }

protected:
	step compress(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, bool finishing) override {
		// z_stream counts are uInt. A larger buffer gets UINT_MAX bytes per call, and the rest
		// waits for a later call.
		const uInt inGiven = static_cast<uInt>(std::min<size_t>(inAvail, UINT_MAX));
		const uInt outGiven = static_cast<uInt>(std::min<size_t>(outAvail, UINT_MAX));
		zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
		zs.avail_in = inGiven;
		zs.next_out = reinterpret_cast<Bytef*>(out);
		zs.avail_out = outGiven;
		const int ret = deflate(&zs, finishing ? Z_FINISH : Z_NO_FLUSH);
		in += inGiven - zs.avail_in;
		// The count is reduced by what was used rather than set from avail_in. This keeps any
		// remainder beyond the UINT_MAX clamp.
		inAvail -= inGiven - zs.avail_in;
		out += outGiven - zs.avail_out;
		outAvail -= outGiven - zs.avail_out;
		switch (ret) {
		case Z_STREAM_END: return step::stream_end;
		case Z_OK:
		case Z_BUF_ERROR: return step::progress;
		default: return step::failure;
		}
	}

private:
	z_stream zs{};
};

}

std::shared_ptr<input_codec> gzipInput(std::streambuf& file, const std::string& filename) {
	return std::make_shared<gzip_reader>(file, filename);
}

std::shared_ptr<output_codec> gzipOutput(std::streambuf& file, const std::string& filename) {
	return std::make_shared<gzip_writer>(file, filename);
}
