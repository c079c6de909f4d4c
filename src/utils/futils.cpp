#include "utils/futils.h"

#include "utils/standard_streams.h"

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
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <linux/capability.h>
#include <unistd.h>
#include <vector>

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
	// The process's own descriptor is written as it is: it must be open
	// for writing.
	if (walk.number >= 0) {
		const int flags = ::fcntl(standard_streams::original(walk.number), F_GETFL);
		return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
	}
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

bool futils::mayActAsAnyOwner() {
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
	if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
	return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

std::string futils::replaceRefusal(const std::string& filename) {
	const link_walk walk = followLinks(filename);
	if (walk.descriptor || !walk.refusal.empty()) return std::string();
	struct stat file {}, folder {};
	const std::string where = folderOf(walk.target);
	if (::lstat(walk.target.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || ::stat(where.empty() ? "." : where.c_str(), &folder) != 0) return std::string();
	if (!(folder.st_mode & S_ISVTX) || file.st_uid == ::geteuid() || folder.st_uid == ::geteuid() || mayActAsAnyOwner()) return std::string();
	return "the file [" + walk.target + "] belongs to another user (uid " + std::to_string(file.st_uid) + ") in the shared folder [" + shown(where) +
	       "] (with the sticky bit), where only its owner or the folder's owner may replace or remove it; it is left as it is";
}

std::string futils::linkTarget(const std::string& filename) { return followLinks(filename).target; }

namespace {

// The parts of a path between its slashes.
std::vector<std::string> partsOf(const std::string& path) {
	std::vector<std::string> parts;
	for (size_t at = 0; at <= path.size();) {
		const size_t slash = std::min(path.find('/', at), path.size());
		if (slash > at) parts.push_back(path.substr(at, slash - at));
		at = slash + 1;
	}
	return parts;
}

std::string joined(const std::string& folder, const std::string& part) {
	if (folder.empty()) return part;
	return folder.back() == '/' ? folder + part : folder + "/" + part;
}

// The folder that holds a part, as the messages show it: with its '/'.
std::string folderText(const std::string& folder) { return folder.empty() || folder.back() == '/' ? folder : folder + "/"; }

// The root of the process file system holds the links that name a folder
// of the process (self, thread-self): their text is a name to follow.
// Every other link of that file system stands for an open file.
constexpr ino_t proc_root_inode = 1;

// The number of the descriptor that `link`, a link of the process file
// system in the folder `folder`, stands for when it is one of this
// process's open descriptors (/proc/<pid>/fd/N, /proc/<pid>/task/<tid>/fd/N);
// -1 otherwise.
int ownNumber(const std::string& folder, const std::string& link) {
	if (link.empty() || link.size() > 9 || link.find_first_not_of("0123456789") != std::string::npos) return -1;
	char* real = ::realpath(folder.c_str(), nullptr);
	if (!real) return -1;
	const std::string canonical = real;
	std::free(real);
	const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
	if (canonical.compare(0, own.size(), own) != 0) return -1;
	const std::string tail = canonical.substr(own.size());
	const bool fd_folder = tail == "fd" || (tail.rfind("task/", 0) == 0 && tail.size() > 8 && tail.compare(tail.size() - 3, 3, "/fd") == 0 &&
	                                        tail.substr(5, tail.size() - 8).find_first_not_of("0123456789") == std::string::npos);
	if (!fd_folder) return -1;
	const int number = std::atoi(link.c_str());
	return ::fcntl(number, F_GETFD) >= 0 ? number : -1;
}

}  // namespace

link_walk futils::followLinks(const std::string& filename) {
	link_walk walk;
	walk.target = filename;
	std::string done = !filename.empty() && filename[0] == '/' ? "/" : "";
	std::vector<std::string> rest = partsOf(filename);
	std::reverse(rest.begin(), rest.end());  // the next part last
	int links = 0;
	while (!rest.empty()) {
		const std::string at = joined(done, rest.back());
		rest.pop_back();
		struct stat link {};
		if (::lstat(at.c_str(), &link) != 0) {
			// Missing (a file to make) or out of reach: the rest as written,
			// for the system to judge.
			done = at;
			for (auto part = rest.rbegin(); part != rest.rend(); ++part) done = joined(done, *part);
			break;
		}
		if (!S_ISLNK(link.st_mode)) {
			done = at;
			continue;
		}
		if (++links > most_links) {
			walk.refusal = "the symbolic link [" + filename + "] leads to no file within the " + std::to_string(most_links) +
			               " links that the system follows (a loop)";
			return walk;
		}
		const char* where = done.empty() ? "." : done.c_str();
		struct statfs system {};
		struct stat holder {};
		if (::statfs(where, &system) == 0 && system.f_type == PROC_SUPER_MAGIC &&
		    !(::stat(where, &holder) == 0 && holder.st_ino == proc_root_inode)) {
			// An open file's link ("pipe:[12]", "/x/gone (deleted)"): its text
			// is no name, only the system can open it.
			if (rest.empty()) {
				walk.descriptor = true;
				walk.number = ownNumber(where, at.substr(at.find_last_of('/') + 1));
				return walk;
			}
			// One on the way to a further name (a process's working folder
			// or root, a folder open on a descriptor) stands for the folder
			// it opens: the name goes on from it, as written, so that every
			// later link is judged as on any other name, and opened through
			// it as the system opens the whole name.
			done = at;
			continue;
		}
		// Where anyone may make a link, another user's link would let that
		// user choose the file written (fs.protected_symlinks); this holds
		// for every link on the way, a folder's included.
		struct stat shared {};
		if (::stat(where, &shared) == 0 && (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
		    link.st_uid != shared.st_uid) {
			walk.refusal = "the symbolic link [" + at + "] belongs to another user (uid " + std::to_string(link.st_uid) + ") in the shared folder [" +
			               shown(folderText(done)) + "] (writable by all, with the sticky bit), where links of others are not followed";
			return walk;
		}
		std::string text(static_cast<size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1, '\0');
		const ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
		if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
			walk.refusal = "the symbolic link [" + at + "] could not be read";
			return walk;
		}
		text.resize(static_cast<size_t>(length));
		if (text[0] == '/') done.assign(1, '/');
		const std::vector<std::string> parts = partsOf(text);
		rest.insert(rest.end(), parts.rbegin(), parts.rend());
	}
	walk.target = links > 0 ? done : filename;
	return walk;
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
	// Opened again by its name, an open descriptor would be a second
	// offset at the start of its file, the file truncated under whatever
	// the descriptor writes there.
	if (const link_walk walk = followLinks(filename); walk.number >= 0) return standard_streams::duplicate(walk.number);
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
