#include "utils/lfile.h"
#include "utils/member_reader.h"
#include "utils/stream_codec.h"

#include <bzlib.h>
#include <vector>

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
		bs = bz_stream{};
		if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) LOG.error("Out of memory when opening [" + name + "]");
	}

	std::string name;
	bz_stream bs{};
};

class bzip2_writer : public output_codec {
public:
	bzip2_writer(std::streambuf& f, std::string name) : file(f), filename(std::move(name)), buffer(STREAM_BUFFER_SIZE) {
		// 900 000-byte blocks, work factor 30.
		if (BZ2_bzCompressInit(&bs, 9, 0, 30) != BZ_OK) LOG.error("Out of memory when opening [" + filename + "]");
	}
	~bzip2_writer() override { BZ2_bzCompressEnd(&bs); }

	void write(const char* s, std::streamsize n) override {
		bs.next_in = const_cast<char*>(s);
		bs.avail_in = static_cast<unsigned int>(n);
		while (bs.avail_in > 0) run(BZ_RUN);
	}

	void finish() override {
		if (finished) return;
		finished = true;
		bs.avail_in = 0;
		while (run(BZ_FINISH) != BZ_STREAM_END) {}
	}

private:
	int run(int action) {
		bs.next_out = buffer.data();
		bs.avail_out = static_cast<unsigned int>(buffer.size());
		const int ret = BZ2_bzCompress(&bs, action);
		if (ret != BZ_RUN_OK && ret != BZ_FINISH_OK && ret != BZ_STREAM_END)
			LOG.error("Compression failed when writing [" + filename + "]");
		const std::streamsize produced = static_cast<std::streamsize>(buffer.size() - bs.avail_out);
		if (produced > 0 && file.sputn(buffer.data(), produced) != produced) failedOutput(filename);
		return ret;
	}

	std::streambuf& file;
	std::string filename;
	std::vector<char> buffer;	// [STREAM_BUFFER_SIZE] compressed bytes
	bz_stream bs{};
	bool finished = false;
};

}

std::shared_ptr<input_codec> bzip2Input(std::streambuf& file, const std::string& filename) {
	return std::make_shared<bzip2_reader>(file, filename);
}

std::shared_ptr<output_codec> bzip2Output(std::streambuf& file, const std::string& filename) {
	return std::make_shared<bzip2_writer>(file, filename);
}
