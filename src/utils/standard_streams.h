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
// Before that, as each output's name becomes known, plan() notes the
// streams it carries: the text that a run refused before route() lets go
// (its banner, its warnings, its error) goes where route() would send it,
// and nothing of it into a stream that carries an output.
//
// plan() and route() run on the main thread, route() once, before any
// worker starts and before any output opens; duplicate() may then be
// called from any thread.

#include <iosfwd>
#include <vector>

namespace standard_streams {

// Where the program's own screen text goes once routed.
enum class screen_stream { output, error, none };

// Notes that the own descriptors `carried` are outputs of the run: the
// standard streams they are files of take no more of the program's text.
// Nothing is moved: the text is written to the stream that textStream()
// and errorStream() name.
void plan(const std::vector<int>& carried);

// Where the program's screen text and its error lines go now: a standard
// stream, or none (nullptr) while both carry outputs.
std::ostream* textStream();
std::ostream* errorStream();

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
