#pragma once
// Outputs written under a temporary name and moved over their final name
// only when the run succeeds, so that a run that fails (bad input, full
// disk) leaves the results of an earlier run in place instead of empty or
// half-written files.
//
// Off until a mode turns it on (unit tests write their files directly).
// The temporary file sits in the final file's folder, so that the move is a
// rename within one file system; its name ends with the final name, so that
// the compression chosen by the ending is the same (a name that the prefix
// would push past the folder's limit is cut from the front and numbered).
// A final name that is a symbolic link is followed: the file it names (made
// when missing) is written, and the link stays. A final name that does not
// reach a regular file (a device, a pipe), or whose links end at an open
// descriptor's name (/dev/stdout, /dev/fd/N: its link text is no name), is
// written directly. Any thread may call these; the lock is
// internal.
//
// The moves are whole: each earlier file is kept (a hard link, or the file
// itself moved aside, under the run's prefix) before the first move and
// until every move succeeded, and put back when one fails. Each staged and
// kept file is known by device and inode, with a descriptor held open on
// it, so that a file made at its name after it was removed never takes its
// inode number and passes for it, whatever the kernel forgets (a FUSE
// daemon numbers a node anew once the kernel lets it go). Every file is
// held up to the descriptor limit, less the descriptors open when the run
// began and a reserve for the run's own work; past it, the file system's handle of the file stands in where the handle
// lasts for the file's life (not on FUSE, and not one whose generation is
// 0), and where neither can be had a new staged file is refused ("Too many
// open files"). holdRefusal tells that before the run. Nothing is locked
// against another process: two runs given the same names at the same time
// can interleave their files.

#include <cstddef>
#include <string>
#include <vector>

namespace staged_outputs {

void enable();
bool enabled();

// A descriptor open for writing `file`, which the caller owns. When
// staging is on and `file` is, or will be, a regular file: a new staged
// file, made here exclusively beside the file that `file` reaches through
// its links (a name of the run that is taken, by a link planted there say,
// is never written through: the next is made), and written only through
// this descriptor. Otherwise (staging off, a device, a pipe, an open
// descriptor's name such as /dev/stdout): `file` itself, opened by name.
// A second call for one file opens its staged file again from the start,
// when it is still the file the run made. -1, with errno, when nothing can
// be opened. A staged file is made under the lock that a stop signal takes
// before it removes the staged files: none is created after that removal.
// A file written directly is opened without it, so that a run waiting for
// a FIFO's reader stops on a signal.
[[nodiscard]] int create(const std::string& file);

// The name under which `file` is staged; empty when it is not.
std::string stagedName(const std::string& file);

// Moves every staged file over its final name, in the order staged, when
// it is still the file the run made (a file put in its place is refused
// and left where it is; one removed is reported as removed). When one
// cannot be moved, puts back the earlier files of those already moved
// (and removes those that had none) and returns false, with the failure in
// `message`: the file that failed and, where an earlier file could not be
// put back, what each output name now holds. A kept earlier file is put
// back, or removed, only while its kept name still holds it (device and
// inode as kept); another file found there is left alone and named. Names
// of the run that could not be removed are named too. From the first move
// on, a stop signal waits for the run to end (discardOnSignals).
[[nodiscard]] bool commit(std::string& message);

// The final names of the outputs moved by a commit that succeeded, as a
// list for a message ("[a], [b] and [c]"); empty when none was moved.
std::string placed();

// The bytes that the longest name of the run beside `file` (after its
// links) would need at the least, its folder's path included, when that
// is more than the system takes: no staged or kept name could exist
// there. 0 when every name of the run fits.
size_t namesNeed(const std::string& file);

// Lifts the soft limit of open descriptors (ulimit -n) to the hard one, so
// that every file of the run can be held, and counts the descriptors open
// then (left open by the parent), which the run may not hold. Call first
// thing.
void raiseDescriptorLimit();

// Before the run: a refusal, naming the descriptors needed and the limit,
// when the outputs `files` would be staged and their earlier files kept in
// greater number than the descriptors the run may hold, and a folder among
// theirs has no lasting handle to tell its files apart instead. Empty when
// the run can go on.
std::string holdRefusal(const std::vector<std::string>& files);

// Words that follow an output's name in the refusal of a create() that
// failed with `error`: for "Too many open files", the descriptors the run
// holds and its limit; else `otherwise`.
std::string whyNotCreated(int error, const std::string& otherwise);

// Whether a file system handle (its type, then its bytes) tells its file
// apart from a file given the same inode number later: a handle of the
// kernel's own layouts carries the inode's generation, which must not be 0.
bool lastingHandle(const std::string& handle);

// Removes every staged file (a failed run) that is still the run's own.
// Words to add to the run's message naming those that could not be
// removed ("; [.vorsken-12-a.haps] (Permission denied), a name made by the
// run, could not be removed"); empty when none is left.
[[nodiscard]] std::string discard();

// After a commit that succeeded: the kept earlier files that could not be
// removed, named with the reason, for a warning; empty when none is left.
std::string leftBehind();

// A run stopped by SIGINT, SIGTERM or SIGHUP removes its staged files and
// then ends as the signal would have ended it. Call first thing, before
// any thread starts: the signals are blocked in the calling thread, and so
// in every thread it creates, and a thread of their own waits for them, so
// that the removal runs outside a signal handler. A signal that the process
// was started to ignore (nohup) stays ignored. Once the moves have begun,
// the outputs are the run's and a signal no longer ends it: the run goes on
// to its end and exits with its own status.
void discardOnSignals();

// A file whose writing failed where the failure could not be thrown (an
// output stream closed by its destructor): the next commit refuses the
// run's outputs, naming the first such file.
void refuse(const std::string& file);

// Sleeps for VORSKEN_TEST_PAUSE_MS milliseconds when the tests set it (no
// pause otherwise): after each move, and where main calls it, so that a
// test can act between two moves or after the last one.
void pauseForTests();

}  // namespace staged_outputs
