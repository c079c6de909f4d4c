#include "utils/block_writer.h"


block_writer::block_writer(std::streambuf& f, std::string name) : file(f), filename(std::move(name)), buffer(STREAM_BUFFER_SIZE) {}

void block_writer::write(const char* s, std::streamsize n) {
	// After a fault the data go nowhere: the fault is close()'s to report.
	if (!fault().empty()) return;
	const char* in = s;
	size_t inAvail = n > 0 ? static_cast<size_t>(n) : 0;
	while (inAvail > 0) run(in, inAvail, false);
}

void block_writer::finish() {
	if (finished || !fault().empty()) return;
	finished = true;
	// Nothing more to take in: the compressor only flushes its state.
	const char* in = buffer.data();
	size_t inAvail = 0;
	while (run(in, inAvail, true) != step::stream_end) {}
}

block_writer::step block_writer::run(const char*& in, size_t& inAvail, bool finishing) {
	char* out = buffer.data();
	size_t outAvail = buffer.size();
	const step result = compress(in, inAvail, out, outAvail, finishing);
	if (result == step::failure) fail("Compression failed when writing [" + filename + "]");
	const std::streamsize produced = static_cast<std::streamsize>(buffer.size() - outAvail);
	if (produced > 0 && file.sputn(buffer.data(), produced) != produced) fail(failedOutput(filename));
	return result;
}
