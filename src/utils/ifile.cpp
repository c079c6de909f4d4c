#include "utils/ifile.h"

#include "utils/stream_codec.h"

#include <algorithm>
#include <cstdint>

ifile::ifile() {}

ifile::ifile(std::string filename, bool binary) {
	(void)open(std::move(filename), binary);
}

ifile::~ifile() { close(); }

bool ifile::open(std::string name, bool binary) {
	filename = std::move(name);
	// Still attached: keep delivering the first file from where it stopped.
	if (file.is_open()) return false;
	const stream_kind kind = streamKind(filename);
	if (!openUnderCodec(file, filename, std::ios::in, binary, kind)) return false;
	// Completing the chain attaches its buffer to the stream and clears the
	// stream's state.
	attachCodec(
		*this, [&] { return codec_source{makeInputCodec(kind, *file.rdbuf(), filename)}; },
		[&] {
			file.close();
			file.clear();
		});
	return true;
}

void ifile::close() {
	exceptions(std::ios::goodbit);
	if (!empty()) reset();
	if (file.is_open()) file.close();
	file.clear();
}

bool ifile::readString(std::string& str) {
	int32_t n = 0;
	if (!read(reinterpret_cast<char*>(&n), sizeof(n))) return false;
	if (n < 0) return false;
	// The length comes from the file: take the bytes as they arrive, so a
	// length beyond the end of the data costs no more than the data itself.
	constexpr size_t chunk = 1 << 16;
	std::string text;
	size_t remaining = static_cast<size_t>(n);
	while (remaining > 0) {
		const size_t want = std::min(remaining, chunk);
		const size_t have = text.size();
		text.resize(have + want);
		read(text.data() + have, static_cast<std::streamsize>(want));
		if (static_cast<size_t>(gcount()) != want) return false;
		remaining -= want;
	}
	str.swap(text);
	return true;
}
