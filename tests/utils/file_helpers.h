#pragma once
// Scratch files and process plumbing shared by the utility tests.

#include <string>

namespace testfiles {

// A fresh path inside a directory private to this test process.
std::string path(const std::string& name);

std::string slurp(const std::string& filename);
void spit(const std::string& filename, const std::string& bytes);

// Runs a shell command; true when it exits with status 0.
bool shell(const std::string& command);

// Death-test matchers see standard error only, while the log writes its
// messages to standard output: call first thing inside the dying statement.
void stdoutToStderr();

}
