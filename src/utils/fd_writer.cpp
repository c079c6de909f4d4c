/*
 * A stream buffer over a POSIX file descriptor. Bytes gather in a 64 KiB put area and reach the
 * descriptor on overflow, sync, close or a large write. The failed flag sticks until the next
 * open, and close reports it; abandon discards buffered bytes.
 */
#include "utils/fd_writer.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The put area; a write that does not fit in what is left of it goes to
// the descriptor at once (the stream chains above already hand over blocks
// of 128 KiB).
constexpr size_t buffer_size = 1 << 16;

}  // namespace

fd_writer::~fd_writer() { close(); }

bool fd_writer::open(int descriptor) {
	close();
	if (descriptor < 0) return false;
	fd = descriptor;
	failed = false;
	held.assign(buffer_size, '\0');
	setp(held.data(), held.data() + held.size());
	return true;
}

bool fd_writer::close() {
	if (fd < 0) return !failed;
	flushHeld();
	// A close interrupted by a signal is not counted as a failure.
	if (::close(fd) != 0 && errno != EINTR) failed = true;
	fd = -1;
	setp(nullptr, nullptr);
	return !failed;
}

void fd_writer::abandon() {
	setp(nullptr, nullptr);
	if (fd >= 0) ::close(fd);
	fd = -1;
}

bool fd_writer::writeAll(const char* s, size_t n) {
	while (n > 0 && !failed) {
		const ssize_t written = ::write(fd, s, n);
		if (written < 0) {
			if (errno == EINTR) continue;
			failed = true;
		} else {
			s += written;
			n -= static_cast<size_t>(written);
		}
	}
	return !failed;
}

bool fd_writer::flushHeld() {
	const size_t n = static_cast<size_t>(pptr() - pbase());
	// The put area is reset before writing, so a failed flush still empties it.
	setp(held.data(), held.data() + held.size());
	return n == 0 ? !failed : writeAll(held.data(), n);
}

fd_writer::int_type fd_writer::overflow(int_type c) {
	if (fd < 0 || !flushHeld()) return traits_type::eof();
	// overflow(eof) is only a flush request.
	if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
	*pptr() = traits_type::to_char_type(c);
	pbump(1);
	return c;
}

std::streamsize fd_writer::xsputn(const char* s, std::streamsize n) {
	if (fd < 0 || failed) return 0;
	const size_t count = static_cast<size_t>(n);
	// The test is strictly less: with 10 bytes left, 9 are buffered, but 10 flush the area and go
	// straight to the descriptor.
	if (count < static_cast<size_t>(epptr() - pptr())) return std::streambuf::xsputn(s, n);
	if (!flushHeld() || !writeAll(s, count)) return 0;
	return n;
}

int fd_writer::sync() { return fd >= 0 && flushHeld() ? 0 : -1; }
