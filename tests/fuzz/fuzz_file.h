#pragma once
// The fuzzers' bytes as a file: the readers take file names. One file per
// process, rewritten for every input; plain (no compression ending), so
// that only the reader under test sees the bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "utils/lfile.h"

namespace fuzz {

inline const std::string& spill(const uint8_t* data, size_t size, const char* ending) {
	static const std::string file = "/tmp/vorsken_fuzz_" + std::to_string(::getpid()) + ending;
	std::ofstream out(file, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
	// The readers' progress lines would drown the fuzzer's own.
	LOG.muteC();
	return file;
}

}  // namespace fuzz
