/*
 * Pulls compressed bytes from the file in buffer-sized blocks and lets the subclass's decoder
 * write them into the caller's buffer, moving through member, boundary, padding and done as each
 * member ends. Faults go to fail with the file and format named.
 */
#include "utils/member_reader.h"

#include <algorithm>
#include <climits>

member_reader::member_reader(std::streambuf& f, std::string name, std::string fmt)
	: file(f), filename(std::move(name)), format(std::move(fmt)), buffer(STREAM_BUFFER_SIZE) {}

std::streamsize member_reader::read(char* s, std::streamsize n) {
	rethrowFault();
	if (current == state::done) return -1;
	if (n <= 0) return 0;
	char* out = s;
	// Capped at UINT_MAX per call; a larger request gets a short read, and the caller asks again.
	size_t outAvail = static_cast<size_t>(std::min<std::streamsize>(n, UINT_MAX));
	const size_t asked = outAvail;
	std::string detail;
	while (outAvail > 0) {
		if (inAvail == 0 && !eof) {
			const std::streamsize got = file.sgetn(buffer.data(), static_cast<std::streamsize>(buffer.size()));
			if (got <= 0) eof = true;
			else {
				inPtr = buffer.data();
				inAvail = static_cast<size_t>(got);
			}
		}
		if (current == state::boundary) {
			if (inAvail == 0) {
				if (eof) { current = state::done; break; }
				continue;
			}
			// After a member ends, a zero byte means padding to the end of the file; any other
			// byte starts the next member.
			if (*inPtr == 0) current = state::padding;
			else {
				restart();
				current = state::member;
			}
			continue;
		}
		if (current == state::padding) {
			if (std::any_of(inPtr, inPtr + inAvail, [](char c) { return c != 0; }))
				fail(corruptInput(filename, format, "unexpected data after the end of the compressed stream"));
			inAvail = 0;
			if (eof) { current = state::done; break; }
			continue;
		}
		const size_t inBefore = inAvail, outBefore = outAvail;
		const step result = decode(inPtr, inAvail, out, outAvail, detail);
		if (result == step::failure) fail(corruptInput(filename, format, detail));
		if (result == step::member_end) {
			current = state::boundary;
			continue;
		}
		// Neither side moved: at end of file the member is truncated, otherwise the decoder is
		// stuck.
		if (inAvail == inBefore && outAvail == outBefore) {
			// Nothing left to feed a member that has not ended.
			if (eof) fail(truncatedInput(filename, format));
			if (inAvail > 0) fail(corruptInput(filename, format, "the decoder makes no progress"));
		}
	}
	const size_t produced = asked - outAvail;
	// If nothing was produced because padding or the end was reached, the call returns -1 for end
	// of stream.
	return produced > 0 ? static_cast<std::streamsize>(produced) : -1;
}
