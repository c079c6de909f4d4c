#include "kv_common.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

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

void kvCopyFile(const std::string& from, const std::string& to, const char* mode) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) kvStop(1, "cannot open %s\n", kvShownName(from).c_str());
  KvOutFile out(to, mode);
  std::vector<char> buffer(1 << 16);
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) out.write(std::string(buffer.data(), got));
  const bool failed = std::ferror(in);
  std::fclose(in);
  if (failed) kvStop(1, "cannot read %s\n", kvShownName(from).c_str());
  out.close();
}

namespace {

// Every temporary file the process has made and not removed, for the
// removal on a signal, with whether a KvOutFile opened it. Never destroyed:
// the thread that waits for the signals may use it while the process exits.
struct Temporaries {
  std::mutex lock;
  std::unordered_map<std::string, bool> written;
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

// Opens `name`, made exclusively when `create`, else only as the file that is
// there and no link, with the access of an fopen mode ("w", "a", "r+").
FILE* openTemporary(const std::string& name, const char* mode, bool create) {
  int flags = O_CLOEXEC;
  if (mode[0] == 'r') flags |= O_RDWR;
  else if (mode[0] == 'a') flags |= O_WRONLY | O_APPEND;
  else flags |= O_WRONLY | O_TRUNC;
  flags |= create ? O_CREAT | O_EXCL : O_NOFOLLOW;
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, mode);
  if (!file) ::close(fd);
  return file;
}

}  // namespace

int kvCreateTemporary(const std::string& name) {
  // Recorded before it exists, so that a signal never misses it, and
  // forgotten again when the name is not made.
  auto guard = lockTemporaries();
  auto [entry, added] = temporaries().written.try_emplace(name, false);
  if (!added) return EEXIST;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    temporaries().written.erase(entry);
    return error;
  }
  ::close(fd);
  return 0;
}

bool kvTemporaryWritten(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().written.find(name);
  return found != temporaries().written.end() && found->second;
}

void kvRemoveTemporary(const std::string& name) {
  auto guard = lockTemporaries();
  const auto found = temporaries().written.find(name);
  if (found == temporaries().written.end()) return;
  ::unlink(name.c_str());
  temporaries().written.erase(found);
}

void kvForgetTemporary(const std::string& name) {
  auto guard = lockTemporaries();
  temporaries().written.erase(name);
}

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
      for (const auto& [name, written] : temporaries().written) ::unlink(name.c_str());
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

KvOutFile::KvOutFile(const std::string& name, const char* mode, const char* open_message) : name_(name) {
  if (kvShownName(name) != name) {
    // A temporary: the process's own, or made now.
    auto guard = lockTemporaries();
    auto [entry, added] = temporaries().written.try_emplace(name, true);
    file_ = openTemporary(name, mode, added);
    if (!file_ && added) temporaries().written.erase(entry);
    else if (file_) entry->second = true;
  } else {
    file_ = std::fopen(name.c_str(), mode);
  }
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
