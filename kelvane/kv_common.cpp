#include "kv_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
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

namespace {
// The descriptors the run holds on its files now (KvDescriptor::held).
std::atomic<long> held_files{0};
}  // namespace

KvDescriptor KvDescriptor::held(int fd) {
  KvDescriptor descriptor(fd);
  if (fd >= 0) {
    descriptor.held_ = true;
    held_files++;
  }
  return descriptor;
}

KvDescriptor::~KvDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  if (held_) held_files--;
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
  const std::string untold = fd >= 0 && t.id.known() ? t.id.whyUntold() : "";
  temporaries().files.erase(entry);
  if (!untold.empty())
    kvStop(1, "cannot open %s: kelvane cannot keep track of its temporary file %s: %s\n", kvShownName(name).c_str(),
           name.c_str(), untold.c_str());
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

constexpr long kReservedDescriptors = 16;
constexpr long kReservedPerThread = 4;

// The descriptors open now, the process's own included.
long openDescriptors(rlim_t limit) {
  long open = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.') ++open;
    closedir(folder);
    return open - 1;  // the folder's own
  }
  const int last = static_cast<int>(std::min<rlim_t>(limit, 1 << 16));
  for (int fd = 0; fd < last; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++open;
  return open;
}

KvHeldBudget budgetFor(int threads) {
  KvHeldBudget budget;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    budget.held = LONG_MAX;
    return budget;
  }
  budget.soft = limit.rlim_cur;
  budget.hard = limit.rlim_max;
  budget.threads = threads;
  budget.open = openDescriptors(limit.rlim_cur);
  budget.reserve = kReservedDescriptors + kReservedPerThread * threads;
  const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, LONG_MAX));
  budget.held = std::max(0L, soft - budget.open - budget.reserve);
  return budget;
}

std::mutex budget_lock;
std::unique_ptr<KvHeldBudget> budget;

// Whether one more descriptor may be held on a file of the run.
bool spareDescriptor() { return held_files.load() < kvHeldBudget().held; }

// The file system's handle of what `at` names from `dirfd` (with
// AT_EMPTY_PATH, the descriptor's own file), its type and bytes; empty,
// with errno, where none is given. Asked for identification alone
// (AT_HANDLE_FID, Linux 6.5), which some file systems give where no other;
// a kernel that does not know the flag is asked without it.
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

// The type of a handle of handleOf.
int handleType(const std::string& handle) {
  int type = 0;
  std::memcpy(&type, handle.data(), sizeof type);
  return type;
}

// The handle of the open file `fd` where it lasts as long as the file, else
// "" and why in `why`.
std::string lastingHandle(int fd, std::string& why) {
  constexpr long kFuse = 0x65735546;
  const char* test = std::getenv("KELVANE_TEST_NO_HANDLE");
  struct statfs system;
  std::string handle;
  if (test && std::strcmp(test, "1") == 0)
    why = "handles are refused for tests (KELVANE_TEST_NO_HANDLE=1)";
  else if (fstatfs(fd, &system) != 0)
    why = kvFormat("its file system cannot be read (%s)", std::strerror(errno));
  else if (system.f_type == kFuse)
    why = "a FUSE file system, whose handles change once the kernel forgets a file";
  else if ((handle = handleOf(fd, "", AT_EMPTY_PATH)).empty())
    why = kvFormat("it gives none (%s)", std::strerror(errno));
  else if (!kvHandleKeepsGeneration(handleType(handle), std::string_view(handle).substr(sizeof(int))))
    why = "its handles carry no generation, so a file made later with the same inode number would pass";
  else
    return handle;
  return "";
}

}  // namespace

void kvRaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t most = limit.rlim_max;
  if (most == RLIM_INFINITY) {
    // The kernel gives no process more than fs.nr_open.
    FILE* in = std::fopen("/proc/sys/fs/nr_open", "r");
    unsigned long nr_open = 0;
    const bool read = in && std::fscanf(in, "%lu", &nr_open) == 1;
    if (in) std::fclose(in);
    if (!read) return;
    most = nr_open;
  }
  if (most <= limit.rlim_cur) return;
  limit.rlim_cur = most;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void kvFixHeldBudget(int threads) {
  std::lock_guard<std::mutex> guard(budget_lock);
  budget = std::make_unique<KvHeldBudget>(budgetFor(std::max(1, threads)));
}

KvHeldBudget kvHeldBudget() {
  std::lock_guard<std::mutex> guard(budget_lock);
  if (!budget) budget = std::make_unique<KvHeldBudget>(budgetFor(1));
  return *budget;
}

std::string KvHeldBudget::shown() const {
  return kvFormat("the limit of %lu descriptors (ulimit -n; hard limit %lu) less %ld open when the run began and %ld "
                  "kept for its own work (%ld, and %ld for each of its %d thread%s)",
                  soft, hard, open, reserve, kReservedDescriptors, kReservedPerThread, threads,
                  threads == 1 ? "" : "s");
}

bool kvHandleKeepsGeneration(int type, std::string_view bytes) {
  // FILEID_INO32_GEN[_PARENT]: a 32-bit inode, then the generation;
  // FILEID_INO64_GEN[_PARENT]: a 64-bit inode, then the generation.
  size_t at = 0;
  if ((type == 1 || type == 2) && bytes.size() == 8) at = 4;
  else if (type == 0x81 || type == 0x82) at = 8;
  else return true;
  uint32_t generation = 0;
  if (bytes.size() < at + sizeof generation) return false;
  std::memcpy(&generation, bytes.data() + at, sizeof generation);
  return generation != 0;
}

std::string kvNoLastingHandle(const std::string& folder) {
  const KvDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return kvFormat("it cannot be opened (%s)", std::strerror(errno));
  std::string why;
  lastingHandle(fd.get(), why);
  return why;
}

KvFileId KvFileId::keep(int fd, int copy, int error) {
  const bool hold = copy >= 0 && spareDescriptor();
  KvDescriptor held = KvDescriptor::held(hold ? copy : -1);
  const KvDescriptor unheld(hold ? -1 : copy);  // closed once the handle is read
  KvFileId id;
  struct statx info;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_INO;
  if (statx(fd, "", AT_EMPTY_PATH, kNeeded, &info) != 0 || (info.stx_mask & kNeeded) != kNeeded) return id;
  id.known_ = true;
  id.dev_ = makedev(info.stx_dev_major, info.stx_dev_minor);
  id.ino_ = info.stx_ino;
  id.type_ = info.stx_mode & S_IFMT;
  if (hold) {
    id.held_ = std::make_shared<const KvDescriptor>(std::move(held));
  } else {
    id.error_ = copy < 0 ? error : 0;
    id.handle_ = lastingHandle(fd, id.no_handle_);
  }
  return id;
}

KvFileId KvFileId::of(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return keep(fd, copy, copy < 0 ? errno : 0);
}

KvFileId KvFileId::at(const std::string& name) {
  // What the name held when looked at: a file opened there must be it (a
  // file put there in between is looked at again). A regular file is opened
  // to read, or where reading is refused, to write, never truncated (and a
  // fifo never waited on); anything else, and a file neither opens, by an
  // O_PATH descriptor.
  constexpr int kLook = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int tries = 0; tries < 3; ++tries) {
    struct stat there, opened;
    if (lstat(name.c_str(), &there) != 0) return KvFileId();
    int fd = -1;
    if (S_ISREG(there.st_mode)) {
      fd = ::open(name.c_str(), O_RDONLY | kLook);
      if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(name.c_str(), O_WRONLY | kLook);
    }
    int error = fd < 0 ? errno : 0;
    if (fd < 0) fd = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
      // There, and no descriptor to be had (the process's limit, the
      // system's): known, and not told apart.
      error = errno;
      KvFileId id;
      id.known_ = true;
      id.dev_ = there.st_dev;
      id.ino_ = there.st_ino;
      id.type_ = there.st_mode & S_IFMT;
      id.error_ = error;
      id.no_handle_ = "it cannot be asked for one without a descriptor";
      return id;
    }
    if (fd < 0) return KvFileId();
    if (fstat(fd, &opened) == 0 && opened.st_dev == there.st_dev && opened.st_ino == there.st_ino &&
        (opened.st_mode & S_IFMT) == (there.st_mode & S_IFMT))
      return keep(fd, fd, error);
    ::close(fd);
  }
  return KvFileId();
}

std::string KvFileId::whyUntold() const {
  const KvHeldBudget budget = kvHeldBudget();
  const std::string descriptors =
      error_ != 0 ? kvFormat("no descriptor can be held on it (%s)", std::strerror(error_))
                  : kvFormat("the descriptors it may hold on its files are all in use (%ld: %s)", budget.held,
                             budget.shown().c_str());
  return descriptors + ", and its file system gives no lasting handle to know it by instead (" + no_handle_ +
         "); a higher limit (ulimit -n) lets the run go on";
}

bool KvFileId::same(int dirfd, const char* at, int flags) const {
  struct statx info;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_INO;
  if (!told() || statx(dirfd, at, flags | AT_SYMLINK_NOFOLLOW, kNeeded, &info) != 0 ||
      (info.stx_mask & kNeeded) != kNeeded)
    return false;
  if (makedev(info.stx_dev_major, info.stx_dev_minor) != dev_ || info.stx_ino != ino_ ||
      (info.stx_mode & S_IFMT) != type_)
    return false;
  // A descriptor held keeps the inode, and so its number, the file's own.
  return held_ || handleOf(dirfd, at, flags) == handle_;
}

bool KvFileId::isAt(const std::string& name) const { return same(AT_FDCWD, name.c_str(), 0); }

bool KvFileId::isOpen(int fd) const { return same(fd, "", AT_EMPTY_PATH); }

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
