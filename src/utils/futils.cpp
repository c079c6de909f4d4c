#include "utils/futils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

bool futils::isFile(std::string filename) {
	struct stat st;
	if (::stat(filename.c_str(), &st) != 0) return false;
	if (S_ISDIR(st.st_mode)) return false;
	// Opening and closing a named pipe would release a writer blocked on
	// its own open and leave it with no reader: ask for permission only.
	if (S_ISFIFO(st.st_mode)) return ::access(filename.c_str(), R_OK) == 0;
	const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return false;
	::close(fd);
	return true;
}

bool futils::createFile(std::string filename) {
	std::ofstream fd(filename, std::ios::out | std::ios::trunc);
	if (!fd.is_open() || fd.fail()) return false;
	fd.close();
	return !fd.fail();
}

bool futils::canWrite(const std::string& filename) {
	struct stat st;
	const bool exists = ::stat(filename.c_str(), &st) == 0;
	if (exists) {
		if (S_ISDIR(st.st_mode)) return false;
		// A pipe opened for writing would wait for a reader.
		if (S_ISFIFO(st.st_mode)) return ::access(filename.c_str(), W_OK) == 0;
		const int fd = ::open(filename.c_str(), O_WRONLY | O_CLOEXEC);
		if (fd < 0) return false;
		::close(fd);
		if (!S_ISREG(st.st_mode)) return true;
	}
	std::string probe = folderOf(linkTarget(filename)) + ".vorsken-probe-XXXXXX";
	const int fd = ::mkstemp(probe.data());
	if (fd < 0) return false;
	::close(fd);
	::unlink(probe.c_str());
	return true;
}

std::string futils::linkTarget(const std::string& filename) {
	std::string name = filename;
	// As many links as the system itself follows in one name.
	for (int hop = 0; hop < 40; hop++) {
		struct stat st {};
		if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
		std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
		const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
		if (length < 0 || static_cast<size_t>(length) >= target.size()) return filename;
		target.resize(static_cast<size_t>(length));
		name = !target.empty() && target[0] == '/' ? target : folderOf(name) + target;
	}
	return filename;
}

file_identity futils::identify(const std::string& filename) {
	file_identity id;
	struct stat st {};
	if (::stat(filename.c_str(), &st) == 0) {
		id.known = true;
		id.device = st.st_dev;
		id.inode = st.st_ino;
		return id;
	}
	const std::string target = linkTarget(filename);
	const std::string folder = folderOf(target);
	if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
		id.known = true;
		id.device = st.st_dev;
		id.inode = st.st_ino;
		id.name = target.substr(folder.size());
		return id;
	}
	id.name = target;
	return id;
}

bool futils::createNew(const std::string& filename) {
	const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0) return false;
	::close(fd);
	return true;
}

std::string futils::folderOf(const std::string& filename) {
	const size_t slash = filename.find_last_of('/');
	return slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
}

size_t futils::nameLimit(const std::string& folder) {
	const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
	return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

std::string futils::extensionFile(const std::string& filename) {
	const size_t dot = filename.find_last_of('.');
	return dot == std::string::npos ? std::string() : filename.substr(dot + 1);
}

void futils::bool2binary(const std::vector<bool>& V, std::ostream& fd) {
	const int32_t n = static_cast<int32_t>(V.size());
	fd.write(reinterpret_cast<const char*>(&n), sizeof(n));
	std::vector<char> bytes((V.size() + 7) / 8, 0);	// [ceil(n/8)], flag i at bit i%8 of byte i/8
	for (size_t i = 0; i < V.size(); ++i)
		if (V[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
	fd.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool futils::binary2bool(std::vector<bool>& V, std::istream& fd) {
	int32_t n = 0;
	if (!fd.read(reinterpret_cast<char*>(&n), sizeof(n))) return false;
	if (n < 0) return false;
	// The count comes from the file: decode as the bytes arrive, so a count
	// larger than the data left costs no more memory than the data itself.
	std::vector<bool> flags;
	std::array<char, 65536> chunk;
	size_t remaining = (static_cast<size_t>(n) + 7) / 8;
	while (remaining > 0) {
		const size_t want = std::min(remaining, chunk.size());
		fd.read(chunk.data(), static_cast<std::streamsize>(want));
		const size_t got = static_cast<size_t>(fd.gcount());
		if (got != want) return false;
		for (size_t b = 0; b < got; ++b) {
			const unsigned char byte = static_cast<unsigned char>(chunk[b]);
			for (int k = 0; k < 8 && flags.size() < static_cast<size_t>(n); ++k)
				flags.push_back((byte >> k) & 1);
		}
		remaining -= got;
	}
	V.swap(flags);
	return true;
}
