#include "kv_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "kv_common.h"

namespace {

// The two sources of text: standard output's and standard error's.
enum Source { kOut = 0, kErr = 1 };

struct Screen {
  std::mutex lock;
  bool installed = false;
  bool held = false;
  bool begun = false;
  // Where each source's text goes: a descriptor, or -1 (dropped).
  int to[2] = {1, 2};
  // Held text, in the order written: (source, bytes).
  std::vector<std::pair<Source, std::string>> text;
  // The first write of each source that failed (its errno), 0 while none.
  int error[2] = {0, 0};
};

// Never destroyed: the streams may write into it while the process exits.
Screen& screen() {
  static Screen* const s = new Screen;
  return *s;
}

// Writes `bytes` of `source` where they go now; the lock is held.
void send(Screen& s, Source source, std::string_view bytes) {
  const int fd = s.to[source];
  if (fd < 0 || s.error[source] != 0) return;
  s.error[source] = kvWriteAll(fd, bytes);
}

// The held text, each part where its source's text goes now; the lock is
// held.
void release(Screen& s) {
  for (const auto& [source, bytes] : s.text) send(s, source, bytes);
  s.text.clear();
  s.held = false;
}

// Each stream's text to its own stream, and the held text there: no output
// went into either. The lock is held.
void releaseToOwn(Screen& s) {
  s.to[kOut] = 1;
  s.to[kErr] = 2;
  release(s);
}

// Where standard output's text goes: to standard error while standard
// output carries an output, nowhere while both do.
int outTo(bool out_carries, bool err_carries) { return !out_carries ? 1 : err_carries ? -1 : 2; }

// The stream functions: a write is held, sent, or dropped; one that fails
// fails the stream (the stream's error flag, with errno).
ssize_t screenWrite(void* cookie, const char* data, size_t size) {
  const Source source = static_cast<Source>(reinterpret_cast<intptr_t>(cookie));
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.held) {
    if (!s.text.empty() && s.text.back().first == source) s.text.back().second.append(data, size);
    else s.text.emplace_back(source, std::string(data, size));
    return static_cast<ssize_t>(size);
  }
  send(s, source, std::string_view(data, size));
  if (s.error[source] != 0) {
    errno = s.error[source];
    return 0;
  }
  return static_cast<ssize_t>(size);
}

// A stream of `source` in place of the process's own on descriptor `fd`,
// buffered as the C library buffers that one (standard error unbuffered;
// standard output by lines on a terminal, else by blocks of the
// descriptor's size up to BUFSIZ), so that the text of both streams comes
// in the same order as ever. Null when none can be made.
FILE* openStream(Source source, int fd) {
  cookie_io_functions_t functions{};
  functions.write = screenWrite;
  FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(source)), "w", functions);
  if (!stream) return nullptr;
  if (source == kErr) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
  } else if (isatty(fd)) {
    std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  } else {
    struct stat info;
    size_t size = BUFSIZ;
    if (fstat(fd, &info) == 0 && info.st_blksize > 0 && info.st_blksize < BUFSIZ)
      size = static_cast<size_t>(info.st_blksize);
    std::setvbuf(stream, nullptr, _IOFBF, size);
  }
  return stream;
}

}  // namespace

void kvScreenHold() {
  Screen& s = screen();
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* out = openStream(kOut, 1);
  FILE* err = openStream(kErr, 2);
  if (!out || !err) {
    // The process's own streams stay: its text is never held.
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return;
  }
  std::lock_guard<std::mutex> guard(s.lock);
  s.installed = true;
  s.held = true;
  // The C library lets a program set its standard streams.
  stdout = out;
  stderr = err;
}

void kvScreenRoute(bool out_carries, bool err_carries) {
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.installed) return;
  s.to[kOut] = outTo(out_carries, err_carries);
  s.to[kErr] = !err_carries ? 2 : out_carries ? -1 : 1;
  release(s);
}

void kvScreenRefused(bool out_carries, bool err_carries) {
  std::fflush(stdout);
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.held) return;
  s.to[kOut] = outTo(out_carries, err_carries);
  s.to[kErr] = 2;
  release(s);
}

void kvScreenOutputsBegin() {
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  s.begun = true;
}

int kvScreenOutError() {
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.error[kOut];
}

void kvScreenFault(const std::string& text) {
  std::fflush(stdout);
  Screen& s = screen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.held) releaseToOwn(s);
  const int fd = s.begun ? s.to[kErr] : 2;
  if (fd >= 0) static_cast<void>(kvWriteAll(fd, text));
}

void kvScreenRelease() {
  Screen& s = screen();
  std::unique_lock<std::mutex> guard(s.lock, std::try_to_lock);
  if (guard.owns_lock() && s.held) releaseToOwn(s);
}
