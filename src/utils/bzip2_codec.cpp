/*
 * bzip2 decoding and encoding behind the two factory functions. The reader supplies single
 * decompression steps to member_reader, reports the end of a bzip2 stream as a member end, and can
 * restart with a fresh decompressor. The writer supplies compression steps to block_writer, which
 * calls it with finishing set until the stream ends. Each keeps its own bz_stream, set up in the
 * constructor and released in the destructor.
 */
#include "utils/block_writer.h"
#include "utils/member_reader.h"
#include "utils/stream_codec.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>

namespace {

std::string bzipFault(int code) {
	switch (code) {
	case BZ_DATA_ERROR: return "data integrity error";
	case BZ_DATA_ERROR_MAGIC: return "not a bzip2 stream";
	case BZ_MEM_ERROR: return "out of memory";
	default: return "bzip2 error " + std::to_string(code);
	}
}

class bzip2_reader : public member_reader {
public:
	bzip2_reader(std::streambuf& file, const std::string& filename) : member_reader(file, filename, "bzip2"), name(filename) {
		init();
	}
	~bzip2_reader() override { BZ2_bzDecompressEnd(&bs); }

protected:
	step decode(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, std::string& detail) override {
		bs.next_in = const_cast<char*>(in);
		bs.avail_in = static_cast<unsigned int>(inAvail);
		bs.next_out = out;
		bs.avail_out = static_cast<unsigned int>(outAvail);
		const int ret = BZ2_bzDecompress(&bs);
		in += inAvail - bs.avail_in;
		out += outAvail - bs.avail_out;
		// The counts are overwritten only after both pointers have advanced by the old count minus
		// what bzlib left.
		inAvail = bs.avail_in;
		outAvail = bs.avail_out;
		if (ret == BZ_STREAM_END) return step::member_end;
		if (ret == BZ_OK) return step::progress;
		detail = bzipFault(ret);
		return step::failure;
	}
	void restart() override {
		BZ2_bzDecompressEnd(&bs);
		init();
	}

private:
	// Normal (not small-memory) mode, quiet.
	void init() {
		// Null allocator fields make bzlib use its default malloc and free.
		bs = bz_stream{};
		if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) fail(outOfMemory(name));
	}

	std::string name;
	bz_stream bs{};
};

class bzip2_writer : public block_writer {
public:
	bzip2_writer(std::streambuf& file, const std::string& filename) : block_writer(file, filename) {
		// 900 000-byte blocks, work factor 30.
		if (BZ2_bzCompressInit(&bs, 9, 0, 30) != BZ_OK) fail(outOfMemory(name()));
	}
	~bzip2_writer() override { BZ2_bzCompressEnd(&bs); }

protected:
	step compress(const char*& in, size_t& inAvail, char*& out, size_t& outAvail, bool finishing) override {
		// The avail fields are unsigned int, so at most UINT_MAX bytes are offered per step;
		// block_writer::write keeps calling while input remains.
		const unsigned int inGiven = static_cast<unsigned int>(std::min<size_t>(inAvail, UINT_MAX));
		const unsigned int outGiven = static_cast<unsigned int>(std::min<size_t>(outAvail, UINT_MAX));
		bs.next_in = const_cast<char*>(in);
		bs.avail_in = inGiven;
		bs.next_out = out;
		bs.avail_out = outGiven;
		const int ret = BZ2_bzCompress(&bs, finishing ? BZ_FINISH : BZ_RUN);
		in += inGiven - bs.avail_in;
		// Subtracting what was consumed, rather than copying avail_in back, keeps any part beyond
		// the clamp.
		inAvail -= inGiven - bs.avail_in;
		out += outGiven - bs.avail_out;
		outAvail -= outGiven - bs.avail_out;
		if (ret == BZ_STREAM_END) return step::stream_end;
		if (ret == BZ_RUN_OK || ret == BZ_FINISH_OK) return step::progress;
		return step::failure;
	}

private:
	bz_stream bs{};
};

}

std::shared_ptr<input_codec> bzip2Input(std::streambuf& file, const std::string& filename) {
	return std::make_shared<bzip2_reader>(file, filename);
}

std::shared_ptr<output_codec> bzip2Output(std::streambuf& file, const std::string& filename) {
	return std::make_shared<bzip2_writer>(file, filename);
}
