#include "utils/ofile.h"

#include "utils/staged_outputs.h"
#include "utils/stream_codec.h"

#include <cstdint>

ofile::ofile() {}

ofile::ofile(std::string filename, bool binary) {
	(void)open(std::move(filename), binary);
}

ofile::~ofile() { close(); }

bool ofile::open(std::string name, bool binary, bool staged) {
	filename = std::move(name);
	if (file.is_open()) return false;
	const stream_kind kind = streamKind(filename);
	const std::string path = staged ? staged_outputs::stage(filename) : filename;
	if (!openUnderCodec(file, path, std::ios::out | std::ios::trunc, binary, kind)) return false;
	push(codec_sink{makeOutputCodec(kind, *file.rdbuf(), filename)}, STREAM_BUFFER_SIZE);
	return true;
}

void ofile::close() {
	if (!empty()) {
		// Chain buffer into the engine, engine (compressor state and
		// trailer) into the file; each step is fatal on a failed write.
		if (is_complete()) rdbuf()->pubsync();
		if (codec_sink* sink = component<codec_sink>(0)) sink->codec->finish();
		reset();
	}
	if (file.is_open()) {
		// The file's own buffer reaches the disk here: a full disk shows up
		// at this point at the latest.
		const bool flushed = file.rdbuf()->pubsync() == 0;
		file.close();
		if (!flushed || file.fail()) failedOutput(filename);
	}
	file.clear();
}

void ofile::writeString(std::string& str) {
	const int32_t n = static_cast<int32_t>(str.size());
	write(reinterpret_cast<const char*>(&n), sizeof(n));
	write(str.data(), static_cast<std::streamsize>(str.size()));
}
