#include "kv_common.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kv_screen.h"

static std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? size : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

namespace {

// The whole text as one number of type T within [low, high] (a '+' sign
// allowed); reals must be finite.
template <class T>
bool parseWhole(std::string_view text, T low, T high, T& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (end - begin > 1 && *begin == '+' && begin[1] != '-') ++begin;
  T v = 0;
  const auto [stop, error] = std::from_chars(begin, end, v);
  if (error != std::errc() || stop != end || !(v >= low && v <= high)) return false;
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

bool kvParseInt(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  return parseWhole(text, low, high, value);
}

bool kvParseReal(std::string_view text, double low, double high, double& value) {
  return parseWhole(text, low, high, value);
}

std::string kvFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

namespace {
thread_local KvMessages* held_messages = nullptr;
}  // namespace

void kvMessage(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (held_messages) {
    held_messages->add(stream, vformat(format, args));
  } else {
    std::vfprintf(stream, format, args);
  }
  va_end(args);
}

void KvMessages::add(FILE* stream, std::string text) {
  if (!held_.empty() && held_.back().first == stream) held_.back().second += text;
  else held_.emplace_back(stream, std::move(text));
}

void KvMessages::flush() {
  for (const auto& [stream, text] : held_) std::fwrite(text.data(), 1, text.size(), stream);
  held_.clear();
}

KvMessageScope::KvMessageScope(KvMessages& messages) : outer_(held_messages) { held_messages = &messages; }
KvMessageScope::~KvMessageScope() { held_messages = outer_; }

void kvStop(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  throw KvExit{status, text};
}

std::string kvShowBytes(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (!kvControlByte(c)) {
      shown += c;
      continue;
    }
    switch (c) {
      case '\0': shown += "\\0"; break;
      case '\t': shown += "\\t"; break;
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      default: shown += kvFormat("\\x%02x", static_cast<unsigned char>(c));
    }
  }
  return shown;
}

KvDescriptor::~KvDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
constexpr char kTemporaryMark[] = ".kelvane-";
}  // namespace

std::string kvTemporaryName(const std::string& name, const std::string& tag, int number) {
  const size_t base = name.find_last_of('/') + 1;  // 0 without a folder
  std::string temporary = name.substr(0, base);
  temporary += kTemporaryMark;
  temporary += std::to_string(::getpid());
  temporary += tag;
  if (number > 0) {
    temporary += '_';
    temporary += std::to_string(number);
  }
  temporary += '-';
  temporary += name.substr(base);
  return temporary;
}

std::string kvShownName(const std::string& name) {
  const size_t base = name.find_last_of('/') + 1;
  if (name.compare(base, sizeof kTemporaryMark - 1, kTemporaryMark) != 0) return name;
  size_t at = base + sizeof kTemporaryMark - 1;
  auto digits = [&] {
    const size_t from = at;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) ++at;
    return at > from;
  };
  if (!digits()) return name;
  if (at < name.size() && name[at] == '.' && (++at, !digits())) return name;
  if (at < name.size() && name[at] == '_' && (++at, !digits())) return name;
  if (at >= name.size() || name[at] != '-') return name;
  return name.substr(0, base) + name.substr(at + 1);
}

namespace {

// A temporary as the process made it: whether a KvOutFile opened it, and
// its identity (known once it is made), by which whatever stands at its
// name later is known to be it or not.
struct Temporary {
  bool written = false;
  bool made = false;
  KvFileId id;
};

// Every temporary file the process has made and not removed, for the
// removal on a signal. Never destroyed: the thread that waits for the
// signals may use it while the process exits. An entry is added and its
// file made under the lock, so that whoever holds the lock sees every entry
// made.
struct Temporaries {
  std::mutex lock;
  std::unordered_map<std::string, Temporary> files;
  // Set once kvHoldSignalsToTheEnd holds the lock on the one thread left.
  std::atomic<bool> held{false};
};

Temporaries& temporaries() {
  static Temporaries* const t = new Temporaries;
  return *t;
}

// The lock of the temporaries; once the signals are held to the end, the
// thread that holds it (the only one left) goes on without it.
std::unique_lock<std::mutex> lockTemporaries() {
  Temporaries& t = temporaries();
  if (t.held.load()) return std::unique_lock<std::mutex>(t.lock, std::defer_lock);
  return std::unique_lock<std::mutex>(t.lock);
}

// Whether the file at `name` itself (a link there is not followed) is the
// temporary `t`.
bool isOwn(const std::string& name, const Temporary& t) { return t.made && t.id.isAt(name); }

// The access of an fopen mode ("r", "w", "a", "r+"; "b" changes nothing).
int accessOf(const char* mode) {
  const bool both = std::strchr(mode, '+') != nullptr;
  if (mode[0] == 'r') return both ? O_RDWR : O_RDONLY;
  if (mode[0] == 'a') return (both ? O_RDWR : O_WRONLY) | O_APPEND;
  return both ? O_RDWR : O_WRONLY;
}

// The descriptor as a FILE of `mode`, or null (the descriptor closed).
FILE* asFile(int fd, const char* mode) {
  FILE* file = ::fdopen(fd, mode);
  if (!file) ::close(fd);
  return file;
}

// The descriptors the process may open (ulimit -n), 0 for no limit.
rlim_t descriptorLimit() {
  struct rlimit limit;
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 0;
}

using TemporaryEntry = std::unordered_map<std::string, Temporary>::iterator;

// Makes the temporary `name` exclusively (never through a link or over a
// file there) with the access of `mode`, and records its identity in its
// entry, just added: the descriptor, or -1 with errno and the entry gone.
// One that could not be told from a file made later at its name is removed
// again and stops the run.
int makeTemporary(const std::string& name, const char* mode, TemporaryEntry entry) {
  const int fd = ::open(name.c_str(), accessOf(mode) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  Temporary& t = entry->second;
  if (fd >= 0) t.id = KvFileId::of(fd);
  if (fd >= 0 && t.id.told()) {
    t.made = true;
    return fd;
  }
  const int error = errno;
  if (fd >= 0) {
    ::unlink(name.c_str());
    ::close(fd);
  }
  const bool untold = fd >= 0 && t.id.known();
  temporaries().files.erase(entry);
  if (untold)
    kvStop(1, "cannot open %s: kelvane could not tell its temporary file %s from a file made later at that name: %s\n",
           kvShownName(name).c_str(), name.c_str(), KvFileId::whyUntold().c_str());
  errno = error;
  return -1;
}

// Opens again the temporary `name` the process made (`t`), as that file
// only: never through a link, never made anew, and nothing done to it (no
// truncation, no wait on a fifo) before its identity shows that it is the
// one made. Null with errno when it cannot be opened; `replaced` when
// it is no longer at its name (gone, or another file or a link there).
FILE* reopenTemporary(const std::string& name, const char* mode, const Temporary& t, bool& replaced) {
  replaced = false;
  const int fd = ::open(name.c_str(), accessOf(mode) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link (ELOOP), nothing (ENOENT) or a fifo without reader (ENXIO).
    replaced = errno == ELOOP || errno == ENOENT || errno == ENXIO;
    return nullptr;
  }
  if (!t.id.isOpen(fd)) {
    replaced = true;
    ::close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  return asFile(fd, mode);
}

// Opens a temporary of the process with an fopen mode: made now and
// recorded when it is not yet (`create`), else opened again as the file it
// made. Null with errno when it cannot be; stops the run when another file
// stands at its name.
FILE* openOwnTemporary(const std::string& name, const char* mode, bool create) {
  auto guard = lockTemporaries();
  auto [entry, added] = temporaries().files.try_emplace(name);
  FILE* file = nullptr;
  bool replaced = false;
  if (added && !create) {
    temporaries().files.erase(entry);
    errno = ENOENT;
  } else if (added) {
    const int fd = makeTemporary(name, mode, entry);
    if (fd >= 0) file = asFile(fd, mode);
    if (fd >= 0 && !file) {
      // Made and not opened: no entry, no file.
      const int error = errno;
      ::unlink(name.c_str());
      temporaries().files.erase(name);
      errno = error;
    }
    if (file) entry->second.written = true;
  } else {
    file = reopenTemporary(name, mode, entry->second, replaced);
    if (file) entry->second.written = true;
  }
  if (replaced)
    kvStop(1, "cannot open %s: its temporary file %s %s\n", kvShownName(name).c_str(), name.c_str(),
           kvNoLongerOwn(name, "made").c_str());
  return file;
}

}  // namespace

int kvCreateTemporary(const std::string& name) {
  // Recorded and made under the lock: a signal never misses it, and an
  // entry whose file could not be made is forgotten again.
  auto guard = lockTemporaries();
  auto [entry, added] = temporaries().files.try_emplace(name);
  if (!added) return EEXIST;
  const int fd = makeTemporary(name, "w", entry);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool kvTemporaryWritten(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().files.find(name);
  return found != temporaries().files.end() && found->second.written;
}

bool kvTemporaryIsOwn(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().files.find(name);
  return found != temporaries().files.end() && isOwn(name, found->second);
}

KvFileId kvTemporaryId(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().files.find(name);
  return found != temporaries().files.end() && found->second.made ? found->second.id : KvFileId();
}

void kvRemoveTemporary(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().files.find(name);
  if (found == temporaries().files.end()) return;
  if (isOwn(name, found->second) && ::unlink(name.c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "warning: cannot remove the temporary file %s (%s): it is left behind\n", name.c_str(),
                 std::strerror(errno));
  temporaries().files.erase(found);
}

void kvForgetTemporary(const std::string& name) {
  auto guard = lockTemporaries();
  temporaries().files.erase(name);
}

namespace {

std::atomic<long> held_files{0};

// Whether one more descriptor may be held: a quarter of the limit at most.
bool spareDescriptor() {
  static const rlim_t limit = descriptorLimit();
  return limit == 0 || static_cast<rlim_t>(held_files.load()) < limit / 4;
}

// The file system's handle of what `at` names from `dirfd` (with
// AT_EMPTY_PATH, the descriptor's own file), its type and bytes; empty
// where none is given. Asked for identification alone (AT_HANDLE_FID,
// Linux 6.5), which some file systems give where no other; a kernel that
// does not know the flag is asked without it.
std::string handleOf(int dirfd, const char* at, int flags) {
  constexpr int kForIdentification = 0x200;
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  for (int identification : {kForIdentification, 0}) {
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (name_to_handle_at(dirfd, at, handle, &mount, flags | identification) == 0) {
      std::string text(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
      text.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
      return text;
    }
    if (errno != EINVAL) break;
  }
  return "";
}

}  // namespace

KvFileId::Held::Held(int descriptor) : fd(descriptor) { held_files++; }

KvFileId::Held::~Held() {
  ::close(fd);
  held_files--;
}

KvFileId KvFileId::read(int dirfd, const char* at, int flags) {
  KvFileId id;
  struct statx info;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_INO;
  const int how = flags == AT_EMPTY_PATH ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (statx(dirfd, at, how, kNeeded, &info) != 0 || (info.stx_mask & kNeeded) != kNeeded) return id;
  id.known_ = true;
  id.dev_ = makedev(info.stx_dev_major, info.stx_dev_minor);
  id.ino_ = info.stx_ino;
  id.type_ = info.stx_mode & S_IFMT;
  id.handle_ = handleOf(dirfd, at, flags);
  return id;
}

KvFileId KvFileId::of(int fd) {
  KvFileId id = read(fd, "", AT_EMPTY_PATH);
  if (id.unheld()) id.hold(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  return id;
}

KvFileId KvFileId::at(const std::string& name) {
  // What is noted is what the descriptor holds, where one can be had.
  const int fd = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return read(AT_FDCWD, name.c_str(), 0);
  KvFileId id = read(fd, "", AT_EMPTY_PATH);
  if (id.unheld()) {
    id.hold(fd);
  } else {
    ::close(fd);
  }
  return id;
}

std::string KvFileId::whyUntold() {
  return kvFormat("the file system gives no handle for it, and the descriptors kelvane may hold open to keep its "
                  "inode number its own (a quarter of the limit of %lu, ulimit -n) are all taken; a higher limit "
                  "lets the run go on",
                  static_cast<unsigned long>(descriptorLimit()));
}

bool KvFileId::unheld() const { return known_ && handle_.empty() && !held_ && spareDescriptor(); }

void KvFileId::hold(int fd) {
  if (fd >= 0) held_ = std::make_shared<Held>(fd);
}

bool KvFileId::same(const KvFileId& now) const {
  return known_ && now.known_ && now.dev_ == dev_ && now.ino_ == ino_ && now.type_ == type_ &&
         (handle_.empty() || now.handle_ == handle_);
}

bool KvFileId::isAt(const std::string& name) const { return same(read(AT_FDCWD, name.c_str(), 0)); }

bool KvFileId::isOpen(int fd) const { return same(read(fd, "", AT_EMPTY_PATH)); }

void kvHoldSignalsToTheEnd() {
  // Never released: the thread that waits for the signals takes this lock
  // before it removes anything or ends the process.
  static std::once_flag held;
  std::call_once(held, [] {
    temporaries().lock.lock();
    temporaries().held = true;
  });
}

void kvRemoveTemporariesOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  bool any = false;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the process was started to ignore (nohup, a background job)
    // stays ignored.
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
      sigaddset(&set, sig);
      any = true;
    }
  }
  if (!any) return;
  // Blocked here, and so in every thread started from now on: only the
  // waiting thread takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      // Held until the process ends: no thread creates a temporary after
      // those removed here, and none is moved into place meanwhile.
      temporaries().lock.lock();
      for (const auto& [name, made] : temporaries().files)
        if (isOwn(name, made)) ::unlink(name.c_str());
      // Messages still held (the run ended before its outputs were known)
      // go to their own streams: no output went into any.
      kvScreenRelease();
      // Ends with the signal's own status, as if it had never been caught.
      std::signal(sig, SIG_DFL);
      sigset_t own;
      sigemptyset(&own);
      sigaddset(&own, sig);
      pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
      ::raise(sig);
      std::_Exit(128 + sig);
    }).detach();
  } catch (...) {
    // No thread to take them: they end the process as they would have.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw;
  }
}

namespace {

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using ReadFile = std::unique_ptr<FILE, CloseFile>;

// Opens the file `from` (a temporary as the process's own) to read it;
// stops the run when it cannot.
ReadFile openToRead(const std::string& from) {
  FILE* in = kvShownName(from) != from ? openOwnTemporary(from, "rb", false) : std::fopen(from.c_str(), "rb");
  if (!in) kvStop(1, "cannot open %s\n", kvShownName(from).c_str());
  return ReadFile(in);
}

// Reads `in`, opened for `from`, block by block into `put`, which returns
// false to stop; stops the run when it cannot be read.
template <class Put>
void readBlocks(ReadFile in, const std::string& from, Put put) {
  std::vector<char> buffer(1 << 16);
  size_t got;
  bool going = true;
  while (going && (got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    going = put(std::string_view(buffer.data(), got));
  if (std::ferror(in.get())) kvStop(1, "cannot read %s\n", kvShownName(from).c_str());
}

}  // namespace

void kvCopyFile(const std::string& from, const std::string& to, const char* mode) {
  ReadFile in = openToRead(from);
  KvOutFile out(to, mode);
  readBlocks(std::move(in), from, [&](std::string_view block) {
    out.write(block);
    return true;
  });
  out.close();
}

int kvCopyToDescriptor(const std::string& from, int fd) {
  int error = 0;
  readBlocks(openToRead(from), from, [&](std::string_view block) { return (error = kvWriteAll(fd, block)) == 0; });
  return error;
}

int kvWriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return 0;
}

std::string kvNoLongerOwn(const std::string& name, const char* did) {
  struct stat info;
  if (lstat(name.c_str(), &info) != 0 && errno == ENOENT) return std::string("was removed since kelvane ") + did + " it";
  return std::string("is no longer the one kelvane ") + did + " (another file or a link was put at its name)";
}

KvOutFile::KvOutFile(const std::string& name, const char* mode, const char* open_message) : name_(name) {
  // A temporary is the process's own, or made now; any other name (a
  // device, a pipe) is opened as it is.
  file_ = kvShownName(name) != name ? openOwnTemporary(name, mode, true) : std::fopen(name.c_str(), mode);
  if (!file_) kvStop(1, open_message, kvShownName(name).c_str());
}

KvOutFile::~KvOutFile() {
  if (file_) std::fclose(file_);
}

void KvOutFile::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
}

void KvOutFile::put(char c) { std::fputc(c, file_); }

void KvOutFile::write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file_); }

int64_t KvOutFile::size() {
  if (std::fflush(file_) != 0) failed_ = true;
  struct stat info;
  if (fstat(fileno(file_), &info) != 0) {
    failed_ = true;
    return 0;
  }
  return static_cast<int64_t>(info.st_size);
}

void KvOutFile::writeAt(int64_t offset, std::string_view text) {
  if (std::fflush(file_) != 0) failed_ = true;
  while (!text.empty() && !failed_) {
    const ssize_t wrote = ::pwrite(fileno(file_), text.data(), text.size(), static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      failed_ = true;
      break;
    }
    text.remove_prefix(static_cast<size_t>(wrote));
    offset += wrote;
  }
}

void KvOutFile::close() {
  if (!file_) return;
  bool failed = std::fflush(file_) != 0 || std::ferror(file_) || failed_;
  failed = (std::fclose(file_) != 0) || failed;
  file_ = nullptr;
  if (failed) kvStop(1, "cannot write %s\n", kvShownName(name_).c_str());
}
