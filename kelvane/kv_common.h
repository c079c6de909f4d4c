// kelvane: the haplotype-cluster program. Shared error type and the checked
// output file. kelvane stops the whole run on the first fault; the code below
// main throws KvExit and only main prints it and ends the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A fault that ends the run: the message (already formatted, the system's own
// wording), the stream it belongs on and the exit status.
struct KvExit {
  int status;
  bool to_stdout;
  std::string message;
};

// Formats like printf and throws KvExit.
[[noreturn]] void kvStop(int status, bool to_stdout, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// printf into a std::string.
std::string kvFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An output file whose every write is checked when it is closed: a failed
// open gives "cannot open <name>", a failed write or close "cannot write
// <name>", both status 1 (the data must never be silently lost).
class KvOutFile {
 public:
  KvOutFile(const std::string& name, const char* mode, const char* open_message = "cannot open %s\n");
  ~KvOutFile();
  KvOutFile(const KvOutFile&) = delete;
  KvOutFile& operator=(const KvOutFile&) = delete;
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void put(char c);
  void write(const std::string& text);
  void close();

 private:
  std::string name_;
  FILE* file_;
};
