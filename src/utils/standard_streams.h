#pragma once
// Standard output and standard error as streams that may carry outputs.
//
// An output named by one of the process's own descriptors (/dev/stdout,
// /dev/fd/3, a link to one) is written through a duplicate of it: one
// offset with whatever else writes there, nothing truncated, an append
// (>>) kept. The program's own text then keeps out of that stream: while
// standard output carries an output, descriptor 1 is moved onto standard
// error (every write to std::cout, from any layer, follows it); while
// standard error carries one, descriptor 2 is moved onto standard output;
// while both do, both onto /dev/null, and the log alone keeps the text.
// The descriptors as the run found them are kept aside, and the outputs
// named by them are duplicates of those. A terminal carries nothing: its
// text and its output share a screen, not a file.
//
// route() runs once, on the main thread, before any worker starts and
// before any output opens; duplicate() may then be called from any thread.

#include <vector>

namespace standard_streams {

// Where the program's own screen text goes once routed.
enum class screen_stream { output, error, none };

// Moves the program's text off the standard streams that the descriptors
// `carried` (the own descriptors that outputs are written through) are
// files of. False, with errno, when a descriptor could not be moved.
[[nodiscard]] bool route(const std::vector<int>& carried);

// The descriptor that holds what descriptor `number` was when the run
// began: `number` itself unless route() moved it.
int original(int number);

// A new descriptor (close-on-exec) for what descriptor `number` was when
// the run began, for an output named by it; -1 with errno.
[[nodiscard]] int duplicate(int number);

// Where the screen text goes now.
screen_stream screen();

}  // namespace standard_streams
