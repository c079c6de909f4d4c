// kelvane's own text: what it prints on standard output (progress, the
// recap) and on standard error (the banner, the messages, the refusals).
// That text never goes into a stream that carries an output of the run (an
// output named /dev/stdout, /dev/stderr, /dev/fd/N, or a link to one, is
// written through that descriptor): while standard output carries one, its
// text goes to standard error; while standard error carries one, its text
// goes to standard output; while both do, it is dropped (kelvane keeps no
// log). Which streams carry an output is known once every output name is
// staged, after the data are read: the text until then is held, in the
// order it was written, and goes out then (on a refusal before then,
// standard output's by the outputs staged or named so far).
#pragma once

#include <string>

// Called once by main before anything is written: from now on stdout and
// stderr are streams of kelvane's own, buffered as the process's were, whose
// text is held until kvScreenRoute.
void kvScreenHold();

// Sends the text of each stream where the rule above says, the held text
// first. Without kvScreenHold, nothing is held or sent elsewhere.
void kvScreenRoute(bool out_carries, bool err_carries);

// A refusal before kvScreenRoute, once the outputs staged or named by then
// are known: standard output's held text goes where kvScreenRoute would send
// it (into no stream that carries an output), standard error's stays on
// standard error, where the refusal goes (no output has gone into any
// stream, nor will).
void kvScreenRefused(bool out_carries, bool err_carries);

// Called before the first byte of an output goes into a stream: a fault
// after it goes where standard error's text goes, not into the output.
void kvScreenOutputsBegin();

// Whether the text of standard output could not be written where it went
// (held text goes out later than its write): 0, or the error of the first
// write that failed.
[[nodiscard]] int kvScreenOutError();

// The message of a fault that ends the run: on standard error, where no
// output has gone into any stream yet (the run's outputs never will); after
// that, where standard error's text goes. Text still held goes out first,
// each to its own stream.
void kvScreenFault(const std::string& text);

// Held text, each to its own stream, unless another thread is writing
// (called by the thread that ends the process on a signal, which must not
// wait).
void kvScreenRelease();
