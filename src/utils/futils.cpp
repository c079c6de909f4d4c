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
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
	const link_walk walk = followLinks(filename);
	if (!walk.refusal.empty()) return false;
	struct stat st;
	const bool exists = ::stat(filename.c_str(), &st) == 0;
	if (exists) {
		if (S_ISDIR(st.st_mode)) return false;
		// A pipe opened for writing would wait for a reader.
		if (S_ISFIFO(st.st_mode)) return ::access(filename.c_str(), W_OK) == 0;
		// The caller's right to write the file in place: one it may not
		// write is not replaced either.
		const int fd = ::open(filename.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (fd < 0) return false;
		::close(fd);
		if (!S_ISREG(st.st_mode) || walk.descriptor) return true;
	}
	std::string probe = folderOf(walk.target) + ".vorsken-probe-XXXXXX";
	const int fd = ::mkstemp(probe.data());
	if (fd < 0) return false;
	::close(fd);
	::unlink(probe.c_str());
	return true;
}

namespace {

// As many links as the system itself follows in one name.
constexpr int most_links = 40;

std::string shown(const std::string& folder) { return folder.empty() ? std::string("./") : folder; }

}  // namespace

std::string futils::linkTarget(const std::string& filename) { return followLinks(filename).target; }

link_walk futils::followLinks(const std::string& filename) {
	link_walk walk;
	walk.target = filename;
	std::string name = filename;
	for (int hop = 0;; hop++) {
		struct stat link {};
		if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
			walk.target = name;
			return walk;
		}
		const std::string folder = folderOf(name);
		const char* where = folder.empty() ? "." : folder.c_str();
		struct statfs system {};
		if (::statfs(where, &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
			walk.descriptor = true;
			return walk;
		}
		if (hop == most_links) {
			walk.refusal = "the symbolic link [" + filename + "] leads to no file within the " + std::to_string(most_links) +
			               " links that the system follows (a loop)";
			return walk;
		}
		// Where anyone may make a link, another user's link would let that
		// user choose the file written (fs.protected_symlinks).
		struct stat shared {};
		if (::stat(where, &shared) == 0 && (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
		    link.st_uid != shared.st_uid) {
			walk.refusal = "the symbolic link [" + name + "] belongs to another user (uid " + std::to_string(link.st_uid) + ") in the shared folder [" +
			               shown(folder) + "] (writable by all, with the sticky bit), where links of others are not followed";
			return walk;
		}
		std::string target(static_cast<size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
		const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
		if (length < 0 || static_cast<size_t>(length) >= target.size()) {
			walk.refusal = "the symbolic link [" + name + "] could not be read";
			return walk;
		}
		target.resize(static_cast<size_t>(length));
		name = !target.empty() && target[0] == '/' ? target : folder + target;
	}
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

int futils::openNew(const std::string& filename) {
	return ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int futils::openDirect(const std::string& filename) {
	return ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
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
