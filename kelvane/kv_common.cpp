#include "kv_common.h"

#include <cstdarg>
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

std::string kvFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

void kvStop(int status, bool to_stdout, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  throw KvExit{status, to_stdout, text};
}

KvOutFile::KvOutFile(const std::string& name, const char* mode, const char* open_message) : name_(name) {
  file_ = std::fopen(name.c_str(), mode);
  if (!file_) kvStop(1, true, open_message, name.c_str());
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

void KvOutFile::write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }

void KvOutFile::close() {
  if (!file_) return;
  bool failed = std::fflush(file_) != 0 || std::ferror(file_);
  failed = (std::fclose(file_) != 0) || failed;
  file_ = nullptr;
  if (failed) kvStop(1, true, "cannot write %s\n", name_.c_str());
}
