// kelvane: the haplotype-cluster program. Shared error type and the checked
// output file. kelvane stops the whole run on the first fault; the code below
// main throws KvExit and only main prints it and ends the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A fault that ends the run: the message (already formatted, the system's own
// wording) and the exit status. Every refusal goes to standard error.
struct KvExit {
  int status;
  std::string message;
};

// Formats like printf and throws KvExit.
[[noreturn]] void kvStop(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text taken from a file as a message shows it: a control byte (a NUL, a
// byte below 0x20, 0x7f) as an escape (\0, \t, \n, \r, \x01), so that it
// neither cuts the message nor moves the terminal; every other byte as it is.
std::string kvShowBytes(std::string_view text);
inline std::string kvShowByte(char c) { return kvShowBytes(std::string_view(&c, 1)); }
// Whether a byte is one kvShowBytes escapes.
inline bool kvControlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// kelvane's one number reader, for every option and every number of every
// input file. The whole text must be the number: an integer in base 10 (an
// optional sign, then digits) within [low, high], or a real (decimal or
// exponent form) that is finite and within [low, high]. Returns false, and
// leaves `value` alone, otherwise.
[[nodiscard]] bool kvParseInt(std::string_view text, int64_t low, int64_t high, int64_t& value);
[[nodiscard]] bool kvParseReal(std::string_view text, double low, double high, double& value);

// printf into a std::string.
std::string kvFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Progress and result messages on standard output or standard error. Random
// starts that run beside one another hold their messages back so that they
// appear in start order: while a KvMessageScope lives on a thread, that
// thread's kvMessage calls go into the scope's KvMessages instead.
void kvMessage(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Messages held back, in the order they were given.
class KvMessages {
 public:
  void add(FILE* stream, std::string text);
  // Writes the messages to their streams and forgets them.
  void flush();

 private:
  std::vector<std::pair<FILE*, std::string>> held_;
};

class KvMessageScope {
 public:
  explicit KvMessageScope(KvMessages& messages);
  ~KvMessageScope();
  KvMessageScope(const KvMessageScope&) = delete;
  KvMessageScope& operator=(const KvMessageScope&) = delete;

 private:
  KvMessages* outer_;
};

// A descriptor the process opened, closed with its owner. One the run holds
// on a file while it knows it (a temporary, a kept earlier file, the
// duplicate of a descriptor that takes an output) is made by held() and
// counted against the descriptors it may hold so (kvHeldBudget).
class KvDescriptor {
 public:
  explicit KvDescriptor(int fd = -1) : fd_(fd) {}
  static KvDescriptor held(int fd);
  KvDescriptor(KvDescriptor&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}
  KvDescriptor& operator=(KvDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(held_, other.held_);
    return *this;
  }
  KvDescriptor(const KvDescriptor&) = delete;
  KvDescriptor& operator=(const KvDescriptor&) = delete;
  ~KvDescriptor();
  int get() const { return fd_; }

 private:
  int fd_;
  bool held_ = false;
};

// Raises the process's soft limit on descriptors (ulimit -n) to its hard
// limit (where that is unlimited, to the most the kernel gives a process,
// fs.nr_open), so that a run of many files can hold one on each. Called
// once at the top of main; a limit that cannot be raised stays as it is.
void kvRaiseDescriptorLimit();

// The descriptors the run may hold on its files: the soft limit less those
// open when the budget was fixed and a reserve for the run's own work (the
// inputs it reads, the outputs it is writing, the checks it makes), 16 and 4
// for each of its threads (no thread keeps more than 4 open at once). Fixed
// by kvFixHeldBudget once the run knows its threads, before its first
// temporary; before that, that of one thread.
struct KvHeldBudget {
  long held = 0;           // LONG_MAX without a limit
  unsigned long soft = 0, hard = 0;
  long open = 0, reserve = 0;
  int threads = 1;
  // "the limit of <soft> descriptors (ulimit -n; hard limit <hard>) less
  // <open> open when the run began and <reserve> kept for its own work (...)"
  std::string shown() const;
};
void kvFixHeldBudget(int threads);
KvHeldBudget kvHeldBudget();

// Whether the file system's handle of a file, of `type` and `bytes` as
// name_to_handle_at gives them, tells that file from one made later with
// its inode number: false where it has the kernel's generic layout (types
// 1 and 2 of 8 bytes: a 32-bit inode then the generation; types 0x81 and
// 0x82 of 12 bytes or more: a 64-bit inode then the generation) and the
// generation is 0, as the kernel gives where a file system keeps none (a
// reused number would pass); true for every other handle.
bool kvHandleKeepsGeneration(int type, std::string_view bytes);

// Why the files made in `folder` have no handle that lasts as long as they
// do ("" where they have one): none given (the error), a FUSE file system
// (whose handles are node numbers its daemon hands out anew once the kernel
// forgets a file), a handle without generation (kvHandleKeepsGeneration),
// or the test switch KELVANE_TEST_NO_HANDLE=1, which refuses every handle so
// that tests can show the descriptors at work.
std::string kvNoLastingHandle(const std::string& folder);

// Temporary files beside a final one: `name` with ".kelvane-<pid><tag>-"
// put before its last path component (the same folder, so that a rename
// moves it into place), and "_<number>" after the tag when `number` is above
// 0 (the next name tried where one is taken). The tags: "" a staged output,
// "k" an earlier file kept while the new ones move in, ".<start>" the files
// of a random start. kvShownName gives the final name back for messages.
std::string kvTemporaryName(const std::string& name, const std::string& tag, int number = 0);
std::string kvShownName(const std::string& name);
// How many names kelvane tries for one temporary before it gives up.
inline constexpr int kKvTemporaryTries = 1000;

// What tells a file of the run (a temporary, an earlier file kept while the
// outputs move) from a file made at its name after it was removed, which
// may take the freed inode number (ext4 gives it at once): a descriptor
// held open on the file while the run knows it, so that its inode, and
// with it its number, stays its own, and its device, inode and type. The
// descriptor is a real open (the duplicate of the one that made a
// temporary; a file looked at by name opened to read, or to write where
// reading is refused, never truncated): on a FUSE file system that passes
// its files through (bindfs) an O_PATH descriptor keeps the number of
// nothing, as the daemon frees the file beneath once its name is removed.
// Only a symbolic link, which neither opens, is held by an O_PATH one.
// Beyond the descriptors the run may hold (kvHeldBudget), the file
// system's handle stands in for the descriptor where it lasts as long as
// the file (kvNoLastingHandle): it carries the inode's generation, a new
// number for each file given that inode. Where neither can be had, the
// file cannot be told apart (told() is false), and the caller refuses it.
// Copies share the descriptor; it closes with the last.
class KvFileId {
 public:
  KvFileId() = default;
  // The open file `fd` (a temporary, from the descriptor that made it).
  static KvFileId of(int fd);
  // The file at `name` itself (a link there not followed); unknown when
  // nothing is there.
  static KvFileId at(const std::string& name);
  bool known() const { return known_; }
  // Whether a file made later at a freed name is never taken for this one.
  bool told() const { return known_ && (held_ || !handle_.empty()); }
  // Whether the file at `name` (a link there not followed), or open as
  // `fd`, is this one; never for one that is not told().
  bool isAt(const std::string& name) const;
  bool isOpen(int fd) const;
  // Why one known is not told(), to follow "kelvane cannot keep track of
  // <file>: " in a message.
  std::string whyUntold() const;

 private:
  // Notes the device, inode and type of the open file `fd`, and holds
  // `copy` (taken: a descriptor of that file, -1 where none could be had,
  // `error` why) where one more may be held; else notes its lasting handle
  // instead.
  static KvFileId keep(int fd, int copy, int error);
  // Whether `now` (from statx of what is to be compared) is this file.
  bool same(int dirfd, const char* at, int flags) const;
  bool known_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t type_ = 0;
  std::shared_ptr<const KvDescriptor> held_;
  std::string handle_;  // its type and bytes, where it stands in for a descriptor
  int error_ = 0;       // why no descriptor is held: the error, 0 when none was left
  std::string no_handle_;  // why no handle stands in (kvNoLastingHandle)
};

// Every temporary of the process is made exclusively (O_CREAT | O_EXCL: a
// file or a symbolic link already at the name is never written through nor
// removed) and recorded with its identity (KvFileId, read from the
// descriptor that made it), so that the process removes it, and only it,
// when the run fails or a signal ends it, and opens it again only as the
// file it made. One that could not be told from a file made later at its
// name (no descriptor left to hold on it, no lasting handle) is removed at
// once and stops the run, naming the descriptor limit. kvCreateTemporary makes the
// empty file and returns 0, or the error (EEXIST: the name is taken, try
// another).
int kvCreateTemporary(const std::string& name);
// Whether a temporary of the process has been opened by a KvOutFile since it
// was made (an output the run wrote, not only reserved).
bool kvTemporaryWritten(const std::string& name);
// Whether the file at the temporary's name (a link there not followed) is
// the temporary `name` the process made.
bool kvTemporaryIsOwn(const std::string& name);
// What tells the temporary `name` the process made (unknown when it made
// none of that name), by which it is known at another name once moved.
KvFileId kvTemporaryId(const std::string& name);
// Removes a temporary of the process and forgets it; a name that is not one
// (any more), or where another file now stands, is left alone. One that
// cannot be removed is named in a warning on standard error.
void kvRemoveTemporary(const std::string& name);
// Forgets a temporary moved into place: the file is no longer at its name.
void kvForgetTemporary(const std::string& name);

// SIGTERM, SIGINT and SIGHUP end the run without leaving a temporary file:
// from this call on they are blocked on the calling thread and on every
// thread it starts, and one thread of their own waits for them, removes
// every temporary the process created (KvOutFile) and ends the process by
// the same signal (its status that of the signal). A signal the process was
// started to ignore stays ignored. Called once by main, before any other
// thread starts. When the thread cannot start, the signals are unblocked
// again and its std::system_error thrown.
void kvRemoveTemporariesOnSignals();

// From this call to the end of the process a signal waits, and the run ends
// with its own status: called before the first temporary moves into place,
// so that a signal never ends a run whose outputs are (even partly)
// replaced. The calling thread must be the only one left: it goes on using
// the record of the temporaries without its lock, which the signals' thread
// waits for.
void kvHoldSignalsToTheEnd();

// Copies the file `from` (a temporary read as the process's own) into `to`
// (opened with `mode`, "w" or "a").
void kvCopyFile(const std::string& from, const std::string& to, const char* mode);
// Copies the temporary `from`, read as the process's own, into the open
// descriptor `fd` at its own offset (appending where it appends). 0, or the
// error of the write that failed; a temporary that cannot be read stops the
// run.
[[nodiscard]] int kvCopyToDescriptor(const std::string& from, int fd);

// Writes all of `bytes` to the descriptor (again after an interruption or a
// short write, waiting while a non-blocking one is full). 0, or the error.
[[nodiscard]] int kvWriteAll(int fd, std::string_view bytes);

// Why the name of a file the process made or wrote (`did`: "made",
// "wrote", "kept") no longer holds that file, to follow the name in a
// message: "was removed since kelvane <did> it" when nothing is there, else
// "is no longer the one kelvane <did> (another file or a link was put at
// its name)".
std::string kvNoLongerOwn(const std::string& name, const char* did);

// An output file whose every write is checked when it is closed: a failed
// open gives "cannot open <name>", a failed write or close "cannot write
// <name>", both status 1 (the data must never be silently lost). A
// temporary name is shown as its final one. A temporary is opened only as
// the process's own: one it did not make yet is made exclusively, whatever
// the mode, and written through that descriptor; one it made
// (kvCreateTemporary, or an earlier KvOutFile) is opened again never through
// a link nor made anew, and only once its identity (KvFileId) shows that it
// is that file (truncated for "w" only then): another file at its name stops
// the run, naming it.
class KvOutFile {
 public:
  KvOutFile(const std::string& name, const char* mode, const char* open_message = "cannot open %s\n");
  ~KvOutFile();
  KvOutFile(const KvOutFile&) = delete;
  KvOutFile& operator=(const KvOutFile&) = delete;
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void put(char c);
  void write(std::string_view text);
  // For a file whose layout is known before its parts are made in another
  // order (opened with "r+"): its size, and a write at a given offset.
  int64_t size();
  void writeAt(int64_t offset, std::string_view text);
  void close();

 private:
  std::string name_;
  FILE* file_;
  bool failed_ = false;  // a write at an offset failed
};
