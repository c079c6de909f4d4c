#include "lotgen.h"
#include "lotgen_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gsl/gsl_errno.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bwyn {

gsl_rng* lotgen = nullptr;

namespace {

// GSL's default error handler aborts the process, and a module must never
// end its host: library failures are taken as returned statuses instead.
class QuietGslErrors {
public:
	QuietGslErrors() : previous(gsl_set_error_handler_off()) {}
	~QuietGslErrors() { gsl_set_error_handler(previous); }
	QuietGslErrors(const QuietGslErrors&) = delete;
	QuietGslErrors& operator=(const QuietGslErrors&) = delete;

private:
	gsl_error_handler_t* previous;
};

struct FileCloser {
	void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct RngFree {
	void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};
using RngPtr = std::unique_ptr<gsl_rng, RngFree>;

RngPtr newGenerator() {
	QuietGslErrors quiet;
	gsl_rng_env_setup();
	RngPtr r(gsl_rng_alloc(gsl_rng_default));
	if (!r) throw std::string("Unable to allocate the random generator!");
	return r;
}

// The old generator goes only once the new one exists, so a failed
// allocation leaves the host with the generator it had.
void install(RngPtr r) {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = r.release();
}

long fileSize(std::FILE* f) {
	if (std::fseek(f, 0, SEEK_END) != 0) return -1;
	const long size = std::ftell(f);
	if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
	return size;
}

// The state of GSL's Mersenne twisters (mt19937 and its 1998 and 1999
// seedings), as the library lays it out and writes it.
constexpr int MT_WORDS = 624;
struct MtState {
	unsigned long mt[MT_WORDS];  // [word], 32 bits used in each
	int mti;                     // next word to give out; MT_WORDS: regenerate first
};

bool isMersenneTwister(const gsl_rng* r) {
	return r->type == gsl_rng_mt19937 || r->type == gsl_rng_mt19937_1999 || r->type == gsl_rng_mt19937_1998;
}

// A block of the right size can still be no state the library ever wrote:
// a position outside the words is read as an index (far outside: a crash
// on the first draw), words wider than 32 bits give uniforms of 1 or more,
// and when the 19937 bits the twister regenerates from are all zero every
// later draw is 0, on which rnd() draws again without end. The layouts of
// the other generator types are not known here: their blocks are taken as
// read.
bool plausibleState(const gsl_rng* r) {
	if (!isMersenneTwister(r) || gsl_rng_size(r) != sizeof(MtState)) return true;
	const auto* s = static_cast<const MtState*>(gsl_rng_state(r));
	if (s->mti < 0 || s->mti > MT_WORDS) return false;
	if (std::any_of(std::begin(s->mt), std::end(s->mt), [](unsigned long w) { return w > 0xffffffffUL; })) return false;
	const bool upperBitClear = (s->mt[0] & 0x80000000UL) == 0;
	return !(upperBitClear && std::all_of(s->mt + 1, s->mt + MT_WORDS, [](unsigned long w) { return w == 0; }));
}

// A save that fails: why (for the line on standard error) and the status
// savelotgen returns.
struct SaveFailure {
	std::string why;
	int status;
};

// Statuses of a failed save: refused before anything was written, or a
// write, change of mode or move that failed (GSL's "generic failure", as
// the library's own write reported it).
constexpr int REFUSED = 1;
constexpr int WRITE_FAILED = GSL_EFAILED;

[[noreturn]] void fail(std::string why, int status = REFUSED) {
	throw SaveFailure{std::move(why), status};
}

std::string describe(int error) {
	return std::strerror(error);
}

// A mode as chmod takes it, in octal.
std::string octal(mode_t mode) {
	char text[8];
	std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
	return text;
}

// A save that succeeded but left something to say.
void warn(const std::string& what) {
	std::fflush(stdout);
	std::cerr << "Warning: " << what << std::endl;
}

// A descriptor, closed with the object.
class Descriptor {
public:
	Descriptor() = default;
	explicit Descriptor(int fd) : fd(fd) {}
	~Descriptor() { reset(); }
	Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
	Descriptor& operator=(Descriptor&& other) noexcept {
		if (this != &other) {
			reset();
			fd = std::exchange(other.fd, -1);
		}
		return *this;
	}
	int get() const { return fd; }
	explicit operator bool() const { return fd >= 0; }
	// Gives the descriptor up to the caller, who is to close it.
	int release() { return std::exchange(fd, -1); }
	// Closes it, returning the close's errno, or 0.
	[[nodiscard]] int close() {
		const int result = ::close(std::exchange(fd, -1));
		return result == 0 ? 0 : errno;
	}

private:
	void reset() {
		if (fd >= 0) ::close(fd);
		fd = -1;
	}
	int fd = -1;
};

// Writes the state block through fd: 0, or the errno of the write that
// failed. Its bytes are the library's own state (what gsl_rng_fwrite
// writes and loadlotgen reads back).
[[nodiscard]] int writeState(int fd) {
	const auto* bytes = static_cast<const char*>(gsl_rng_state(lotgen));
	const std::size_t size = gsl_rng_size(lotgen);
	for (std::size_t done = 0; done < size;) {
		const ssize_t n = ::write(fd, bytes + done, size - done);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) return n < 0 ? errno : EIO;
		done += static_cast<std::size_t>(n);
	}
	return 0;
}

// As many links as the system follows in one name.
constexpr int MOST_LINKS = 40;

// Where the state of a save goes: a name in a folder held open, so that
// what the save looked at on the way is what it writes in, whatever is
// renamed or linked along the path afterwards.
struct SaveTarget {
	enum Kind {
		STAGED,      // a regular file, or none yet: written beside it and moved over it
		DIRECT,      // written directly: not a regular file (a device, a pipe)
		DESCRIPTOR,  // another process's descriptor: written directly, through the system's resolution of the link
		OWN,         // one of this process's descriptors: written through a duplicate of it
	} kind = STAGED;
	Descriptor folder;       // O_PATH
	std::string folderName;  // as shown in messages: empty (the working folder) or ending in "/"
	std::string base;        // the name in the folder
	bool exists = false;     // and then what stood at base when looked at
	struct stat earlier {};
	int number = -1;         // OWN: the descriptor

	std::string name() const { return folderName + base; }
};

[[nodiscard]] Descriptor openFolder(int at, const std::string& name, const std::string& shown, bool follow) {
	Descriptor folder(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
	if (!folder) fail("the folder " + shown + " cannot be opened (" + describe(errno) + ")");
	return folder;
}

// The parts of a name between its slashes, the last first; "." stands for
// a final slash (what precedes it must be a folder).
std::vector<std::string> partsOf(const std::string& name) {
	std::vector<std::string> parts;
	if (!name.empty() && name.back() == '/') parts.emplace_back(".");
	for (std::size_t end = name.size(); end > 0;) {
		const std::size_t slash = name.find_last_of('/', end - 1);
		const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
		if (begin < end) parts.push_back(name.substr(begin, end - begin));
		if (slash == std::string::npos) break;
		end = slash;
	}
	return parts;
}

// The shown name of the folder above `shown` (whose parts are folders, not
// links: the textual parent is the real one).
std::string parentShown(const std::string& shown) {
	if (shown == "/") return shown;
	if (shown.empty() || shown == "../" || shown.ends_with("/../")) return shown + "../";
	const std::size_t slash = shown.find_last_of('/', shown.size() - 2);
	return slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
}

bool onProc(int folder) {
	struct statfs system {};
	return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The root of the proc file system, whose links (self, thread-self) name
// folders of a process by their text; every other link there stands for
// an open file, whose text ("pipe:[N]", "/x/gone (deleted)") is no path.
constexpr ino_t PROC_ROOT_INODE = 1;

bool isProcRoot(int folder) {
	struct stat root {};
	return ::fstat(folder, &root) == 0 && root.st_ino == PROC_ROOT_INODE;
}

// A name of descriptor fd of this process: the system resolves it to the
// file open on it, whatever stands at that file's name now.
std::string descriptorName(int fd) {
	return "/proc/self/fd/" + std::to_string(fd);
}

bool allDigits(const std::string& text) {
	return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor that `part` in `folder` (on the proc file system) names
// when folder is one of this process's descriptor folders (/proc/<pid>/fd,
// /proc/<pid>/task/<tid>/fd) and part a number as the system writes it;
// -1 otherwise (another process's descriptor is opened by its name).
int descriptorNumber(int folder, const std::string& part) {
	if (!allDigits(part) || part.size() > 9 || (part.size() > 1 && part[0] == '0')) return -1;
	char where[PATH_MAX];
	const ssize_t length = ::readlink(descriptorName(folder).c_str(), where, sizeof where);
	if (length <= 0 || static_cast<std::size_t>(length) >= sizeof where) return -1;
	const std::string path(where, static_cast<std::size_t>(length));
	const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
	if (!path.starts_with(own)) return -1;
	const std::string tail = path.substr(own.size());
	const std::string task = "task/";
	const bool ownFolder = tail == "fd" || (tail.starts_with(task) && tail.ends_with("/fd") &&
		allDigits(tail.substr(task.size(), tail.size() - task.size() - 3)));
	return ownFolder ? std::stoi(part) : -1;
}

// The rule of fs.protected_symlinks, applied whatever the system's
// setting: in a folder that is sticky and writable by others, a link is
// followed only when it belongs to the caller or to the folder's owner;
// else anyone could choose the file the save writes.
void refuseLinkOfOthers(int folder, const struct stat& link, const std::string& shown) {
	struct stat shared {};
	if (::fstat(folder, &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH) &&
		link.st_uid != ::geteuid() && link.st_uid != shared.st_uid)
		fail("the link " + shown + " belongs to another user (uid " + std::to_string(link.st_uid) +
			") in a folder all may write to (sticky), where the links of others are not followed");
}

// Follows fname part by part as the system would, every link on the way
// under the rule above, and at most MOST_LINKS of them. A link that leads
// to no file within them is refused, not replaced. A name in one of this
// process's descriptor folders (/dev/fd/N, /dev/stdout, /proc/self/fd/N)
// is that descriptor. Any other link of the proc file system outside its
// root stands for an open file and its text is no path: the system's own
// resolution of it is taken.
SaveTarget saveTarget(const std::string& fname) {
	if (fname.empty()) fail("the name is empty");
	std::vector<std::string> left = partsOf(fname);
	const bool absolute = fname[0] == '/';
	const std::string start = absolute ? "/" : ".";
	SaveTarget t;
	t.folder = openFolder(AT_FDCWD, start, start, true);
	// The working folder is shown as no folder at all.
	if (absolute) t.folderName = start;
	int links = 0;
	while (!left.empty()) {
		const std::string part = std::move(left.back());
		left.pop_back();
		const bool last = left.empty();
		const std::string shown = t.folderName + part;
		if (part == "." || part == "..") {
			if (part == "..") {
				t.folder = openFolder(t.folder.get(), part, shown, false);
				t.folderName = parentShown(t.folderName);
			}
			if (last) fail("it is a folder");
			continue;
		}
		const bool inProc = onProc(t.folder.get());
		if (last && inProc) {
			if (const int number = descriptorNumber(t.folder.get(), part); number >= 0) {
				// The folder itself is held open under some number the
				// caller has not opened.
				if (number == t.folder.get() || ::fcntl(number, F_GETFD) < 0)
					fail("it names descriptor " + part + ", which this process has not opened");
				t.kind = SaveTarget::OWN;
				t.base = part;
				t.number = number;
				return t;
			}
		}
		struct stat st {};
		if (::fstatat(t.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
			const int error = errno;
			if (error == ENOENT && last) {
				t.base = part;
				return t;
			}
			fail((last ? std::string("it") : "the folder " + shown) + " cannot be looked at (" + describe(error) + ")");
		}
		if (S_ISLNK(st.st_mode) && inProc && !isProcRoot(t.folder.get())) {
			if (last) {
				t.kind = SaveTarget::DESCRIPTOR;
				t.base = part;
				return t;
			}
			t.folder = openFolder(t.folder.get(), part, shown, true);
			t.folderName = shown + "/";
			continue;
		}
		if (S_ISLNK(st.st_mode)) {
			if (++links > MOST_LINKS)
				fail("the link " + fname + " leads to no file within the " + std::to_string(MOST_LINKS) +
					" links the system follows");
			refuseLinkOfOthers(t.folder.get(), st, shown);
			char named[PATH_MAX];
			const ssize_t length = ::readlinkat(t.folder.get(), part.c_str(), named, sizeof named);
			if (length <= 0 || static_cast<std::size_t>(length) >= sizeof named) fail("the link " + shown + " cannot be read");
			const std::string text(named, static_cast<std::size_t>(length));
			const std::vector<std::string> parts = partsOf(text);
			left.insert(left.end(), parts.begin(), parts.end());
			if (text[0] == '/') {
				t.folder = openFolder(AT_FDCWD, "/", "/", true);
				t.folderName.assign(1, '/');
			}
			continue;
		}
		if (last) {
			if (S_ISDIR(st.st_mode)) fail("it is a folder");
			t.kind = S_ISREG(st.st_mode) ? SaveTarget::STAGED : SaveTarget::DIRECT;
			t.base = part;
			t.exists = true;
			t.earlier = st;
			return t;
		}
		if (!S_ISDIR(st.st_mode)) fail(shown + " is not a folder");
		t.folder = openFolder(t.folder.get(), part, shown, false);
		t.folderName = shown + "/";
	}
	fail("it is a folder");
}

// Would a write of the earlier file itself be refused (its mode, its
// owner, a read-only file system)? Such a file is not replaced either: the
// move would take from its owner a file the caller may only read.
bool mayNotWrite(const SaveTarget& t) {
	const int fd = ::openat(t.folder.get(), t.base.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd >= 0) {
		::close(fd);
		return false;
	}
	return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Holds this process the capability to act as the owner of any file
// (root's CAP_FOWNER), which the sticky folder's rule gives way to?
bool mayActForAnyOwner() {
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
	if (::syscall(SYS_capget, &header, data) != 0) return false;
	return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// In a sticky folder a file may be replaced or removed only by its owner,
// the folder's owner, or a process that may act as any owner; its mode may
// still let others write it. The move over such a file failed after the
// whole save had been written, and a save that must fail fails first. A
// sticky folder the caller may not write is no matter: no private folder
// is made there, the file is written in place.
void refuseUnreplaceable(const SaveTarget& t) {
	struct stat folder {};
	if (::fstat(t.folder.get(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return;
	const uid_t caller = ::geteuid();
	if (t.earlier.st_uid == caller || folder.st_uid == caller || mayActForAnyOwner()) return;
	if (::faccessat(t.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return;
	fail("the earlier file " + t.name() + " belongs to another user (uid " + std::to_string(t.earlier.st_uid) +
		") in a sticky folder, where only its owner, the folder's owner or root may replace it; it is left as it is");
}

// A state of `size` bytes written from offset `from` of a file would pass
// the file-size limit: the write would be cut short, or the host ended by
// SIGXFSZ, part way.
void refuseAboveSizeLimit(std::size_t size, off_t from, const std::string& left) {
	rlimit limit {};
	if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
	const auto end = static_cast<unsigned long long>(from) + size;
	if (end <= limit.rlim_cur) return;
	fail("the state takes " + std::to_string(size) + " bytes, " +
		(from > 0 ? "which from offset " + std::to_string(from) + " pass" : std::string("above")) +
		" the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes; " + left);
}

// Would `needed` more bytes (the state takes `size`) find the room on the
// file system of the file open at fd, `freed` bytes of its own coming free
// first? The blocks kept for the administrator are counted as taken even
// for root. File systems that give no figures (no blocks at all) are taken
// at their word.
void refuseWithoutRoom(int fd, std::size_t size, unsigned long long needed, unsigned long long freed, const std::string& left) {
	struct statvfs system {};
	if (::fstatvfs(fd, &system) != 0 || system.f_blocks == 0 || system.f_frsize == 0) return;
	const unsigned long long unit = system.f_frsize;
	const unsigned long long blocks = (needed + unit - 1) / unit * unit;
	const unsigned long long reserved = system.f_bfree > system.f_bavail ? (system.f_bfree - system.f_bavail) * unit : 0;
	const unsigned long long free = system.f_bfree * unit + freed;
	const unsigned long long room = free > reserved ? free - reserved : 0;
	if (blocks <= room) return;
	fail("the state takes " + std::to_string(size) + " bytes, and its file system has room for " + std::to_string(room) +
		"; " + left);
}

// Writes the state into the file itself (no temporary). follow: the name
// may be a link the system resolves (one naming an open descriptor of
// another process); otherwise a link put at the name since it was looked
// at is not written through. A regular file is emptied only once the state
// is known to fit.
void writeInPlace(const SaveTarget& t, bool follow) {
	Descriptor fd(::openat(t.folder.get(), t.base.c_str(),
		O_WRONLY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
	if (!fd) fail("it cannot be opened for writing (" + describe(errno) + ")");
	struct stat file {};
	if (::fstat(fd.get(), &file) != 0) fail("it cannot be looked at (" + describe(errno) + ")");
	const bool regular = S_ISREG(file.st_mode);
	if (regular) {
		const std::string left = "the file is left as it is";
		const std::size_t size = gsl_rng_size(lotgen);
		refuseAboveSizeLimit(size, 0, left);
		refuseWithoutRoom(fd.get(), size, size, static_cast<unsigned long long>(file.st_blocks) * 512, left);
		if (::ftruncate(fd.get(), 0) != 0) fail("it cannot be emptied (" + describe(errno) + "); it is left as it is");
	}
	const std::string lost = regular ? "; the earlier state in it is lost" : "";
	if (const int error = writeState(fd.get())) fail("the write failed (" + describe(error) + ")" + lost, WRITE_FAILED);
	if (const int error = fd.close()) fail("the write failed at the close (" + describe(error) + ")" + lost, WRITE_FAILED);
}

// Writes the state through a duplicate of the caller's descriptor: at its
// offset (at the end when it appends), nothing truncated, as a write of the
// caller's through it would. Opened again by its name, it would be a second
// offset at the start of the file, the file emptied under what the caller
// wrote there. One open for reading only is refused before anything is
// written.
void writeThroughDescriptor(const SaveTarget& t) {
	const std::string which = "it names descriptor " + std::to_string(t.number);
	const int flags = ::fcntl(t.number, F_GETFL);
	if (flags < 0) fail(which + ", which cannot be looked at (" + describe(errno) + ")");
	if ((flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY)
		fail(which + ", which is open for " + ((flags & O_PATH) ? "no reading or writing" : "reading only") +
			"; nothing is written");
	Descriptor fd(::fcntl(t.number, F_DUPFD_CLOEXEC, 0));
	if (!fd) fail(which + ", which cannot be duplicated (" + describe(errno) + ")");
	struct stat file {};
	if (::fstat(fd.get(), &file) != 0) fail(which + ", which cannot be looked at (" + describe(errno) + ")");
	if (S_ISREG(file.st_mode)) {
		const off_t from = (flags & O_APPEND) ? file.st_size : ::lseek(fd.get(), 0, SEEK_CUR);
		if (from < 0) fail(which + ", whose offset cannot be told (" + describe(errno) + ")");
		const std::string left = "the file is left as it is";
		const std::size_t size = gsl_rng_size(lotgen);
		const auto end = static_cast<unsigned long long>(from) + size;
		const auto length = static_cast<unsigned long long>(file.st_size);
		refuseAboveSizeLimit(size, from, left);
		refuseWithoutRoom(fd.get(), size, end > length ? end - length : 0, 0, left);
	}
	// What the host printed goes before the state, not after it.
	if (t.number == STDOUT_FILENO) std::fflush(stdout);
	if (const int error = writeState(fd.get())) fail("the write through descriptor " + std::to_string(t.number) +
		" failed (" + describe(error) + ")", WRITE_FAILED);
	if (const int error = fd.close()) fail("the write through descriptor " + std::to_string(t.number) +
		" failed at the close (" + describe(error) + ")", WRITE_FAILED);
}

// Does name in folder still stand for file (the same inode)?
bool holds(int folder, const std::string& name, const struct stat& file) {
	struct stat now {};
	return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
		now.st_ino == file.st_ino;
}

// The private folder's name: ".lotgen-" and random letters, so that no
// one can make it first, or guess it to put a link at it.
constexpr int RANDOM_LETTERS = 12;
constexpr std::size_t PRIVATE_NAME_LENGTH = 8 + RANDOM_LETTERS;
// The temporary's name in it.
const char* const TEMPORARY = "state";

std::string privateName() {
	static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	unsigned char bytes[RANDOM_LETTERS];
	if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
		// No entropy yet (early boot): the clock, the process and a count.
		static unsigned long long count = 0;
		timespec now {};
		::clock_gettime(CLOCK_REALTIME, &now);
		unsigned long long mixed = static_cast<unsigned long long>(now.tv_nsec) ^
			(static_cast<unsigned long long>(now.tv_sec) << 30) ^ (static_cast<unsigned long long>(::getpid()) << 20) ^ ++count;
		for (unsigned char& byte : bytes) {
			mixed = mixed * 6364136223846793005ULL + 1442695040888963407ULL;
			byte = static_cast<unsigned char>(mixed >> 56);
		}
	}
	std::string name = ".lotgen-";
	for (const unsigned char byte : bytes) name += letters[byte % (sizeof letters - 1)];
	return name;
}

// May `found`, what stands at the private folder's name, be the folder the
// save made there by its owner? A folder on the target's device whose
// owner is the caller, where the file system keeps owners. One that keeps
// none shows its own: a mount that forces an owner (a USB stick's uid=,
// bindfs's --force-user) shows it for the target's folder too, and a
// folder with that folder's owner, who may put anything there anyway, may
// be the one made. In a sticky folder (where root, squashed to nobody by a
// network file system, can save) the name can be taken only by that
// folder's owner, root or the owner the folder made shows, so any owner
// there may be its. Another user's folder put at the name where others may
// rename is not.
bool mayBeMade(const SaveTarget& t, const struct stat& found) {
	struct stat beside {};
	if (!S_ISDIR(found.st_mode) || ::fstat(t.folder.get(), &beside) != 0 || found.st_dev != beside.st_dev) return false;
	return found.st_uid == ::geteuid() || found.st_uid == beside.st_uid || (beside.st_mode & S_ISVTX) != 0;
}

// Removes the private folder `name` beside the target while its name still
// holds the folder made: `made` as it was opened, or, where it could not
// be opened, a folder that may be it (only an empty folder is removed).
// What to add to a message (empty when it went).
std::string removePrivateFolder(const SaveTarget& t, const std::string& name, const struct stat* made) {
	const std::string shown = t.folderName + name;
	// Where others may rename in the target's folder, they may have moved
	// it, or put something else at its name.
	const std::string moved = "; its private folder " + shown +
		" was moved away or replaced before it could be removed; whatever stands at its name now is left alone";
	struct stat now {};
	const bool stands = made ? holds(t.folder.get(), name, *made)
	                         : ::fstatat(t.folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && mayBeMade(t, now);
	if (!stands) return moved;
	if (::unlinkat(t.folder.get(), name.c_str(), AT_REMOVEDIR) == 0) return {};
	if (errno == ENOENT || errno == ENOTDIR) return moved;
	return "; its private folder " + shown + " could not be removed (" + describe(errno) + ")";
}

struct DirCloser {
	void operator()(DIR* d) const { ::closedir(d); }
};

// 0 when the folder open at fd holds no name, ENOTEMPTY when it holds one,
// or the errno of what kept it from being read.
[[nodiscard]] int emptiness(int fd) {
	Descriptor listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!listing) return errno;
	const std::unique_ptr<DIR, DirCloser> folder(::fdopendir(listing.get()));
	if (!folder) return errno;
	listing.release();
	errno = 0;
	while (const dirent* entry = ::readdir(folder.get()))
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return ENOTEMPTY;
	return errno;
}

// A folder of the save's own (mode 0700) made beside the target: the
// temporary is written in it and moved from it over the target. No other
// user can put anything in it, take the temporary's name or move the
// temporary; the folder itself is held open and used through its
// descriptor, so that a folder or link put at its name (where others may
// rename in the target's folder) is never written in. Removed when the
// save ends, only while its name still holds it.
class PrivateFolder {
public:
	PrivateFolder(const SaveTarget& t, std::string name, Descriptor opened, const struct stat& made) :
		target(t), base(std::move(name)), held(std::move(opened)), made(made) {}
	// A save ended otherwise than through remove() leaves nothing either.
	~PrivateFolder() {
		if (removed) return;
		try {
			remove();
		} catch (...) {
			// Only its words could fail; the save is ending on another failure.
		}
	}
	PrivateFolder(const PrivateFolder&) = delete;
	PrivateFolder& operator=(const PrivateFolder&) = delete;

	int get() const { return held.get(); }
	std::string shown() const { return target.folderName + base; }
	std::string temporaryShown() const { return shown() + "/" + TEMPORARY; }

	// Removes the temporary, when there, and the folder; what to add to a
	// message (empty when all went).
	std::string remove() {
		removed = true;
		std::string said;
		if (::unlinkat(held.get(), TEMPORARY, 0) != 0 && errno != ENOENT)
			said = "; its temporary " + temporaryShown() + " could not be removed (" + describe(errno) + ")";
		return said + removePrivateFolder(target, base, &made);
	}

private:
	const SaveTarget& target;
	std::string base;
	Descriptor held;  // O_PATH
	struct stat made;
	bool removed = false;
};

// Makes the private folder beside the target: the folder, or none with
// errno set (ENAMETOOLONG when its name, or the temporary's path within
// PATH_MAX, would not fit). A name that is taken gives way to another.
// Once made, a folder that cannot be used is removed and the save fails.
[[nodiscard]] std::unique_ptr<PrivateFolder> makePrivateFolder(const SaveTarget& t) {
	const long limit = ::fpathconf(t.folder.get(), _PC_NAME_MAX);
	const std::size_t nameLimit = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
	// A temporary left behind can be named within PATH_MAX, its NUL included.
	const std::size_t path = t.folderName.size() + PRIVATE_NAME_LENGTH + 1 + std::strlen(TEMPORARY);
	if (PRIVATE_NAME_LENGTH > nameLimit || path > PATH_MAX - 1) {
		errno = ENAMETOOLONG;
		return nullptr;
	}
	// A taken name is chance, or one left by a run killed outright.
	for (int attempt = 0; attempt < 100; ++attempt) {
		const std::string name = privateName();
		if (::mkdirat(t.folder.get(), name.c_str(), 0700) != 0) {
			if (errno == EEXIST) continue;
			return nullptr;
		}
		const std::string shown = t.folderName + name;
		const std::string kept = t.exists ? "; the earlier file is left as it was" : "";
		const auto unopened = [&](int error, const std::string& left) {
			return "its private folder " + shown + " cannot be opened (" + describe(error) + ")" + kept + left;
		};
		// Opened as a path, which asks nothing of its mode: a umask may
		// have taken the owner's bits from the 0700 asked for.
		Descriptor held(::openat(t.folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		const int error = held ? 0 : errno;
		// Where others may rename in the folder, what they put at the name
		// in between is not the folder made: neither used nor removed. No
		// folder at the name as it was opened (none, a link, a file): the
		// one made went, and whatever stands there now came after it.
		const std::string replaced = "its private folder " + shown +
			" was replaced before it could be opened; what stands there is left alone" + kept;
		if (error == ENOENT || error == ENOTDIR || error == ELOOP) fail(replaced);
		struct stat found {};
		const bool seen = held ? ::fstat(held.get(), &found) == 0
		                       : ::fstatat(t.folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
		if (!seen || !mayBeMade(t, found)) fail(replaced);
		// The folder made, as far as can be told, with no descriptor for it
		// (none left to the process): removed by its name.
		if (!held) fail(unopened(error, removePrivateFolder(t, name, nullptr)));
		// Mode 0700 through the descriptor, so that the owner may search
		// it whatever the umask took and others have nothing where a mount
		// gave new folders more bits than asked (bindfs's
		// --create-with-perms, a share's forced directory mode). The
		// setgid bit a folder of a group gave it stays, so that the
		// temporary gets that group as any file made there does; a folder
		// that already has that mode is left as it is (a change of mode by
		// a caller outside the folder's group would take the bit). A file
		// system that keeps no mode of its own (one forced on the mount: a
		// USB stick's dmask=, bindfs's --perms) refuses or ignores it, and
		// the folder has the mode it shows.
		const std::string byDescriptor = descriptorName(held.get());
		const mode_t wanted = 0700 | (found.st_mode & S_ISGID);
		if ((found.st_mode & 07777) != wanted) static_cast<void>(::chmod(byDescriptor.c_str(), wanted));
		// A folder that shows the caller as its owner is the caller's,
		// whatever mode the file system gave it. One that shows another
		// (a mount that forces an owner) can be told from a folder put at
		// its name only by its mode: where the chmod holds, the file
		// system keeps modes, and there such a folder that gave others any
		// bit is taken for another's and its mode is put back.
		struct stat now {};
		if (found.st_uid != ::geteuid() && (found.st_mode & 077) != 0 && ::fstat(held.get(), &now) == 0 &&
			(now.st_mode & 077) == 0) {
			static_cast<void>(::chmod(byDescriptor.c_str(), found.st_mode & 07777));
			fail(replaced);
		}
		// Made empty: one that holds a name is not the folder made.
		if (const int empty = emptiness(held.get())) {
			if (empty == ENOTEMPTY) fail(replaced);
			fail(unopened(empty, removePrivateFolder(t, name, &found)));
		}
		return std::make_unique<PrivateFolder>(t, name, std::move(held), found);
	}
	errno = EEXIST;
	return nullptr;
}

// Writes the state to a new temporary file in a private folder beside the
// target and moves it over the target only when whole, so a save cut short
// (full disk, file-size limit) leaves the earlier state. Two saves of one
// name at once each move a whole state over it, the later one staying.
void saveStaged(const SaveTarget& t) {
	if (t.exists) {
		if (mayNotWrite(t))
			fail("the earlier file " + t.name() + " may not be written by this process, and is left as it is");
		refuseUnreplaceable(t);
	}
	const std::string kept = t.exists ? "; the earlier file is left as it was" : "";
	refuseAboveSizeLimit(gsl_rng_size(lotgen), 0, t.exists ? "the earlier file is left as it is" : "nothing is written");
	const std::unique_ptr<PrivateFolder> folder = makePrivateFolder(t);
	if (!folder) {
		const int error = errno;
		// A folder that takes no new file may still let the file be
		// rewritten; any other failure would also stop the rewrite, after
		// it had emptied the earlier file.
		const bool folderClosed = error == EACCES || error == EPERM || error == EROFS;
		if (folderClosed && t.exists) return writeInPlace(t, false);
		fail((error == ENAMETOOLONG ? "no name for a private folder fits beside it"
		                            : "no private folder can be made beside it (" + describe(error) + ")") + kept);
	}
	Descriptor fd(::openat(folder->get(), TEMPORARY, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
	if (!fd) {
		const int error = errno;
		fail("its temporary " + folder->temporaryShown() + " cannot be made (" + describe(error) + ")" + kept + folder->remove(),
			WRITE_FAILED);
	}
	int error = writeState(fd.get());
	// The file keeps the permissions it had, as when it was rewritten in
	// place. Only a mode that differs is set: a file system that shows
	// every file with one mode (exFAT's umask=) may let no one but root
	// change it, even to the mode it has.
	if (!error && t.exists) {
		const mode_t earlier = t.earlier.st_mode & 07777;
		struct stat made {};
		if ((::fstat(fd.get(), &made) != 0 || (made.st_mode & 07777) != earlier) && ::fchmod(fd.get(), earlier) != 0) {
			const int refused = errno;
			static_cast<void>(fd.close());
			fail("the earlier file's mode " + octal(earlier) + " cannot be given to its temporary " +
				folder->temporaryShown() + " (" + describe(refused) + ")" + kept + folder->remove(), WRITE_FAILED);
		}
	}
	if (!error && ::fsync(fd.get()) != 0) error = errno;
	if (const int closed = fd.close(); !error) error = closed;
	if (error)
		fail("the write of its temporary " + folder->temporaryShown() + " failed (" + describe(error) + ")" + kept +
			folder->remove(), WRITE_FAILED);
	if (::renameat(folder->get(), TEMPORARY, t.folder.get(), t.base.c_str()) != 0) {
		const int moved = errno;
		struct stat temporary {};
		if (moved == ENOENT && ::fstatat(folder->get(), TEMPORARY, &temporary, AT_SYMLINK_NOFOLLOW) != 0)
			fail("its temporary " + folder->temporaryShown() + " was taken away before it could be moved over it" + kept +
				folder->remove(), WRITE_FAILED);
		fail("the move of its temporary over it failed (" + describe(moved) + ")" + kept + folder->remove(), WRITE_FAILED);
	}
	if (const std::string left = folder->remove(); !left.empty())
		warn("the generator was saved to " + t.name() + ", but" + left.substr(1));
}

void save(const std::string& fname) {
	if (!lotgen) fail("there is no generator (call makelotgen or loadlotgen first)");
	const SaveTarget t = saveTarget(fname);
	switch (t.kind) {
	case SaveTarget::STAGED: return saveStaged(t);
	// A device, a pipe or another process's descriptor holds no earlier
	// state to keep.
	case SaveTarget::DIRECT: return writeInPlace(t, false);
	case SaveTarget::DESCRIPTOR: return writeInPlace(t, true);
	case SaveTarget::OWN: return writeThroughDescriptor(t);
	}
}

}  // namespace

void throwNoGenerator(const char* caller) {
	throw std::string("No generator in ") + caller + ": call makelotgen or loadlotgen first!";
}

unsigned long makelotgen(bool fast) {
	install(newGenerator());
	if (fast) {
		gsl_rng_set(lotgen, 0);
		return 0;
	}
	return seedlotgen(ULONG_MAX, true);
}

unsigned long seedlotgen(unsigned long seed, bool verbose) {
	gsl_rng* const generator = liveGenerator("seedlotgen");
	if (seed != 0) {
		if (verbose) std::printf("Using specified seed %lu\n", seed);
	} else {
		FilePtr device(std::fopen("/dev/random", "rb"));
		if (device) {
			unsigned long got = 0;
			if (std::fread(&got, sizeof got, 1, device.get()) < 1) {
				if (verbose) {
					std::fflush(stdout);
					std::cerr << "Warning: LOTGEN read of " << got
						<< " is not of expected size. This is usually not a problem and occurs in some environments including cygwin."
						<< std::endl;
				}
				// A partial read alone could repeat between runs.
				got ^= static_cast<unsigned long>(std::time(nullptr));
			}
			seed = got;
			if (verbose) std::printf("Got seed %lu from /dev/random\n", seed);
		} else {
			seed = static_cast<unsigned long>(std::time(nullptr));
			if (verbose) std::printf("Got seed %lu from time()\n", seed);
		}
	}
	gsl_rng_set(generator, seed);
	return seed;
}

int loadlotgen(const std::string& fname) {
	RngPtr loaded = newGenerator();
	FilePtr in(std::fopen(fname.c_str(), "rb"));
	if (!in) {
		makelotgen(false);
		return 1;
	}
	// The state block has one size per generator type: a file of any other
	// size belongs to another type or is damaged, and reading it would
	// leave a half-restored generator.
	int status = GSL_EFAILED;
	const long size = fileSize(in.get());
	if (size >= 0 && static_cast<unsigned long>(size) == gsl_rng_size(loaded.get())) {
		QuietGslErrors quiet;
		status = gsl_rng_fread(in.get(), loaded.get());
	}
	in.reset();
	if (status == GSL_SUCCESS && !plausibleState(loaded.get())) status = GSL_EFAILED;
	if (status != GSL_SUCCESS) {
		loaded.reset();
		makelotgen(false);
		return status;
	}
	install(std::move(loaded));
	return 0;
}

int savelotgen(const std::string& fname) {
	try {
		save(fname);
		return 0;
	} catch (const SaveFailure& failure) {
		std::fflush(stdout);
		std::cerr << "Can't save the generator to " << fname << ": " << failure.why << std::endl;
		return failure.status;
	}
}

void freelotgen() {
	if (lotgen) gsl_rng_free(lotgen);
	lotgen = nullptr;
}

}  // namespace bwyn
