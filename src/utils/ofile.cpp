#include "utils/ofile.h"

#include "utils/futils.h"
#include "utils/staged_outputs.h"
#include "utils/stream_codec.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "utils/lfile.h"

ofile::ofile() {}

ofile::ofile(std::string filename, bool binary) {
	(void)open(std::move(filename), binary);
}

ofile::~ofile() {
	try {
		close();
	} catch (const std::exception&) {
		staged_outputs::refuse(filename);
	}
}

bool ofile::open(std::string name, bool, bool staged) {
	filename = std::move(name);
	if (file.is_open()) return false;
	const stream_kind kind = streamKind(filename);
	if (!file.open(staged ? staged_outputs::create(filename) : futils::openDirect(filename))) return false;
	attachCodec(*this, [&] { return codec_sink{makeOutputCodec(kind, file, filename)}; }, [&] { file.abandon(); });
	return true;
}

void ofile::close() {
	// Whatever fails, the chain is taken down and the file closed; the first
	// failure is thrown at the end.
	std::exception_ptr failure;
	if (!empty()) {
		exceptions(std::ios::goodbit);
		try {
			// Chain buffer into the engine, engine (compressor state and
			// trailer) into the file. An engine that failed on an earlier
			// write throws its fault here again.
			if (is_complete()) rdbuf()->pubsync();
			if (codec_sink* sink = component<codec_sink>(0)) {
				sink->codec->finish();
				if (!sink->codec->fault().empty()) throw myException(sink->codec->fault());
			}
		} catch (...) {
			failure = std::current_exception();
		}
		try {
			reset();
		} catch (...) {
			// The chain is closed by now: the second reset only empties it.
			reset();
		}
	}
	if (file.is_open()) {
		// The file's own buffer reaches the disk here: a full disk shows up
		// at this point at the latest.
		if (!file.close() && !failure) failure = std::make_exception_ptr(myException(failedOutput(filename)));
	}
	if (failure) std::rethrow_exception(failure);
}

void ofile::writeString(std::string& str) {
	const int32_t n = static_cast<int32_t>(str.size());
	write(reinterpret_cast<const char*>(&n), sizeof(n));
	write(str.data(), static_cast<std::streamsize>(str.size()));
}

void openReport(ofile& fd, const std::string& name) {
	if (!fd.open(name)) throw myException("The report file [" + name + "] is impossible to create: " + std::strerror(errno));
}
