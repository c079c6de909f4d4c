#pragma once
// The file end of an output stream: a stream buffer that writes to a
// descriptor it owns, so that a file made new and exclusive (a staged
// output) is written through the descriptor that made it, never through
// its name opened again, which another process could have turned into a
// link meanwhile. A write the system refuses (a full disk, a file-size
// limit, a closed pipe) leaves the buffer failed: the next write and
// pubsync() fail, and close() says so. Not shared between threads.

#include <streambuf>
#include <vector>

class fd_writer : public std::streambuf {
public:
	fd_writer() = default;
	~fd_writer() override;
	fd_writer(const fd_writer&) = delete;
	fd_writer& operator=(const fd_writer&) = delete;

	// Takes the descriptor over; false for a negative one (nothing is then
	// open).
	[[nodiscard]] bool open(int descriptor);
	bool is_open() const { return fd >= 0; }
	// Writes what is held and closes the descriptor; false when any write,
	// or the close, failed. Nothing is open after it.
	bool close();
	// Drops what is held and closes the descriptor (an engine that could
	// not start).
	void abandon();

protected:
	int_type overflow(int_type c) override;
	std::streamsize xsputn(const char* s, std::streamsize n) override;
	int sync() override;

private:
	// Writes the bytes whole, across short writes and interruptions.
	bool writeAll(const char* s, size_t n);
	bool flushHeld();

	int fd = -1;
	bool failed = false;
	std::vector<char> held;  // [buffer size]: the put area
};
